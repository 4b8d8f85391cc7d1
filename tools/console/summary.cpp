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

std::string ConvertSummary(std::size_t total, std::size_t failed, const std::string &dir, double seconds)
{
    char text[64];
    std::snprintf(text, sizeof text, " in %.2f s", seconds);
    std::string line = "converted " + std::to_string(total - failed) + " of " + std::to_string(total) +
                       (total == 1 ? " file" : " files") + " into " + dir + text;
    if (failed > 0)
        line += "; " + std::to_string(failed) + " failed";
    return line;
}
