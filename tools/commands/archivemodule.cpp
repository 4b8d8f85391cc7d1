// The commands of the archive's catalogue and server (`cals index`, `cals
// search`, `cals serve`) as the tool runs them: they live in a module of
// their own (cals-serve.so, beside the codec module), loaded here on the
// first use of one of them, so that SQLite, libmicrohttpd, libjpeg and what
// they pull in are loaded by no other command.

#include <cstdio>
#include <dlfcn.h>
#include <string>

#include "commands/command.h"
#include "console/escape.h"
#include "modules/codecloader.h"

namespace {

// Runs the module's command of that export; reports a module that cannot
// be loaded.
int RunInModule(const char *command, const char *entry, const std::string &driverPath, int argc, char **argv)
{
    const std::string path = raster::codecs::DefaultModulePath("cals-serve.so");
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    using Entry = int (*)(const char *, int, char **) noexcept;
    Entry run = module ? reinterpret_cast<Entry>(dlsym(module, entry)) : nullptr;
    if (!run) {
        const char *why = dlerror();
        std::fprintf(stderr, "cals %s: cannot load the module %s: %s\n", command, Escaped(path).c_str(),
                     Escaped(why ? why : std::string("no ") + entry + " in it").c_str());
        return ExitFailed;
    }
    // Kept loaded: its threads are gone when it returns, but nothing is
    // gained by unloading a module at exit.
    return run(driverPath.c_str(), argc, argv);
}

} // namespace

int RunServe(const std::string &driverPath, int argc, char **argv)
{
    return RunInModule("serve", "QelCalsServe", driverPath, argc, argv);
}

int RunIndex(const std::string &driverPath, int argc, char **argv)
{
    return RunInModule("index", "QelCalsIndex", driverPath, argc, argv);
}

int RunSearch(const std::string &driverPath, int argc, char **argv)
{
    return RunInModule("search", "QelCalsSearch", driverPath, argc, argv);
}
