// Turning a stored raster upright: the rows a viewer shows for a sheet
// whose rows are laid out as a TIFF Orientation value (1-8) says.
//
//   1  as stored                     5  transposed (rows become columns)
//   2  mirrored left to right        6  turned 90 degrees clockwise
//   3  turned 180 degrees            7  transposed and turned 180 degrees
//   4  mirrored top to bottom        8  turned 90 degrees counterclockwise
//
// Sources are read forward only, so 1 and 2 stream row by row; 3 and 4
// hold the whole bitmap (the last stored row is the first one shown); 5 to
// 8 hold the whole bitmap and turn it in bands of at most 512 upright rows
// (1.1 MiB for an E-size sheet at 400 dpi; within 32 MiB unless the sheet
// is over four million pels long, where a band is 64 rows) by 64x64
// bit-block transposes.
#ifndef QEL_TOOLS_UPRIGHT_H
#define QEL_TOOLS_UPRIGHT_H

#include <cstdint>
#include <memory>
#include <string>

#include "format/orientation.h"
#include "raster/raster.h"

namespace raster {

// The rows of stored, as shown upright.  The result's info() has width and
// length exchanged for 5-8 and the same density.  Orientations 3 to 8 hold
// the whole stored bitmap; a sheet of more than maxPels pels (0: no limit)
// is refused before anything is allocated, as is a value no enumerator
// names.  The stored rows are read at the first ReadRow; a failure of the
// stored source is reported by ReadRow with the source's own message.
std::unique_ptr<RowSource> OpenUpright(std::unique_ptr<RowSource> stored, Orientation orientation, uint64_t maxPels,
                                       std::string *error);

// Writes to out the first width pels of the packed row in, in reverse
// order, with the pad bits 0.  in and out must not overlap.
void MirrorRow(const uint8_t *in, uint8_t *out, uint32_t width);

} // namespace raster

#endif
