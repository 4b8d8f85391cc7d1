// Modules loaded ahead of their first use; see modulewarmup.h.

#include "modulewarmup.h"

#include <array>
#include <atomic>
#include <system_error>

#include "codecloader.h"

namespace raster::codecs {
namespace {

// Whether a warm-up asked for the module already: later ones leave it to
// that one, so that a batch starts no thread per file.
bool FirstToAsk(ToolModule module)
{
    static std::atomic<bool> asked[4];
    return !asked[static_cast<int>(module)].exchange(true);
}

} // namespace

ModuleWarmup::ModuleWarmup(std::initializer_list<ToolModule> modules)
{
    // Each module once for the process, in the order asked.
    std::array<ToolModule, 3> wanted{};
    std::size_t count = 0;
    for (const ToolModule module : modules) {
        if (module != ToolModule::None && count < wanted.size() && FirstToAsk(module))
            wanted[count++] = module;
    }
    if (count == 0)
        return;
    try {
        loading_ = std::thread([wanted, count] {
            // The answer is kept by the loader for the first use to give.
            std::string ignored;
            for (std::size_t i = 0; i < count; ++i) {
                switch (wanted[i]) {
                case ToolModule::Codecs:
                    CodecModule::Load(&ignored);
                    break;
                case ToolModule::Pdf:
                    PdfModule::Load(&ignored);
                    break;
                case ToolModule::Ocr:
                    OcrModule::Load(&ignored);
                    break;
                case ToolModule::None:
                    break;
                }
            }
        });
    } catch (const std::system_error &) {
        // No thread to spare: each module loads when first used.
    }
}

ModuleWarmup::~ModuleWarmup()
{
    if (loading_.joinable())
        loading_.join();
}

} // namespace raster::codecs
