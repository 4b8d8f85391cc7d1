// Header records: display text and the values of rdensty, rorient, rtype.

#include "records.h"

#include <cctype>
#include <cstring>

namespace {

// Cuts a header into fixed blocks of 128 bytes, picks out the values that conversion needs, and
// explains a refusal from them. ParseRecords fills a HeaderRecords, whose -1 and false defaults
// mark what was not found; WhyRefused then tests those fields, with IsPelCounts judging the form
// of the pel counts.
constexpr std::size_t RecordBytes = 128;
constexpr std::size_t RecordCount = 16;

// The digits of text from start on, at most count of them; -1 when there
// are none or something else comes first.
int64_t Digits(const std::string &text, std::size_t start, std::size_t count)
{
    // Reading stops at the first character that is no digit: "300 " gives 300, " 300" gives -1.
    int64_t value = 0;
    std::size_t used = 0;
    while (used < count && start + used < text.size() && std::isdigit(static_cast<unsigned char>(text[start + used]))) {
        value = value * 10 + (text[start + used] - '0');
        ++used;
    }
    return used > 0 ? value : -1;
}

bool Starts(const std::string &text, const char *keyword)
{
    return text.compare(0, std::strlen(keyword), keyword) == 0;
}

} // namespace

HeaderRecords ParseRecords(const std::string &header)
{
    HeaderRecords records;
    // A header shorter than 2048 bytes yields fewer records, the last one perhaps cut short.
    for (std::size_t k = 0; k < RecordCount && k * RecordBytes < header.size(); ++k) {
        std::string text = header.substr(k * RecordBytes, RecordBytes);
        for (char &c : text) {
            if (!std::isprint(static_cast<unsigned char>(c)))
                c = '?'; // never a control character on the user's terminal
        }
        // Trimming follows the replacement above, so a block of null bytes is kept as question
        // marks, not skipped as blank. A keyword with only spaces after it loses its own trailing
        // space here and matches none of the tests below.
        const std::size_t end = text.find_last_not_of(' ');
        if (end == std::string::npos)
            continue;
        text.resize(end + 1);
        if (Starts(text, "rdensty: ")) {
            const int64_t dpi = Digits(text, 9, 4);
            records.dpi = dpi > 0 ? static_cast<uint32_t>(dpi) : 0;
        } else if (Starts(text, "rorient: ")) {
            // "000,270": the pel path (the page's rotation), then the line
            // progression, 270 on a normal page.
            const int64_t degrees = Digits(text, 9, 3);
            records.rotation = static_cast<int32_t>(degrees);
        } else if (Starts(text, "rtype: ")) {
            records.rasterType = static_cast<int32_t>(Digits(text, 7, 1));
        } else if (Starts(text, "rpelcnt: ")) {
            records.hasPelCount = true;
            records.pelCount = text.substr(9);
        }
        records.texts.push_back(std::move(text));
    }
    return records;
}

// A missing rotation (-1), like any other value not listed, counts as upright.
int32_t OrientationForRotation(int32_t degrees)
{
    switch (degrees) {
    case 90: return 2;
    case 180: return 3;
    case 270: return 4;
    default: return 1;
    }
}

bool IsPelCounts(const std::string &value)
{
    // Six digits, a comma and six digits make 13 characters, with the comma at index 6.
    if (value.size() != 13 || value[6] != ',')
        return false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (i != 6 && !std::isdigit(static_cast<unsigned char>(value[i])))
            return false;
    }
    return true;
}

// The first failing test gives the reason, so a wrong raster type is reported before the pel
// counts are looked at.
std::string WhyRefused(const HeaderRecords &records)
{
    if (records.rasterType < 0)
        return "the header has no \"rtype: \" record";
    if (records.rasterType != 1)
        return "raster type " + std::to_string(records.rasterType) + ": only type 1 (Group 4) is served";
    if (!records.hasPelCount)
        return "the header has no \"rpelcnt: \" record";
    if (!IsPelCounts(records.pelCount))
        return "the pel counts \"" + records.pelCount + "\" are not two six-digit numbers";
    return {};
}
