// Loading the driver module.

#include "calsio/drivermodule.h"
#include "files/selfpath.h"

#include <climits>
#include <dlfcn.h>
#include <unistd.h>

#ifndef QEL_LIBDIR_FROM_BINDIR
// Relative to the directory of the executable; a build with another layout can define its own.
#define QEL_LIBDIR_FROM_BINDIR "../lib"
#endif

namespace {

constexpr char ModuleName[] = "libqelcals.so.1";

} // namespace

// Looks beside the executable first. For a program in /opt/x/bin the first candidate, with the
// default setting, is /opt/x/bin/../lib/libqelcals.so.1.
std::string DefaultDriverPath()
{
    const std::string dir = files::ExecutableDir();
    const std::string candidates[] = {
        dir + "/" QEL_LIBDIR_FROM_BINDIR "/" + ModuleName,
        dir + "/../driver/" + ModuleName,
    };
    for (const std::string &candidate : candidates) {
        if (access(candidate.c_str(), R_OK) == 0)
            return candidate;
    }
    // A name without a slash makes dlopen search the system's library paths.
    return ModuleName;
}

// A path given by the caller is used as it is, with no fallback to the default places. The table
// may be used only after this returns true.
bool DriverModule::Load(const std::string &path, std::string *error)
{
    path_ = path.empty() ? DefaultDriverPath() : path;
    // RTLD_NOW resolves the module's functions at once, so an unresolved one fails here with a
    // message and not in the middle of a conversion.
    void *module = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char *why = dlerror();
        *error = "cannot load the driver " + path_ + ": " + (why != nullptr ? why : "unknown reason");
        return false;
    }
    using SetupFn = int32_t (*)(int32_t *, QelIFTable *);
    auto setup = reinterpret_cast<SetupFn>(dlsym(module, "QelIFSetup"));
    if (setup == nullptr) {
        *error = path_ + " is not a CALS driver: it has no QelIFSetup";
        dlclose(module);
        return false;
    }
    int32_t number = 0;
    const int32_t result = setup(&number, &table_);
    // Both must hold, since the table's layout is only agreed for this interface number.
    if (result != 0 || number != QelInterfaceNumber) {
        *error = path_ + " offers interface " + std::to_string(number) + ", not " + std::to_string(QelInterfaceNumber) +
                 " [" + std::to_string(result) + "]";
        dlclose(module);
        return false;
    }
    return true; // stays loaded: documents of every thread use it
}
