// The commands of the tool, each in a file of its own, and what they
// share: loading the driver.  The command table is in cals.cpp.
#ifndef QEL_TOOLS_COMMANDS_COMMAND_H
#define QEL_TOOLS_COMMANDS_COMMAND_H

#include <string>

#include "calsio/drivermodule.h"
#include "cli/optiontable.h"

// A command: the driver module named before it (empty: the default), and
// the arguments after its name.  Returns the exit status.
using CommandFn = int (*)(const std::string &driverPath, int argc, char **argv);

int RunInfo(const std::string &driverPath, int argc, char **argv);
int RunCheck(const std::string &driverPath, int argc, char **argv);
int RunConvert(const std::string &driverPath, int argc, char **argv);
int RunSet(const std::string &driverPath, int argc, char **argv);

// Loads the driver (path empty: the default); reports a failure.
bool LoadDriver(const std::string &path, DriverModule *driver);

// The driver a command uses: its own --driver, else the one named before it.
std::string DriverPathOf(const ParsedOptions &options, const std::string &driverPath);

// --jobs, for the commands that run on the worker pool.
OptionRow JobsOption(const std::string &help);
// --max-pels N, for every command that decodes: sheets of more pels fail
// at once instead of taking hours or filling the disk (0: no limit).
OptionRow MaxPelsOption();
uint64_t MaxPelsOf(const ParsedOptions &args);

#endif
