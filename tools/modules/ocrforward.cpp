// ReadWords for the tool: the OCR module's table, the module loaded on the
// first call (codecloader.h).
#include "codecloader.h"
#include "ocr/ocr.h"

namespace raster {

bool ReadWords(const OcrImage &image, const std::string &language, std::vector<OcrWord> *words, std::string *error)
{
    const auto *module = codecs::LoadOcrModule(error);
    return module != nullptr && module->ocr->readWords(&image, &language, words, error);
}

} // namespace raster
