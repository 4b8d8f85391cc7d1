// The raster layer's PDF reader and writer, as the tool links them: each
// row of pdffunctions.h loads the PDF module on first use (codecloader.h)
// and calls its table; the writer is made in the module with its first
// sheet, so that merely holding a PdfWriter loads nothing.  The names and
// contracts are those of pdfreader.h and pdfwriter.h, for what the tool
// calls; when the module cannot be loaded, each fails with the loader's
// message.
#include "codecloader.h"

#include <memory>
#include <utility>

namespace raster {

using SeamModule = codecs::PdfModule;
using SeamTable = codecs::PdfTable;

QEL_SEAM_FORWARDERS(QEL_PDF_FUNCTIONS)

} // namespace raster
