// What the commands share.

#include "commands/command.h"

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

OptionRow JobsOption(const std::string &help)
{
    return NumberOption("-j,--jobs", "N", help, 1, MaxJobs, "a number from 1 to " + std::to_string(MaxJobs));
}
