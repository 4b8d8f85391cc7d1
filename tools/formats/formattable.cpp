// The format table, and the lookups and lists that walk it.

#include "formats/formattable.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace {

// Keeps one constant table of formats and answers from it which format a name, an extension or a
// file's first bytes select, and which formats to list for a role. Lookups hand out pointers or
// references into the table, so they stay valid and are not the caller's to free. The extension
// lookup ends in the name lookup, and the CALS check rests on the lookup by content.
bool Starts(const uint8_t *bytes, std::size_t count, const char *magic, std::size_t length)
{
    return count >= length && std::memcmp(bytes, magic, length) == 0;
}

bool IsTiff(const uint8_t *bytes, std::size_t count)
{
    // Both byte orders of classic TIFF and of BigTIFF.
    return Starts(bytes, count, "II*\0", 4) || Starts(bytes, count, "MM\0*", 4) || Starts(bytes, count, "II+\0", 4) ||
           Starts(bytes, count, "MM\0+", 4);
}

bool IsPng(const uint8_t *bytes, std::size_t count)
{
    return Starts(bytes, count, "\x89PNG\r\n\x1a\n", 8);
}

bool IsPdf(const uint8_t *bytes, std::size_t count)
{
    return Starts(bytes, count, "%PDF-", 5);
}

bool IsPbm(const uint8_t *bytes, std::size_t count)
{
    return count >= 3 && bytes[0] == 'P' && (bytes[1] == '1' || bytes[1] == '4') && std::isspace(bytes[2]);
}

// The row's own name is left out of its aliases: FormatByName tests it separately, and
// ListExtensions would print it twice.
constexpr const char *CalsAliases[] = {"cals", "ct1", "gp4", nullptr};
constexpr const char *TiffAliases[] = {"tiff", nullptr};
constexpr const char *AltoAliases[] = {"alto", nullptr};
// A list holding just the null, not a null pointer: the loops over aliases dereference the list
// without testing it.
constexpr const char *NoAliases[] = {nullptr};

using raster::codecs::ToolModule;

// In the order of lists and help.
const FormatRow Rows[] = {
    {Format::Cals, "cal", "CALS", CalsAliases, nullptr, true, CarriesDensity | CarriesOrientation | CarriesRecords,
     TakesG4 | TakesRows, OpenCalsSheetReader, OpenCalsSheetWriter},
    {Format::Tiff, "tif", "TIFF", TiffAliases, IsTiff, false,
     CarriesDensity | CarriesOrientation | CarriesRecords | CarriesPages, TakesG4, OpenTiffSheetReader,
     OpenTiffSheetWriter, ToolModule::Codecs},
    {Format::Pdf, "pdf", "PDF", NoAliases, IsPdf, false,
     CarriesDensity | CarriesOrientation | CarriesRecords | CarriesPages, TakesG4 | TakesRows | RecodesZeroLengthRuns,
     OpenPdfSheetReader, OpenPdfSheetWriter, ToolModule::Pdf},
    {Format::Png, "png", "PNG", NoAliases, IsPng, false, CarriesDensity | CarriesRecords, TakesRows | WritesInOnePass,
     OpenPngSheetReader, OpenPngSheetWriter, ToolModule::Codecs},
    {Format::Pbm, "pbm", "PBM", NoAliases, IsPbm, false, CarriesRecords, TakesRows | WritesInOnePass,
     OpenPbmSheetReader, OpenPbmSheetWriter},
    // The sheet's text, read from its pels (sheettext.h): written, never read.
    {Format::Alto, "xml", "ALTO XML", AltoAliases, nullptr, false, CarriesOrientation,
     TakesG4 | TakesRows | WritesInOnePass, nullptr, OpenAltoSheetWriter, ToolModule::Ocr},
    {Format::Text, "txt", "text", NoAliases, nullptr, false, CarriesOrientation, TakesG4 | TakesRows | WritesInOnePass,
     nullptr, OpenTextSheetWriter, ToolModule::Ocr},
};

std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool Plays(const FormatRow &row, Role role)
{
    switch (role) {
    case Role::Read:
        return row.openReader != nullptr;
    case Role::Written:
        return row.openWriter != nullptr;
    case Role::RowsWritten:
        // Taking Group 4 data alone is not enough here: TIFF, whose row lacks TakesRows, is listed
        // as Written but not as RowsWritten.
        return row.openWriter != nullptr && (row.takes & TakesRows) != 0;
    }
    return false;
}

std::string Join(const std::vector<std::string> &items, const char *separator, const char *last = " or ")
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // A given separator goes between all items and last is ignored. With a null one, last
        // stands before the final item: three titles give "CALS, TIFF or PNG", and a single title
        // stands alone.
        if (i > 0)
            text += separator != nullptr ? separator : (i + 1 == items.size() ? last : ", ");
        text += items[i];
    }
    return text;
}

} // namespace

std::span<const FormatRow> FormatRows()
{
    return Rows;
}

const FormatRow *FormatByName(std::string_view name)
{
    const std::string lower = Lower(name);
    for (const FormatRow &row : Rows) {
        if (lower == row.name)
            return &row;
        for (const char *const *alias = row.aliases; *alias != nullptr; ++alias) {
            if (lower == *alias)
                return &row;
        }
    }
    return nullptr;
}

const FormatRow *FormatByExtension(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // Guards against a dot in a folder's name: "a.tif/sheet" has its dot at 1 and its slash at 5,
    // so it selects nothing.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return nullptr;
    // The view avoids a copy and is used only while path lives. A name ending in a dot leaves
    // empty text, which matches no row.
    return FormatByName(std::string_view(path).substr(dot + 1));
}

const FormatRow &FormatOfInput(const InputFile &input)
{
    // Starts at a real row so that the reference returned is valid even if no row is marked as
    // fallback.
    const FormatRow *fallback = &Rows[0];
    for (const FormatRow &row : Rows) {
        // The first claim in table order wins. The fallback is returned only after every sniff has
        // declined, so an empty file, too short for any of them, counts as CALS.
        if (row.sniff != nullptr && row.sniff(input.head.data(), input.head.size()))
            return row;
        if (row.fallback)
            fallback = &row;
    }
    return *fallback;
}

std::string ListNames(Role role, const char *separator)
{
    std::vector<std::string> names;
    for (const FormatRow &row : Rows) {
        if (Plays(row, role))
            names.emplace_back(row.name);
    }
    return Join(names, separator);
}

std::string ListTitles(Role role, const char *last)
{
    std::vector<std::string> titles;
    for (const FormatRow &row : Rows) {
        if (Plays(row, role))
            titles.emplace_back(row.title);
    }
    return Join(titles, nullptr, last);
}

std::string ListExtensions()
{
    std::vector<std::string> extensions;
    // No role is asked for, so formats that are written but never read appear too, such as ".xml",
    // ".alto" and ".txt".
    for (const FormatRow &row : Rows) {
        extensions.push_back(std::string(".") + row.name);
        for (const char *const *alias = row.aliases; *alias != nullptr; ++alias)
            extensions.push_back(std::string(".") + *alias);
    }
    return Join(extensions, ", ");
}

bool RequireCals(const InputFile &input, Failure *failure)
{
    // Passing means only that no other format claimed the first bytes: an unrecognised file gets
    // through as the fallback, and the driver judges it later. On success *failure is left
    // untouched.
    const FormatRow &row = FormatOfInput(input);
    if (row.id == Format::Cals)
        return true;
    *failure = {input.label, std::string("not a CALS file: it is a ") + row.title + " file", 0, "not-cals"};
    return false;
}
