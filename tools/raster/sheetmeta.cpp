// Text records as lines of text; see sheetmeta.h.
#include "sheetmeta.h"

#include <algorithm>

namespace raster {

// Writes records as one line each and reads such lines back, skipping those that are not records.
// The reader splits at the first colon, so a value may hold colons itself: "figid: a:b" gives
// "a:b".
std::string RecordsToDescription(const TextRecords &records)
{
    std::string text;
    for (const auto &[keyword, value] : records) {
        text.append(keyword).append(": ");
        for (const char c : value)
            text.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c);
        text.push_back('\n');
    }
    return text;
}

TextRecords RecordsFromDescription(const std::string &text)
{
    TextRecords records;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        // After a last line without a newline this passes the end of the text, which ends the
        // loop.
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            continue;
        const std::string keyword = line.substr(0, colon);
        if (!std::all_of(keyword.begin(), keyword.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            continue;
        // Only the one space the writer adds is dropped; further leading spaces belong to the
        // value.
        std::size_t from = colon + 1;
        if (from < line.size() && line[from] == ' ')
            ++from;
        records.emplace_back(keyword, line.substr(from));
    }
    return records;
}

} // namespace raster
