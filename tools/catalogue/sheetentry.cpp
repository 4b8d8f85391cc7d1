// One file of the archive as a catalogue row.

#include "catalogue/sheetentry.h"

#include <vector>

#include "calsio/calsreader.h"
#include "calsio/headerlint.h"
#include "formats/formattable.h"
#include "formats/rasterfacts.h"
#include "raster/raster.h"

namespace catalogue {

namespace {

// Reads one archive file into its catalogue row, turning each failure into a status and a finding
// instead of a return value. ReadSheetEntry opens the file, finds its format and hands over to
// ReadCals or ReadOther. Both copy the page facts into the row first and only then, under verify,
// compare the size with the limit and decode. Adding an error overwrites the status but appends to
// the findings, so it must follow any step that sets a milder status.
void AddError(SheetRow *row, const std::string &code, const std::string &what)
{
    row->status = "error";
    row->findings.push_back(code + ": " + what);
}

void TakeFacts(const PageFacts &facts, SheetRow *row)
{
    // The text records in header order; "NONE" is how a header says a
    // record is empty.  One density, across, as the header states it.
    row->sheet = MetaOf(facts);
    row->sheet.dpiY = row->sheet.dpiX;
}

// Decodes every row, keeping none: the reason when the data do not give
// exactly their rows, else empty.
std::string DecodeAll(const raster::Info &info, raster::ByteReader read)
{
    std::string error;
    auto decoder = raster::OpenG4Decoder(info, std::move(read), &error);
    std::vector<uint8_t> row(raster::RowBytes(info.width));
    // A decoder that failed to open skips the loop, and its opening error is returned below. One
    // row buffer is reused throughout, so memory does not grow with the sheet's length.
    for (uint32_t y = 0; decoder && y < info.length; ++y) {
        if (!decoder->ReadRow(row.data()))
            return decoder->error();
    }
    return decoder ? "" : error;
}

// Goes by the message's wording: text containing "ends" means the data ran out. Rewording a
// decoder message can therefore change the code that is recorded.
std::string DataCode(const std::string &error)
{
    return error.find("ends") != std::string::npos ? "data-short" : "undecodable";
}

// A sheet over --max-pels is not decoded; under --verify that is an error,
// as in check, so that the catalogue never vouches for data it did not see.
bool TooLarge(SheetRow *row, const EntryOptions &options)
{
    // Widened before multiplying: 100000 x 100000 is 10000000000, which does not fit in 32 bits.
    const uint64_t pels = uint64_t{row->sheet.width} * row->sheet.length;
    if (options.maxPels == 0 || pels <= options.maxPels)
        return false;
    AddError(row, "too-many-pels",
             "the sheet has " + std::to_string(pels) + " pels, more than --max-pels allows (" +
                 std::to_string(options.maxPels) + "); its data were not decoded");
    return true;
}

void ReadCals(const DriverModule &driver, const InputFile &input, const EntryOptions &options, SheetRow *row)
{
    CalsReader reader(driver);
    Failure failure;
    if (!reader.OpenDocument(input, &failure))
        return AddError(row, failure.code == QelErrBadFormat ? "not-cals" : "open", failure.what);
    if (!reader.OpenPage(&failure))
        return AddError(row, "header", failure.what);
    std::string header;
    if (!reader.ReadHeader(&header, &failure))
        return AddError(row, "header-short", failure.what);
    // Must come before the verify step, since TooLarge and InfoOf both work from row->sheet.
    TakeFacts(reader.facts(), row);
    for (const Finding &finding : LintHeader(header, reader.facts()))
        row->findings.push_back(finding.code + ": " + finding.message);
    // Only lint findings can be counted here if the row came in without any; a decoding error
    // later raises the status to "error" and leaves them listed.
    if (!row->findings.empty())
        row->status = "warning";
    // TooLarge records an error itself, so it may be asked only once verify is known to be set.
    if (!options.verify || TooLarge(row, options))
        return;
    const std::string error = DecodeAll(raster::InfoOf(row->sheet), [&](void *buffer, std::size_t count) {
        return reader.Read(buffer, count, &failure);
    });
    if (!error.empty())
        AddError(row, DataCode(error), error);
}

void ReadOther(const DriverModule &driver, const FormatRow &format, const InputFile &input, const EntryOptions &options,
               SheetRow *row)
{
    Failure failure;
    const SheetContext context{driver};
    auto reader = format.openReader(context, input, {0, -1, options.maxPels}, &failure);
    if (!reader)
        return AddError(row, "open", failure.what);
    TakeFacts(reader->facts(), row);
    if (!options.verify || TooLarge(row, options))
        return;
    std::string error;
    // Group 4 data take the same decoder as CALS files; anything else is read through the reader's
    // own row source, whose info gives both the buffer size and the row count.
    if (reader->HasG4()) {
        error = DecodeAll(raster::InfoOf(row->sheet),
                          [&](void *buffer, std::size_t count) { return reader->ReadG4(buffer, count, &failure); });
    } else if (auto rows = reader->OpenRows(&error)) {
        std::vector<uint8_t> line(raster::RowBytes(rows->info().width));
        for (uint32_t y = 0; y < rows->info().length && error.empty(); ++y) {
            if (!rows->ReadRow(line.data()))
                error = rows->error();
        }
    }
    if (!error.empty())
        AddError(row, DataCode(error), error);
}

} // namespace

void ReadSheetEntry(const DriverModule &driver, const std::string &openPath, const EntryOptions &options, SheetRow *row)
{
    row->status = "ok";
    InputFile input;
    Failure failure;
    if (!OpenInput(openPath, &input, &failure)) {
        row->format = "";
        return AddError(row, "open", failure.what);
    }
    const FormatRow &format = FormatOfInput(input);
    // Recorded before any reader is tried, so a file that then fails still shows its format.
    row->format = format.name;
    if (format.id == Format::Cals)
        return ReadCals(driver, input, options, row);
    // ReadOther calls openReader without testing it, so a format lacking one has to stop here.
    if (format.openReader == nullptr)
        return AddError(row, "open", std::string("the tool does not read ") + format.title + " files");
    ReadOther(driver, format, input, options, row);
}

} // namespace catalogue
