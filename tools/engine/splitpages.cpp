// Splitting a multi-page input into one output a page.

#include "engine/splitpages.h"

#include <cstdio>

std::string PageOutputPath(const std::string &target, uint32_t page)
{
    char number[16];
    std::snprintf(number, sizeof number, "-%04u", page);
    const std::size_t slash = target.find_last_of('/');
    const std::size_t dot = target.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    if (!hasExtension)
        return target + number;
    return target.substr(0, dot) + number + target.substr(dot);
}

bool ConvertEveryPage(const DriverModule &driver, const InputFile &input, const std::string &target,
                      const FormatRow &to, const ConvertOptions &options, Failure *failure)
{
    if (target == "-") {
        *failure = {input.label, "--page all writes a file a page, not standard output", 0};
        return false;
    }
    const FormatRow &from = FormatOfInput(input);
    const SheetContext context{driver};
    uint32_t pages = 1;
    if ((from.carries & CarriesPages) != 0) {
        auto reader = from.openReader(context, input, {0, options.threshold, options.maxPels, options.dropAnnotations}, failure);
        if (!reader)
            return false;
        pages = reader->pages();
    }
    if (pages > 65536) {
        *failure = {input.label, "has " + std::to_string(pages) + " pages; --page all splits at most 65536", 0};
        return false;
    }
    ConvertOptions one = options;
    one.allPages = false;
    for (uint32_t page = 0; page < pages; ++page) {
        one.page = static_cast<uint16_t>(page);
        if (!ConvertOne(driver, input, PageOutputPath(target, page + 1), to, one, failure))
            return false;
    }
    return true;
}
