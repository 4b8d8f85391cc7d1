// Loading the tool's modules: dlopen on first use, each module's tables
// checked against those this tool was built with.

#include "codecloader.h"
#include "selfpath.h"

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

template <class Module> struct Loaded {
    const Module *module = nullptr;
    std::string error;
};

// Opens the module NAME and asks its entry for its tables, which must be
// of version `version` and fit.  Everything that fails is said the same
// way: "cannot load the codec module PATH: why".
template <class Module> Loaded<Module> Load(const char *name, const char *entryName, uint32_t version)
{
    using Entry = const Module *(*)() noexcept;
    Loaded<Module> loaded;
    const std::string path = DefaultModulePath(name);
    const std::string what = "cannot load the codec module " + path + ": ";
    // Lazily bound, as a program's own libraries are: libstdc++, libtiff,
    // libqpdf and theirs would otherwise resolve every function they
    // import before the first is called (a fifth of libstdc++'s load, on
    // the way of every TIFF, PNG and PDF output).  The module's tables are
    // checked here all the same.
    void *handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        loaded.error = what + (why != nullptr ? why : "unknown reason");
        return loaded;
    }
    auto entry = reinterpret_cast<Entry>(dlsym(handle, entryName));
    if (entry == nullptr) {
        loaded.error = what + "it has no " + entryName;
        dlclose(handle);
        return loaded;
    }
    const Module *module = entry();
    if (module == nullptr || module->version != version || !TablesFit(*module)) {
        loaded.error = what + "it was built for another version of the tool (tables version " +
                       (module != nullptr ? std::to_string(module->version) : std::string("none")) + ", not " +
                       std::to_string(version) + ")";
        dlclose(handle);
        return loaded;
    }
    // Stays loaded: the row sources, sinks and handles it makes live in it.
    loaded.module = module;
    return loaded;
}

// The module's tables, loaded once per module for the whole process.
template <class Module>
const Module *LoadOnce(const char *name, const char *entryName, uint32_t version, std::string *error)
{
    static std::once_flag once;
    static Loaded<Module> loaded;
    std::call_once(once, [&] { loaded = Load<Module>(name, entryName, version); });
    if (loaded.module == nullptr && error != nullptr)
        *error = loaded.error;
    return loaded.module;
}

} // namespace

std::string DefaultModulePath(const char *name)
{
    const std::string dir = files::ExecutableDir();
    // The tool's directory is the kernel's, without links, so that "bin/.."
    // is lib's parent and may be written shorter for the messages.
    const std::string installed =
        std::filesystem::path(dir + "/" QEL_CODECDIR_FROM_BINDIR "/" + name).lexically_normal();
    const std::string beside = dir + "/" + name;
    if (access(installed.c_str(), R_OK) != 0 && access(beside.c_str(), R_OK) == 0)
        return beside;
    return installed;
}

const CodecModule *CodecModule::Load(std::string *error)
{
    return LoadOnce<CodecModule>(kCodecModuleName, kCodecEntry, kCodecVersion, error);
}

const PdfModule *PdfModule::Load(std::string *error)
{
    return LoadOnce<PdfModule>(kPdfModuleName, kPdfEntry, kPdfVersion, error);
}

const OcrModule *OcrModule::Load(std::string *error)
{
    return LoadOnce<OcrModule>(kOcrModuleName, kOcrEntry, kOcrVersion, error);
}

} // namespace raster::codecs
