// A host in miniature for the version gate: it enumerates the driver's
// format a few times and prints what each call returned, one line a call,
// on standard output.  Which host library it runs against is chosen by the
// library path it is started with; warnings go to standard error.
//
//   gate_child [--module NAME] [--nulls] [--threads N] ROUNDS
//
// --module  the module name the gate looks for (to play a host library
//           that is not loaded)
// --nulls   pass null count, name and value addresses
// --threads make the first calls from N threads at once; each prints the
//           count it was given

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <thread>
#include <vector>

#include "hostversion.h"
#include "qelcals.h"
#include "qelhost.h"

namespace {
void Round(bool nulls)
{
    int16_t count = -7;
    int32_t rc = QelCalsGetFormatCount(0, 0, nulls ? nullptr : &count);
    std::printf("count rc=%d count=%d\n", rc, count);
    char name[HostFormatNameMax];
    std::strcpy(name, "unset");
    int32_t value = -7;
    rc = QelCalsGetFormatName(0, 0, 0, nulls ? nullptr : name, nulls ? nullptr : &value);
    std::printf("name rc=%d name='%s' value=%d\n", rc, name, value);
}
} // namespace

int main(int argc, char **argv)
{
    bool nulls = false;
    int threads = 0;
    int arg = 1;
    for (; arg < argc - 1; ++arg) {
        if (std::strcmp(argv[arg], "--module") == 0 && arg + 1 < argc - 1)
            HostVersionSetModuleName(argv[++arg]);
        else if (std::strcmp(argv[arg], "--nulls") == 0)
            nulls = true;
        else if (std::strcmp(argv[arg], "--threads") == 0 && arg + 1 < argc - 1)
            threads = std::atoi(argv[++arg]);
    }
    const int rounds = arg < argc ? std::atoi(argv[arg]) : 1;

    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&HostFormatCount), &info) != 0 && info.dli_fname != nullptr)
        std::printf("host %s\n", info.dli_fname);

    if (threads > 0) {
        std::vector<int> counts(static_cast<std::size_t>(threads), -7);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&counts, t] {
                int16_t count = -7;
                QelCalsGetFormatCount(0, 0, &count);
                counts[static_cast<std::size_t>(t)] = count;
            });
        for (std::thread &w : workers)
            w.join();
        for (int c : counts)
            std::printf("thread count=%d\n", c);
    }
    for (int r = 0; r < rounds; ++r)
        Round(nulls);
    return 0;
}
