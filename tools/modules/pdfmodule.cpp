// The PDF module's side of pdftable.h: a fenced function per row of
// pdffunctions.h over the raster layer's PDF reader and writer, so that no
// exception leaves the module, and the one exported entry that hands out
// the table.
#include "codecfence.h"
#include "pdftable.h"

#include <memory>
#include <utility>

namespace raster::codecs {

QEL_SEAM_MODULE_HANDLES(QEL_PDF_FUNCTIONS)

namespace {

QEL_SEAM_MODULE_FUNCTIONS(QEL_PDF_FUNCTIONS)

constexpr PdfTable kTable{.size = sizeof(PdfTable), QEL_SEAM_MODULE_TABLE(QEL_PDF_FUNCTIONS)};
constexpr PdfModule kModule{kPdfVersion, sizeof(PdfModule), &kTable};

} // namespace
} // namespace raster::codecs

extern "C" __attribute__((visibility("default"))) const raster::codecs::PdfModule *QelCalsPdf() noexcept
{
    return &raster::codecs::kModule;
}
