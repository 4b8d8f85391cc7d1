// The OCR module's side of ocrtable.h: a fenced function per row of
// ocrfunctions.h, so that no exception leaves the module, and the one
// exported entry.
#include "codecfence.h"
#include "ocrtable.h"

namespace raster::codecs {

QEL_SEAM_MODULE_HANDLES(QEL_OCR_FUNCTIONS)

namespace {

QEL_SEAM_MODULE_FUNCTIONS(QEL_OCR_FUNCTIONS)

constexpr OcrTable kTable{.size = sizeof(OcrTable), QEL_SEAM_MODULE_TABLE(QEL_OCR_FUNCTIONS)};
constexpr OcrModule kModule{kOcrVersion, sizeof(OcrModule), &kTable};

} // namespace
} // namespace raster::codecs

extern "C" __attribute__((visibility("default"))) const raster::codecs::OcrModule *QelCalsOcr() noexcept
{
    return &raster::codecs::kModule;
}
