// A page kept as several Group 4 strips, as other tools write TIFFs: each
// strip is a stream of its own, starting from an all-white row, so the
// strips are decoded apart (several at once on the sheet's share of the
// threads) and their rows delivered in order.
#ifndef QEL_TOOLS_G4STRIPS_H
#define QEL_TOOLS_G4STRIPS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "raster/raster.h"

namespace raster {

// The bits of every byte in reverse order: data written last bit leftmost
// (TIFF FillOrder 2) read as first bit leftmost.
void ReverseBitsOfBytes(uint8_t *data, std::size_t count);

// Rows of a page of info.width x info.length pels from strips of
// rowsPerStrip rows (the last one the rest), strips[i] the Group 4 bytes
// of strip i, first bit leftmost.  invert: the strips code white as 1.
// Fails when the strips cannot cover the page.
std::unique_ptr<RowSource> OpenG4StripsReader(const Info &info, std::vector<std::vector<uint8_t>> strips,
                                              uint32_t rowsPerStrip, bool invert, std::string *error);

// The same strips joined as the page's one Group 4 stream, ended with an
// end of block, into *out.  Each strip is decoded in full on a thread of
// the sheet's share; its first row is coded again against the last row of
// the strip above once that is known, and the bits of its other rows,
// each coded against the row above it as in the page's stream, are
// carried over as they are.  A strip whose rows are not all plainly coded
// (zero-length runs and the like), and every strip when invert, is coded
// again from its rows instead, as our coder codes them; only a few rows
// per strip are held decoded.
bool RecodeG4Strips(const Info &info, const std::vector<std::vector<uint8_t>> &strips, uint32_t rowsPerStrip,
                    bool invert, std::vector<uint8_t> *out, std::string *error);

} // namespace raster

#endif
