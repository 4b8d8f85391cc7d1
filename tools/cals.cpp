// cals: inspect, check and convert CALS Type 1 raster files.  The driver
// module does all the reading and writing of CALS files; this program
// hosts it and moves the images.

#include <cstdio>
#include <cstring>
#include <string>

#include "atomicfile.h"
#include "command.h"

#ifndef QEL_VERSION
#define QEL_VERSION "unknown"
#endif

namespace {

struct Command {
    const char *name;
    int (*run)(const std::string &driverPath, int argc, char **argv);
    const char *summary;
};

const Command Commands[] = {
    {"info", RunInfo, "show what CALS files hold"},
    {"convert", RunConvert, "convert between CALS, TIFF, PNG and PBM"},
    {"check", RunCheck, "decode CALS files and report what is wrong"},
};

void PrintHelp()
{
    std::printf("Usage: cals [--driver PATH] COMMAND [OPTIONS] FILE...\n"
                "\n"
                "Inspects, checks and converts CALS Type 1 raster files (MIL-R-28002).\n"
                "\n"
                "Commands:\n");
    for (const Command &command : Commands)
        std::printf("  %-9s %s\n", command.name, command.summary);
    std::printf("\n"
                "  cals COMMAND --help   shows a command's options\n"
                "  --driver PATH         the driver module to use\n"
                "  --version             shows the version\n"
                "\n"
                "Examples:\n"
                "  cals info drawing.cal\n"
                "  cals convert drawing.cal drawing.tif\n"
                "  cals convert --to png -o previews/ archive/*.cal\n"
                "  cals check archive/*.cal\n");
}

} // namespace

int main(int argc, char **argv)
{
    AtomicFile::InstallSignalHandlers();
    std::string driverPath;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintHelp();
            return ExitOk;
        }
        if (arg == "--version") {
            std::printf("cals %s\n", QEL_VERSION);
            return ExitOk;
        }
        if (arg == "--driver") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "cals: option '--driver' needs a value\nTry 'cals --help'.\n");
                return ExitUsage;
            }
            driverPath = argv[++i];
        } else if (arg.rfind("--driver=", 0) == 0) {
            driverPath = arg.substr(9);
        } else {
            std::fprintf(stderr, "cals: unknown option '%s'\nTry 'cals --help'.\n", argv[i]);
            return ExitUsage;
        }
    }
    if (i >= argc) {
        std::fprintf(stderr, "cals: no command given\nTry 'cals --help'.\n");
        return ExitUsage;
    }
    const std::string name = argv[i];
    if (name == "help") {
        if (i + 1 < argc) {
            char help[] = "--help";
            char *helpArgv[] = {help, nullptr};
            for (const Command &command : Commands) {
                if (std::strcmp(argv[i + 1], command.name) == 0)
                    return command.run(driverPath, 1, helpArgv);
            }
        }
        PrintHelp();
        return ExitOk;
    }
    for (const Command &command : Commands) {
        if (name == command.name)
            return command.run(driverPath, argc - i - 1, argv + i + 1);
    }
    std::fprintf(stderr, "cals: unknown command '%s'\nTry 'cals --help'.\n", name.c_str());
    return ExitUsage;
}
