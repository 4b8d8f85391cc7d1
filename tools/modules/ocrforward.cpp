// ReadWords for the tool: the OCR module's table, the module loaded on the
// first call (codecloader.h).
#include "codecloader.h"
#include "ocr/ocr.h"

namespace raster {

using SeamModule = codecs::OcrModule;
using SeamTable = codecs::OcrTable;

QEL_SEAM_FORWARDERS(QEL_OCR_FUNCTIONS)

} // namespace raster
