// The module's exports for the catalogue's commands, `cals index` and
// `cals search`: they live here, beside the server that shares their
// catalogue, so that SQLite is loaded only when an archive's catalogue is.

#include <cstdio>
#include <exception>
#include <string>

#include "commands/command.h"
#include "console/escape.h"

namespace {

// No exception leaves the module.
template <class Command> int Fenced(const char *name, Command command) noexcept
{
    try {
        return command();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "cals %s: %s\n", name, Escaped(e.what()).c_str());
    } catch (...) {
        std::fprintf(stderr, "cals %s: failed\n", name);
    }
    return ExitFailed;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int QelCalsIndex(const char *driverPath, int argc,
                                                                   char **argv) noexcept
{
    return Fenced("index", [&] { return RunIndex(driverPath ? driverPath : "", argc, argv); });
}

extern "C" __attribute__((visibility("default"))) int QelCalsSearch(const char *driverPath, int argc,
                                                                    char **argv) noexcept
{
    return Fenced("search", [&] { return RunSearch(driverPath ? driverPath : "", argc, argv); });
}
