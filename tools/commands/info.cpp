// `cals info`: what a CALS file holds, as text or JSON.

#include <algorithm>
#include <cmath>
#include <mutex>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "calsio/calsreader.h"
#include "calsio/headertext.h"
#include "calsio/orientationtext.h"
#include "commands/options.h"
#include "commands/command.h"
#include "console/console.h"
#include "console/escape.h"
#include "console/jsonline.h"
#include "engine/workerpool.h"
#include "format/records.h"
#include "formats/formattable.h"
#include "walk.h"

namespace {

// Reads the listed inputs in parallel and prints them in the order listed. Each task has ReadInfo
// gather one file's facts, header records and data size into a FileInfo, then stores it in that
// input's slot under a lock. Whichever task fills the earliest gap prints all the finished slots
// that follow, through PrintText or PrintJson. Printing therefore happens under the lock, and may
// be done by a different thread from the one that read the file.
const CommandSyntax &InfoSyntax()
{
    static const CommandSyntax syntax{
        "info",
        "Usage: cals info [OPTIONS] FILE...",
        "Shows what each CALS file holds: the width and length in pels, the\n"
        "density, the size in inches and millimetres, the orientation (rorient's\n"
        "two numbers, the TIFF Orientation, and what a viewer does to show the\n"
        "sheet upright), the size of the Group 4 data and the header's records.  '-' reads standard\n"
        "input; http: and ftp: URLs are read too.",
        {
            Option(OptionId::Json),
            Option(OptionId::Recursive),
            Option(OptionId::FilesFrom),
            Option(OptionId::Null),
            Option(OptionId::Jobs),
            Option(OptionId::Driver),
            Option(OptionId::Help),
        },
        "Exit status: 0 all files read, 1 a file failed, 2 bad usage.",
    };
    return syntax;
}

// Holds everything printing needs, with no reader or open input, since the file may be printed
// long after it was read. The text output shows records as lines; the JSON output works from raw
// and facts instead.
struct FileInfo {
    std::string label;
    PageFacts facts;
    std::vector<std::string> records;
    RawHeader raw; // for the records the format has no row for
    // Negative means no size was obtained, and ReadInfo then reports failure; 0 is a valid size.
    int64_t dataBytes = -1;
};

// The size of the data when the file's size is not known: counted through
// the driver.
int64_t CountData(CalsReader &reader, Failure *failure)
{
    std::vector<uint8_t> chunk(1 << 20);
    int64_t total = 0;
    for (;;) {
        const int64_t got = reader.Read(chunk.data(), chunk.size(), failure);
        // Zero ends the data and a negative count is a failure. A failure gives -1 and not the
        // bytes counted so far, so a partial total cannot pass for the size.
        if (got <= 0)
            return got < 0 ? -1 : total;
        total += got;
    }
}

// Returns false at the first step that fails, leaving the reason in failure and info perhaps half
// filled; the caller prints info only on true.
bool ReadInfo(const DriverModule &driver, const files::FoundInput &name, FileInfo *info, Failure *failure)
{
    InputFile input;
    if (!OpenListedInput(name, &input, failure))
        return false;
    info->label = input.label;
    if (!RequireCals(input, failure))
        return false;
    CalsReader reader(driver);
    std::string header;
    if (!reader.Open(input, failure) || !reader.ReadHeader(&header, failure))
        return false;
    info->facts = reader.facts();
    for (const std::string &line : HeaderLines(header))
        info->records.push_back(line);
    info->raw = RawRecords(header);
    // A negative DataBytes means the size is not known beforehand. Only then is all the data read
    // through to count it, which costs far more than reading the header.
    info->dataBytes = reader.DataBytes() >= 0 ? reader.DataBytes() : CountData(reader, failure);
    return info->dataBytes >= 0;
}
void PrintText(const FileInfo &info)
{
    const PageFacts &f = info.facts;
    std::printf("%s\n", Escaped(info.label).c_str());
    std::printf("  pels:      %u x %u\n", f.width, f.length);
    // A density of 0 means none is stated, and this test also keeps it out of the divisions. At
    // 300 dpi, 10200 x 6600 pels give 34.00 x 22.00 in and 863.6 x 558.8 mm.
    if (f.dpi > 0) {
        const double w = f.width / static_cast<double>(f.dpi), l = f.length / static_cast<double>(f.dpi);
        std::printf("  density:   %u dpi\n", f.dpi);
        std::printf("  size:      %.2f x %.2f in (%.1f x %.1f mm)\n", w, l, w * 25.4, l * 25.4);
    } else {
        std::printf("  density:   not stated\n");
    }
    const OrientationFacts o = DescribeOrientation(f.orientation);
    std::printf("  rorient:   %s (pel path %d, line progression %d; TIFF orientation %d): %s\n", o.record.c_str(),
                o.pelPath, o.lineProgression, TiffNumber(o.orientation), o.view.c_str());
    std::printf("  data:      %lld bytes of Group 4 data\n", static_cast<long long>(info.dataBytes));
    // Only the first record carries the label; the rest get the same 11 columns of blanks, so the
    // records line up.
    for (std::size_t i = 0; i < info.records.size(); ++i)
        std::printf("  %-11s%s\n", i == 0 ? "header:" : "", Escaped(info.records[i]).c_str());
}

// The scale sets the decimals kept: 2480 pels at 300 dpi are 8.2666... in, which a scale of 1000
// turns into 8267 and then 8.267.
double Rounded(double value, double scale)
{
    return std::round(value * scale) / scale;
}

// The value of a record the format's table names, as the driver read it
// (the page's tags), written as the format writes it.  Empty for a text
// record the driver gave no text for.
std::optional<std::string> DriverValue(const CalsRecord &row, const FileInfo &info)
{
    const PageFacts &f = info.facts;
    // Room enough for the longest case, two ten-digit numbers, a comma and the final null: 22
    // bytes.
    char text[32];
    switch (row.kind) {
    case CalsValueKind::Text:
        return f.texts[CalsRecordRow(row)];
    case CalsValueKind::RasterType:
        return std::string("1"); // the only type the driver serves
    case CalsValueKind::Orientation:
        return DescribeOrientation(f.orientation).record;
    case CalsValueKind::PelCount:
        // Width comes first, each number padded to six digits: 10200 by 6600 gives
        // "010200,006600".
        std::snprintf(text, sizeof text, "%06u,%06u", f.width, f.length);
        return std::string(text);
    case CalsValueKind::Density:
        // Without a density there is no value to write, so RecordsJson leaves the record out; 300
        // would give "0300".
        if (f.dpi == 0)
            return std::nullopt;
        std::snprintf(text, sizeof text, "%04u", f.dpi);
        return std::string(text);
    }
    return std::nullopt;
}

// Whether a record of the file is the row's, in any spelling the driver
// reads.
bool IsRowOf(const RawRecord &record, const CalsRecord &row)
{
    // The test for an empty alias keeps a record with an empty keyword from matching every row
    // that has no alias.
    return record.keyword == row.keyword || (!row.alias.empty() && record.keyword == row.alias);
}

// The header's records by keyword: for every record the format names, the
// driver's value (a misspelt keyword under the name it is read as); the
// other records as the file holds them, the last of a keyword counting.
nlohmann::json RecordsJson(const FileInfo &info)
{
    // Starts as an object because a default json value is null: a header without records gives {}.
    nlohmann::json records = nlohmann::json::object();
    for (const RawRecord &record : info.raw)
        if (std::none_of(std::begin(CalsRecords), std::end(CalsRecords),
                         [&](const CalsRecord &row) { return IsRowOf(record, row); }))
            records[JsonText(record.keyword).get<std::string>()] = JsonText(record.value);
    // A row is written only if the file holds its record, so values the driver may supply by
    // itself do not appear as records. Several spellings of one record end up as a single entry.
    for (const CalsRecord &row : CalsRecords) {
        const bool present = std::any_of(info.raw.begin(), info.raw.end(),
                                         [&](const RawRecord &record) { return IsRowOf(record, row); });
        if (!present)
            continue;
        if (const std::optional<std::string> value = DriverValue(row, info))
            records[std::string(row.keyword)] = JsonText(*value);
    }
    return records;
}

void PrintJson(const FileInfo &info)
{
    const PageFacts &f = info.facts;
    nlohmann::json line = {
        {"file", JsonText(info.label)},
        {"width", f.width},
        {"length", f.length},
    };
    if (f.dpi > 0) {
        const double w = f.width / static_cast<double>(f.dpi), l = f.length / static_cast<double>(f.dpi);
        line["dpi"] = f.dpi;
        // A braced list of two numbers becomes a JSON array, width first and length second.
        line["inches"] = {Rounded(w, 1000), Rounded(l, 1000)};
        line["mm"] = {Rounded(w * 25.4, 100), Rounded(l * 25.4, 100)};
    } else {
        // The keys stay, set to null, so that sheets with and without a density have the same
        // keys.
        line["dpi"] = line["inches"] = line["mm"] = nullptr;
    }
    const OrientationFacts o = DescribeOrientation(f.orientation);
    line["rorient"] = o.record;
    line["pel_path"] = o.pelPath;
    line["line_progression"] = o.lineProgression;
    line["orientation"] = TiffNumber(o.orientation);
    line["view"] = o.view;
    line["data_bytes"] = info.dataBytes;
    line["records"] = RecordsJson(info);
    std::printf("%s\n", JsonLine(line).c_str());
}

// Stands in the failed file's place in the output, so JSON mode still prints one line per input;
// the "error" key tells it from a sheet.
void PrintJsonFailure(const Failure &failure)
{
    const nlohmann::json line = {
        {"file", JsonText(failure.file)},
        {"error", JsonText(failure.what)},
        {"code", FailureName(failure)},
        {"result", failure.code},
    };
    std::printf("%s\n", JsonLine(line).c_str());
}

} // namespace

