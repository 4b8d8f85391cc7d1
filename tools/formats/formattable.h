// The image formats the tool reads and writes: one table, one row per
// format, walked by everything that names, recognises, lists, reads or
// writes a format (the options' help, the messages, the engine).
//
// Adding a format is adding a row in formattable.cpp (and its reader and
// writer, sheet.h); nothing else lists formats.
#ifndef QEL_TOOLS_FORMATS_FORMATTABLE_H
#define QEL_TOOLS_FORMATS_FORMATTABLE_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "calsio/input.h"
#include "formats/sheet.h"
#include "modules/modulewarmup.h"

enum class Format { Unknown, Cals, Tiff, Pdf, Png, Pbm, Alto, Text };

// What a format can carry from a sheet besides its pels.
enum Carries : unsigned {
    CarriesDensity = 1u << 0,
    CarriesOrientation = 1u << 1,
    CarriesRecords = 1u << 2, // the CALS text records
    CarriesPages = 1u << 3,   // several sheets in one file
};

// What a format's writer takes: Group 4 data as they stand (copied, never
// decoded), and/or rows.
enum Takes : unsigned {
    TakesG4 = 1u << 0,
    TakesRows = 1u << 1,
    WritesInOnePass = 1u << 2, // never seeks: written straight to standard output
    // Its readers take zero-length runs otherwise than this tool does:
    // Group 4 data holding them are coded again from the decoded rows.
    RecodesZeroLengthRuns = 1u << 3,
};

struct FormatRow {
    Format id;
    const char *name;  // the --to name and the extension written: "tif"
    const char *title; // in messages: "TIFF"
    // Further names --to takes and extensions that select the format, each
    // lower case, ending with a null.
    const char *const *aliases;
    // Whether the first bytes of a file are this format's; null when the
    // format has no magic number.
    bool (*sniff)(const uint8_t *bytes, std::size_t count);
    // Inputs that no row's sniff claims go to this row's reader (CALS:
    // whether a file is CALS is the driver's to say).
    bool fallback;
    unsigned carries;         // Carries bits
    unsigned takes;           // Takes bits of the writer
    ReaderFactory openReader; // null: not read
    WriterFactory openWriter; // null: not written
    // The module its reader and writer load (codecloader.h), so that a
    // command can load it ahead of the first use (modulewarmup.h).
    raster::codecs::ToolModule module = raster::codecs::ToolModule::None;
};

std::span<const FormatRow> FormatRows();

// From a --to value or an extension, any case; null when no row knows it.
const FormatRow *FormatByName(std::string_view name);
// From the extension of a file name; null for none the tool knows.
const FormatRow *FormatByExtension(const std::string &path);
// What an input is: the row whose sniff claims its first bytes, else the
// fallback row.
const FormatRow &FormatOfInput(const InputFile &input);

// Lists of the formats that are read or written, for help and messages:
// names ("cal, tif, png or pbm"; with "|": "cal|tif|png|pbm") or titles
// ("CALS, TIFF, PNG or PBM").
enum class Role { Read, Written, RowsWritten };
std::string ListNames(Role role, const char *separator = nullptr);
std::string ListTitles(Role role, const char *last = " or ");
// The extensions that select formats, with their dots: ".cal, .tif, ...".
std::string ListExtensions();

// For the commands that read CALS only: false with "not a CALS file: it is
// a TIFF file" when the input is another format.
bool RequireCals(const InputFile &input, Failure *failure);

#endif
