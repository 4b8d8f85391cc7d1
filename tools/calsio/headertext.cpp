// Header records as text.

#include "calsio/headertext.h"

#include <cctype>

#include "format/orientation.h"
#include "format/records.h"

namespace {

// Turns the header's fixed-size records into text and into sentences about them. HeaderLines drops
// the blank records and RawRecords splits what remains at the colon. FindRecordValue searches the
// records by keyword, and the density test, the orientation note and the refusal text are built on
// it. Nothing is kept between calls, and a header cut short simply yields fewer records.
bool IsPadding(char c)
{
    return c == ' ' || c == '\0' || c == '\r' || c == '\n' || c == '\t';
}

// At the end all padding goes, at the front only spaces. Text that is all padding becomes empty.
std::string Trimmed(std::string text)
{
    std::size_t end = text.size();
    while (end > 0 && IsPadding(text[end - 1]))
        --end;
    text.resize(end);
    std::size_t start = 0;
    while (start < text.size() && text[start] == ' ')
        ++start;
    return text.substr(start);
}

std::string Record(const std::string &header, std::size_t k)
{
    constexpr auto size = static_cast<std::size_t>(CalsRecordSize);
    return k * size < header.size() ? header.substr(k * size, size) : std::string();
}

} // namespace

std::vector<std::string> HeaderLines(const std::string &header)
{
    std::vector<std::string> lines;
    for (std::size_t k = 0; k < static_cast<std::size_t>(CalsRecordCount); ++k) {
        std::string text = Record(header, k);
        std::size_t end = text.size();
        while (end > 0 && IsPadding(text[end - 1]))
            --end;
        if (end == 0)
            continue;
        text.resize(end);
        lines.push_back(std::move(text));
    }
    return lines;
}

RawHeader RawRecords(const std::string &header)
{
    RawHeader fields;
    for (const std::string &line : HeaderLines(header)) {
        // The first colon splits the line, so "notes: a: b" gives the value "a: b".
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            fields.push_back({"", Trimmed(line)});
            continue;
        }
        std::string keyword = Trimmed(line.substr(0, colon));
        for (char &c : keyword)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        fields.push_back({std::move(keyword), Trimmed(line.substr(colon + 1))});
    }
    return fields;
}

bool FindRecordValue(const std::string &header, std::string_view keyword, std::string *value)
{
    bool found = false;
    for (std::size_t k = 0; k < static_cast<std::size_t>(CalsRecordCount); ++k) {
        const std::string text = Record(header, k);
        // The size test comes first, so a short or empty record is never indexed past its end.
        if (text.size() <= keyword.size() || text[keyword.size()] != ':')
            continue;
        bool same = true;
        // Only the header's letter is lowered, so a keyword passed with a capital never matches.
        for (std::size_t i = 0; i < keyword.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(text[i])) == keyword[i];
        if (!same)
            continue;
        *value = Trimmed(text.substr(keyword.size() + 1));
        // The search goes on after a match, so a later record overwrites the value of an earlier
        // one. Without a match *value is left alone.
        found = true;
    }
    return found;
}

bool HeaderStatesDensity(const std::string &header)
{
    const CalsRecord *row = &CalsRecordOf(CalsValueKind::Density);
    std::string value;
    // The alias is looked up only when no record has the main keyword.
    if (!FindRecordValue(header, row->keyword, &value) && !FindRecordValue(header, row->alias, &value))
        return false;
    const std::size_t digits = value.find_first_not_of("0123456789");
    const std::string number = value.substr(0, digits);
    // "300 dpi" passes with number "300", while "300dpi" fails on the byte after the digits. The
    // limit of six digits keeps std::stol within range, so it cannot throw.
    if (number.empty() || number.size() > 6 || (digits != std::string::npos && value[digits] != ' '))
        return false;
    const long density = std::stol(number);
    // "0000" gets this far as 0 and does not count as stated.
    return density >= 1 && density <= 9999;
}

std::string AbsoluteOrientationNote(const std::string &header)
{
    std::string value;
    if (!FindRecordValue(header, CalsRecordOf(CalsValueKind::Orientation).keyword, &value))
        return {};
    const CalsOrientationReading reading = CalsOrientationRead(value);
    if (!reading.absolute)
        return {};
    return "rorient: \"" + value + "\" is read as " + std::string(CalsOrientationText(*reading.orientation)) +
           ", the line direction taken as absolute (the format does not define " + value + ")";
}

std::string ExplainRefusal(const std::string &header)
{
    std::string value;
    // The records are tried in a fixed order, the raster type before the pel counts, and the first
    // that explains the refusal is named.
    if (!FindRecordValue(header, "rtype", &value))
        return "the header has no \"rtype: \" record";
    // "001" loses its zeros and passes as "1". For an empty or all-zero value the first test
    // already holds, which keeps substr from being called with npos, where it would throw.
    if (value.find_first_not_of('0') == std::string::npos || value.substr(value.find_first_not_of('0')) != "1")
        return "raster type " + value + ": only type 1 (Group 4) is served";
    if (!FindRecordValue(header, "rpelcnt", &value))
        return "the header has no \"rpelcnt: \" record";
    // The counts are quoted without being tested, so this is right only for a header that was in
    // fact refused.
    return "the pel counts \"" + value + "\" are not two numbers of up to six digits";
}
