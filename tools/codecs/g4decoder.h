// Group 4 (T.6) decoding of our own.
//
// OpenG4Decoder, G4HasTrailingData (raster.h) and ScanG4 (g4scan.h) are
// this decoder.  It reads every stream as libtiff's CCITT codec does, row
// for row and pel for pel, and refuses what libtiff refuses, with the
// same messages, so that sheets decode here as they do in the other tools
// built on libtiff.  That includes data that other decoders read
// differently: zero-length runs (a horizontal mode with a run of 0 after
// a row's first run, or a vertical code that puts a1 on a0), which the
// decoder reports so that what is written for those decoders can be coded
// again.
#ifndef QEL_TOOLS_G4DECODER_H
#define QEL_TOOLS_G4DECODER_H

#include <cstdint>
#include <memory>
#include <string>

#include "raster/raster.h"

namespace raster {

// The first row (from 1) of the rows delivered so far that holds a
// zero-length run; 0 when none does, or when decoder is not ours.
uint32_t G4FirstZeroLengthRun(const RowSource &decoder);

// libtiff's own Group 4 decoder behind the same row source, with its test
// for trailing data: the reference ours is proven (tests, fuzzing) and
// measured (benchmarks) against; the tool has no use for it.
std::unique_ptr<RowSource> OpenTiffG4Decoder(const Info &info, ByteReader read, std::string *error);
bool TiffG4HasTrailingData(RowSource &decoder);

} // namespace raster

#endif
