// Loading the codec module: dlopen on first use, its tables checked
// against those this tool was built with.

#include "codecloader.h"

#include <climits>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <unistd.h>

#ifndef QEL_CODECDIR_FROM_BINDIR
#define QEL_CODECDIR_FROM_BINDIR "../lib/qelcals"
#endif

namespace raster::codecs {
namespace {

std::string ExecutableDir()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return ".";
    std::string text(path, static_cast<std::size_t>(length));
    const std::size_t slash = text.find_last_of('/');
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

// Whether every table is there and of the size this tool expects.
bool TablesFit(const CodecModule &module)
{
    return module.size == sizeof(CodecModule) && module.g4 != nullptr && module.g4->size == sizeof(G4Table) &&
           module.tiff != nullptr && module.tiff->size == sizeof(TiffTable) && module.png != nullptr &&
           module.png->size == sizeof(PngTable) && module.pdf != nullptr && module.pdf->size == sizeof(PdfTable);
}

struct Loaded {
    const CodecModule *module = nullptr;
    std::string error;
};

Loaded Load()
{
    Loaded loaded;
    const std::string path = DefaultCodecModulePath();
    const std::string what = "cannot load the codec module " + path + ": ";
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        loaded.error = what + (why != nullptr ? why : "unknown reason");
        return loaded;
    }
    auto entry = reinterpret_cast<CodecEntry>(dlsym(handle, kCodecEntry));
    if (entry == nullptr) {
        loaded.error = what + "it has no " + kCodecEntry;
        dlclose(handle);
        return loaded;
    }
    const CodecModule *module = entry();
    if (module == nullptr || module->version != kCodecVersion || !TablesFit(*module)) {
        loaded.error = what + "it was built for another version of the tool (tables version " +
                       (module != nullptr ? std::to_string(module->version) : std::string("none")) + ", not " +
                       std::to_string(kCodecVersion) + ")";
        dlclose(handle);
        return loaded;
    }
    // Stays loaded: the row sources, sinks and handles it makes live in it.
    loaded.module = module;
    return loaded;
}

} // namespace

std::string DefaultCodecModulePath()
{
    const std::string dir = ExecutableDir();
    // The tool's directory is the kernel's, without links, so that "bin/.."
    // is lib's parent and may be written shorter for the messages.
    const std::string installed =
        std::filesystem::path(dir + "/" QEL_CODECDIR_FROM_BINDIR "/" + kCodecModuleName).lexically_normal();
    const std::string beside = dir + "/" + kCodecModuleName;
    if (access(installed.c_str(), R_OK) != 0 && access(beside.c_str(), R_OK) == 0)
        return beside;
    return installed;
}

const CodecModule *LoadCodecModule(std::string *error)
{
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] { loaded = Load(); });
    if (loaded.module == nullptr && error != nullptr)
        *error = loaded.error;
    return loaded.module;
}

} // namespace raster::codecs
