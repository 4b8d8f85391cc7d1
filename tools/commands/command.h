// The commands of the tool, each in a file of its own, and what they
// share: loading the driver.  The command table is in cals.cpp.
#ifndef QEL_TOOLS_COMMANDS_COMMAND_H
#define QEL_TOOLS_COMMANDS_COMMAND_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calsio/drivermodule.h"
#include "commands/options.h"

namespace files {
class InputWalk;
struct FoundInput;
} // namespace files

// A command: the driver module named before it (empty: the default), and
// the arguments after its name.  Returns the exit status.
using CommandFn = int (*)(const std::string &driverPath, int argc, char **argv);

int RunInfo(const std::string &driverPath, int argc, char **argv);
int RunCheck(const std::string &driverPath, int argc, char **argv);
int RunConvert(const std::string &driverPath, int argc, char **argv);
int RunSet(const std::string &driverPath, int argc, char **argv);
int RunIndex(const std::string &driverPath, int argc, char **argv);
int RunSearch(const std::string &driverPath, int argc, char **argv);
int RunServe(const std::string &driverPath, int argc, char **argv);

// Loads the driver (path empty: the default); reports a failure.
bool LoadDriver(const std::string &path, DriverModule *driver);

// The driver a command uses: its own --driver, else the one named before it.
std::string DriverPathOf(const ParsedOptions &options, const std::string &driverPath);

// --max-pels N, for every command that decodes: sheets of more pels fail
// at once instead of taking hours or filling the disk (0: no limit).
uint64_t MaxPelsOf(const ParsedOptions &args);

// --catalogue FILE, for the commands that keep or read the archive's
// catalogue; the default is cals-catalogue.db in the working directory.
std::string CatalogueOf(const ParsedOptions &args);

// The command's inputs as a stream: its operands, or the names listed in
// --files-from (OptionId::Recursive, FilesFrom and Null); directories walked with -r, taking the files wanted(name)
// accepts.  Null with *status set when the options do not fit together
// (usage reported) or the list cannot be opened (failure reported).
std::unique_ptr<files::InputWalk> OpenInputs(const ParsedOptions &options, const std::string &command,
                                             std::function<bool(const std::string &)> wanted, int *status);

// Whether a file found in a tree is one a command takes: CALS by its
// extension, or any format the tool reads.
bool IsCalsName(const std::string &name);
bool IsReadableName(const std::string &name);

// Every input at once, for the commands that report in the order named
// (info, check): false with *status when OpenInputs fails; problems met on
// the way (an unreadable directory, a directory without -r) are reported
// as failures and set *problems.
bool ListInputs(const ParsedOptions &options, const std::string &command, std::vector<files::FoundInput> *inputs,
                bool *problems, int *status);

#endif
