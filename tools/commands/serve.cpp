// `cals serve` as the tool runs it: the command lives in the serve module
// (cals-serve.so, beside the codec module), loaded here on its first use,
// so that libmicrohttpd, libjpeg and what they pull in are loaded by no
// other command.

#include <cstdio>
#include <dlfcn.h>
#include <string>

#include "commands/command.h"
#include "console/escape.h"
#include "image/codecloader.h"

int RunServe(const std::string &driverPath, int argc, char **argv)
{
    const std::string path = raster::codecs::DefaultModulePath("cals-serve.so");
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    using Entry = int (*)(const char *, int, char **) noexcept;
    Entry serve = module ? reinterpret_cast<Entry>(dlsym(module, "QelCalsServe")) : nullptr;
    if (!serve) {
        const char *why = dlerror();
        std::fprintf(stderr, "cals serve: cannot load the serve module %s: %s\n", Escaped(path).c_str(),
                     Escaped(why ? why : "no QelCalsServe in it").c_str());
        return ExitFailed;
    }
    // Kept loaded: its threads are gone when it returns, but nothing is
    // gained by unloading a module at exit.
    return serve(driverPath.c_str(), argc, argv);
}
