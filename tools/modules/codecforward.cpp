// The raster layer's functions built on outside libraries, as the tool
// links them: each row of codecfunctions.h loads the codec module on first
// use (codecloader.h) and calls its table.  The names and contracts are
// those of raster.h, tiffpages.h and pngwriter.h, for what the tool calls;
// when the module cannot be loaded, each fails with the loader's message.
// PDF goes through its own module (pdfforward.cpp).
#include "codecloader.h"

#include <memory>
#include <utility>

namespace raster {

using SeamModule = codecs::CodecModule;
using SeamTable = codecs::CodecTable;

QEL_SEAM_FORWARDERS(QEL_CODEC_FUNCTIONS)

} // namespace raster
