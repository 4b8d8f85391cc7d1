// PNG files of 1-bit grey, and of 8-bit grey with a threshold, read by our
// own chunk reader with ISA-L's inflate: the files archives hold, read
// several times faster than through libpng.  Where ISA-L finds a fault in
// the compressed data, zlib (what libpng inflates with) reads on from the
// last bytes ISA-L gave, so a fault ends the rows where libpng's do.  What it does not take
// (interlaced files, other depths and colour types, compressed text, any
// chunk out of place or with a wrong CRC, a file that ends before IEND) it
// leaves to libpng, whose reader gives the same rows and messages.  One
// difference: ISA-L does not refuse every fault in deflate data that zlib
// refuses (a distance code past the last, a match reaching back before
// the start), so rows of such a file may be given past the fault where
// libpng's reader fails; a match before the start reads zeros.
#ifndef QEL_TOOLS_PNGFASTREAD_H
#define QEL_TOOLS_PNGFASTREAD_H

#include <cstdint>
#include <memory>
#include <string>

#include "raster/raster.h"
#include "raster/sheetmeta.h"

namespace raster {

// Reads the PNG file on fd (a regular file, read from the start) whole.
// nullptr with *declined: the file is one for libpng's reader; nullptr
// without: refused, *error says why (the same refusals as libpng's
// reader: more than maxPels pels, rows the file cannot hold, a grey file
// without a threshold).  The tEXt chunks before the image data go to
// *records when given.  The descriptor is not kept.
std::unique_ptr<RowSource> OpenPngFastReader(int fd, int threshold, uint64_t maxPels, TextRecords *records,
                                             bool *declined, std::string *error);

} // namespace raster

#endif
