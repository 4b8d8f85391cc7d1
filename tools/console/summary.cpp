// Durations and closing lines.

#include "console/summary.h"

#include <cstdio>

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string FormatDuration(double seconds)
{
    const long total = static_cast<long>(seconds + 0.5);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

std::string BatchSummary(std::size_t converted, std::size_t skipped, std::size_t failed, double seconds)
{
    const std::size_t total = converted + skipped + failed;
    return std::to_string(total) + (total == 1 ? " file: " : " files: ") + std::to_string(converted) + " converted, " +
           std::to_string(skipped) + " skipped, " + std::to_string(failed) + " failed in " + FormatDuration(seconds);
}
