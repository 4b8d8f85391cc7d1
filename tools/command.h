// What every command shares: exit statuses, loading the driver, and
// reporting to standard error.
#ifndef QEL_TOOLS_COMMAND_H
#define QEL_TOOLS_COMMAND_H

#include <span>
#include <string>

#include "driverhost.h"
#include "messages.h"
#include "options.h"

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1; // a file failed (or the driver could not be loaded)
constexpr int ExitUsage = 2;

// Prints "cals COMMAND: message" and a pointer to --help; returns ExitUsage.
int UsageError(const char *command, const std::string &message);

// Parses a command's arguments against its options.  False when the
// command has nothing more to do: --help printed the help (*status
// ExitOk), or the usage was reported as wrong (*status ExitUsage).
bool ParseCommandArgs(const char *command, int argc, char **argv, std::span<const OptionSpec> options,
                      const char *help, ParsedArgs *args, int *status);

// Loads the driver (path empty: the default); reports a failure.
bool LoadDriver(const std::string &path, DriverModule *driver);

// "cals: FILE: what [code]" on standard error.  Safe from any thread, and
// clears the progress bar's line first.
void ReportFailure(const Failure &failure);

// Returns status, or ExitFailed after reporting it when what was printed
// on standard output did not all reach it (a full disk, a closed pipe):
// for info and check, the output is the result.
int EndOutput(int status);

// A progress line on standard error, redrawn in place; EndProgress clears it.
void ShowProgress(const std::string &line);
void EndProgress();

int RunInfo(const std::string &driverPath, int argc, char **argv);
int RunCheck(const std::string &driverPath, int argc, char **argv);
int RunConvert(const std::string &driverPath, int argc, char **argv);

#endif
