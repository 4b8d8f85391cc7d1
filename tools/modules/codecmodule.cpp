// The codec module's side of codectable.h: a fenced function per row of
// codecfunctions.h over the raster layer's own TIFF and PNG code, so that
// no exception leaves the module, and the one exported entry that hands
// out the table.
#include "codecfence.h"
#include "codectable.h"

#include <memory>
#include <utility>

namespace raster::codecs {

QEL_SEAM_MODULE_HANDLES(QEL_CODEC_FUNCTIONS)

namespace {

QEL_SEAM_MODULE_FUNCTIONS(QEL_CODEC_FUNCTIONS)

constexpr CodecTable kTable{.size = sizeof(CodecTable), QEL_SEAM_MODULE_TABLE(QEL_CODEC_FUNCTIONS)};
constexpr CodecModule kModule{kCodecVersion, sizeof(CodecModule), &kTable};

} // namespace
} // namespace raster::codecs

extern "C" __attribute__((visibility("default"))) const raster::codecs::CodecModule *QelCalsCodecs() noexcept
{
    return &raster::codecs::kModule;
}
