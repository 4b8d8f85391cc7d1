// Format names, extensions and magic numbers.

#include "formats.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Translates between image formats and their names through two constant tables, and recognises
// some formats from a file's first bytes. Lookups by format scan the first table and lookups by
// text the second. An extension is cut from its path and passed to the name lookup, so both accept
// the same spellings in any case.
struct FormatRow {
    Format format;
    const char *name;  // --to and the extension written
    const char *title; // in messages
};

static const FormatRow FormatRows[] = {
    {Format::Cals, "cal", "CALS"},
    {Format::Tiff, "tif", "TIFF"},
    {Format::Png, "png", "PNG"},
    {Format::Pbm, "pbm", "PBM"},
};

struct NameRow {
    const char *name;
    Format format;
};

// Names and extensions that select a format, lower case.
static const NameRow Names[] = {
    {"cal", Format::Cals}, {"cals", Format::Cals}, {"ct1", Format::Cals}, {"gp4", Format::Cals},
    {"tif", Format::Tiff}, {"tiff", Format::Tiff},
    {"png", Format::Png},
    {"pbm", Format::Pbm},
};

// Null for Format::Unknown, which has no row.
const FormatRow *RowOf(Format format)
{
    for (const FormatRow &row : FormatRows) {
        if (row.format == format)
            return &row;
    }
    return nullptr;
}

std::string Lower(std::string text)
{
    // std::tolower is undefined for negative values other than EOF, so each byte goes in as
    // unsigned char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

const char *FormatName(Format format)
{
    const FormatRow *row = RowOf(format);
    return row != nullptr ? row->name : "unknown";
}

const char *FormatTitle(Format format)
{
    const FormatRow *row = RowOf(format);
    return row != nullptr ? row->title : "unknown";
}

Format FormatFromName(const std::string &name)
{
    const std::string lower = Lower(name);
    for (const NameRow &row : Names) {
        if (lower == row.name)
            return row.format;
    }
    return Format::Unknown;
}

Format FormatFromExtension(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: in "dwg.v2/sheet01" the dot is at 3 and the
    // slash at 6, so there is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return Format::Unknown;
    return FormatFromName(path.substr(dot + 1));
}

Format FormatFromMagic(const uint8_t *bytes, std::size_t count)
{
    auto starts = [&](const char *magic, std::size_t length) {
        return count >= length && std::memcmp(bytes, magic, length) == 0;
    };
    // The lengths are given because the patterns contain NUL bytes, where strlen would stop short.
    if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4))
        return Format::Tiff;
    if (starts("\x89PNG\r\n\x1a\n", 8))
        return Format::Png;
    // The count is tested first so that short input is never indexed; "P4\n" matches, "P45" does
    // not.
    if (count >= 3 && bytes[0] == 'P' && (bytes[1] == '1' || bytes[1] == '4') && std::isspace(bytes[2]))
        return Format::Pbm;
    return Format::Unknown;
}
