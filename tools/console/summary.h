// The closing lines of a run: how long it took, and what became of its
// files, in the words every command uses.
#ifndef QEL_TOOLS_CONSOLE_SUMMARY_H
#define QEL_TOOLS_CONSOLE_SUMMARY_H

#include <chrono>
#include <cstddef>
#include <string>

double SecondsSince(std::chrono::steady_clock::time_point start);

// "m:ss", or "h:mm:ss" from an hour on.
std::string FormatDuration(double seconds);

// "20000 files: 19980 converted, 12 skipped, 8 failed in 3:12"
std::string BatchSummary(std::size_t converted, std::size_t skipped, std::size_t failed, double seconds);

#endif
