// Reporting on standard error, shared by the commands and the workers.

#include "console/console.h"

#include "console/escape.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::mutex consoleLock;
std::string progressLine; // shown now; empty when none

void ClearProgressLocked()
{
    if (!progressLine.empty())
        std::fputs("\r\x1b[K", stderr);
}

void PrintLocked(const std::string &line)
{
    ClearProgressLocked();
    std::fprintf(stderr, "cals: %s\n", line.c_str());
    if (!progressLine.empty())
        std::fputs(progressLine.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace

void ReportFailure(const Failure &failure)
{
    std::lock_guard guard(consoleLock);
    PrintLocked(FormatFailure(failure));
}

void ReportLine(const std::string &text)
{
    std::lock_guard guard(consoleLock);
    PrintLocked(Escaped(text));
}

void ShowProgress(const std::string &line)
{
    std::lock_guard guard(consoleLock);
    progressLine = line;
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

int EndOutput(int status)
{
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return status;
    const char *why = errno != 0 ? std::strerror(errno) : "the output was cut short";
    ReportFailure({"standard output", std::string("cannot write: ") + why, 0});
    return 1;
}
