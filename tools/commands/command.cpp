// What the commands share.

#include "commands/command.h"

#include <limits>

#include "engine/convertfile.h"

#include "console/console.h"
#include "engine/workerpool.h"

bool LoadDriver(const std::string &path, DriverModule *driver)
{
    std::string error;
    if (driver->Load(path, &error))
        return true;
    ReportLine(error);
    return false;
}

std::string DriverPathOf(const ParsedOptions &options, const std::string &driverPath)
{
    return options.has("driver") ? options.text("driver") : driverPath;
}

OptionRow MaxPelsOption()
{
    return NumberOption("--max-pels", "N",
                        "decode no sheet of more than N pels (default " + std::to_string(DefaultMaxPels) +
                            "; 0: no limit)",
                        0, std::numeric_limits<long>::max(), "a number of pels, 0 for no limit");
}

uint64_t MaxPelsOf(const ParsedOptions &args)
{
    return static_cast<uint64_t>(args.number("max-pels", static_cast<long>(DefaultMaxPels)));
}

OptionRow JobsOption(const std::string &help)
{
    return NumberOption("-j,--jobs", "N", help, 1, MaxJobs, "a number from 1 to " + std::to_string(MaxJobs));
}
