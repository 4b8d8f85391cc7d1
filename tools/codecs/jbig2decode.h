// JBIG2 pages as PDF embeds them (JBIG2Decode), decoded by libjbig2dec.
#ifndef QEL_TOOLS_JBIG2DECODE_H
#define QEL_TOOLS_JBIG2DECODE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace raster {

// Decodes the embedded stream data (its segments without the file
// header), after the segments of globals when there are any, into
// RowBytes(width) * length bytes of rows in *rows, 1 = black as JBIG2
// codes it.  The page must be width x length pels and every region must
// lie on it, which is checked before anything is decoded; data that the
// decoder finds damaged or cut short fail.  The decoder may take no more
// than maxMemory bytes in all, so that a stream claiming a huge page
// fails instead of exhausting memory.
bool DecodeJbig2(const std::string &data, const std::string &globals, uint32_t width, uint32_t length,
                 std::size_t maxMemory, std::string *rows, std::string *error);

} // namespace raster

#endif
