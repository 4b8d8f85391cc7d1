// Reporting on standard error, shared by the commands and the batch
// workers.  One lock keeps failure lines and the progress line apart.

#include "command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Formats usage errors, load failures and file failures for standard error, around a progress
// display redrawn on one line. ShowProgress stores its text so that ReportFailure can wipe the
// line, print and put it back; EndProgress wipes and forgets it. The mutex is not recursive, so
// none of these may be called with it held.
std::mutex consoleLock;
std::string progressLine; // shown now; empty when none

// The caller holds consoleLock. The text itself is kept, so the caller can redraw it.
void ClearProgressLocked()
{
    if (!progressLine.empty())
        std::fputs("\r\x1b[K", stderr);
}

} // namespace

int UsageError(const char *command, const std::string &message)
{
    std::fprintf(stderr, "cals %s: %s\nTry 'cals %s --help'.\n", command, message.c_str(), command);
    return ExitUsage;
}

bool ParseCommandArgs(const char *command, int argc, char **argv, std::span<const OptionSpec> options,
                      const char *help, ParsedArgs *args, int *status)
{
    std::string error;
    if (!ParseArgs(argc, argv, options.data(), options.size(), args, &error)) {
        *status = UsageError(command, error);
        return false;
    }
    // Looked at only once parsing succeeded: a bad option beside --help is still a usage error.
    if (args->has("help")) {
        std::fputs(help, stdout);
        *status = ExitOk;
        return false;
    }
    return true;
}

bool LoadDriver(const std::string &path, DriverModule *driver)
{
    std::string error;
    if (driver->Load(path, &error))
        return true;
    std::fprintf(stderr, "cals: %s\n", error.c_str());
    return false;
}

void ReportFailure(const Failure &failure)
{
    std::lock_guard guard(consoleLock);
    ClearProgressLocked();
    std::fprintf(stderr, "cals: %s\n", FormatFailure(failure).c_str());
    if (!progressLine.empty())
        std::fputs(progressLine.c_str(), stderr);
    std::fflush(stderr);
}

int EndOutput(int status)
{
    // Cleared so that a stale errno is not taken for the reason; ferror also catches a write that
    // failed before this flush.
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return status;
    const char *why = errno != 0 ? std::strerror(errno) : "the output was cut short";
    ReportFailure({"standard output", std::string("cannot write: ") + why, 0});
    return ExitFailed;
}

void ShowProgress(const std::string &line)
{
    std::lock_guard guard(consoleLock);
    progressLine = line;
    // Erasing after the text removes the tail of a longer line drawn before.
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    std::fflush(stderr);
}

void EndProgress()
{
    std::lock_guard guard(consoleLock);
    ClearProgressLocked();
    progressLine.clear();
    std::fflush(stderr);
}
