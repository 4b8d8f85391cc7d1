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

// "converted 6 of 7 files into DIR in 0.12 s; 1 failed"
std::string ConvertSummary(std::size_t total, std::size_t failed, const std::string &dir, double seconds);

#endif