int RunInfo(const std::string &driverPath, int argc, char **argv)
{
    ParsedOptions args;
    int status = ExitOk;
    if (!ParseCommandLine(InfoSyntax(), argc, argv, &args, &status))
        return status;
    std::vector<files::FoundInput> operands;
    bool walkFailed = false;
    if (!ListInputs(args, "info", &operands, &walkFailed, &status))
        return status;
    DriverModule driver;
    if (!LoadDriver(DriverPathOf(args, driverPath), &driver))
        return ExitFailed;
    const bool json = args.has(OptionId::Json);
    // Files are read on every core; each is printed in the order named as
    // soon as it and every file before it are read.
    struct Slot {
        bool done = false, read = false;
        FileInfo info;
        Failure failure;
    };
    // Sized once, before any task starts, and never resized, so tasks can index it while others
    // run.
    std::vector<Slot> slots(operands.size());
    // Guards the slots, the three variables below and the order of what is printed.
    std::mutex lock;
    std::size_t printed = 0;
    bool anyFailed = walkFailed;
    bool printedText = false;
    auto task = [&](std::size_t i) {
        Slot slot;
        // Done before the lock is taken, so that files are really read side by side; only storing
        // and printing wait for each other.
        slot.read = ReadInfo(driver, operands[i], &slot.info, &slot.failure);
        slot.done = true;
        std::lock_guard guard(lock);
        slots[i] = std::move(slot);
        // With three files, if the third finishes first nothing is printed; the first then prints
        // itself, and the second prints itself and the third.
        for (; printed < slots.size() && slots[printed].done; ++printed) {
            Slot &next = slots[printed];
            if (next.read) {
                if (json) {
                    PrintJson(next.info);
                } else {
                    if (printedText)
                        std::printf("\n");
                    PrintText(next.info);
                    printedText = true;
                }
            } else {
                anyFailed = true;
                // A failure that names no file takes the path listed for this slot, so the message
                // still tells which input it was.
                if (next.failure.file.empty())
                    next.failure.file = operands[printed].path;
                if (json)
                    PrintJsonFailure(next.failure);
                std::fflush(stdout);
                ReportFailure(next.failure);
            }
            next = Slot(); // printed: nothing more is kept
            next.done = true;
        }
        return slots[i].read;
    };
    RunParallel(operands.size(), static_cast<int>(args.number(OptionId::Jobs, DefaultJobs())), task, nullptr);
    // One failed file or a problem while listing inputs is enough for a failing status, even when
    // the other files were printed.
    return EndOutput(anyFailed ? ExitFailed : ExitOk);
}
