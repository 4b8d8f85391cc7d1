// The OCR module's side of ocrtable.h: the table over ReadWords, fenced so
// that no exception leaves the module, and the one exported entry.
#include "ocrtable.h"
#include "codecfence.h"

namespace raster::codecs {
namespace {

bool ReadWordsFenced(const OcrImage *image, const std::string *language, std::vector<OcrWord> *words,
                     std::string *error) noexcept
{
    return Fenced(error, false, [&] { return ReadWords(*image, *language, words, error); });
}

constexpr OcrTable kOcr{sizeof(OcrTable), ReadWordsFenced};
constexpr OcrModule kModule{kOcrVersion, sizeof(OcrModule), &kOcr};

} // namespace
} // namespace raster::codecs

extern "C" __attribute__((visibility("default"))) const raster::codecs::OcrModule *QelCalsOcr() noexcept
{
    return &raster::codecs::kModule;
}
