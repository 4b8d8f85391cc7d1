// `cals info`: what a CALS file holds, as text or JSON.

#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "input.h"
#include "options.h"
#include "records.h"

namespace {

// RunInfo hands this table to ParseCommandArgs. Only --help has a short letter, the 0 of the
// others standing for none. The last member is true for --driver alone, whose PATH RunInfo fetches
// with args.get.
const OptionSpec InfoOptions[] = {
    {"json", 0, false},
    {"driver", 0, true},
    {"help", 'h', false},
};

const char InfoHelp[] =
    "Usage: cals info [--json] FILE...\n"
    "\n"
    "Shows what each CALS file holds: the width and length in pels, the\n"
    "density, the size in inches and millimetres, the rotation, the size of\n"
    "the Group 4 data and the header's records.  '-' reads standard input;\n"
    "http: and ftp: URLs are read too.\n"
    "\n"
    "      --json          one JSON array with an object per file\n"
    "      --driver PATH   the driver module to use\n"
    "  -h, --help          show this help\n"
    "\n"
    "Exit status: 0 all files read, 1 a file failed, 2 bad usage.\n";

struct FileInfo {
    std::string label;
    uint32_t width = 0;
    uint32_t length = 0;
    HeaderRecords records;
    // Below zero means not known. ReadInfo takes 0 or more as success, so a file with no data
    // bytes still counts as read.
    int64_t dataBytes = -1;
};

// The size of the data when the file's size is not known: counted through
// the driver.
int64_t CountData(CalsReader &reader, Failure *failure)
{
    // One buffer of 1 MiB serves every read and its contents are dropped, so memory use does not
    // grow with the data.
    std::vector<uint8_t> chunk(1 << 20);
    int64_t total = 0;
    for (;;) {
        const int64_t got = reader.Read(chunk.data(), chunk.size(), failure);
        // 0 marks the end and returns the sum; a negative count is a failure and returns -1,
        // whatever was counted before it. Reads of 1048576, 500 and 0 bytes return 1049076.
        if (got <= 0)
            return got < 0 ? -1 : total;
        total += got;
    }
}

// Stops at the first step that fails and leaves the reason in *failure. *info may be partly filled
// by then, so it is only fit to print after true.
bool ReadInfo(const DriverModule &driver, const std::string &name, FileInfo *info, Failure *failure)
{
    // Declared before reader, so it is destroyed after it.
    InputFile input;
    if (!OpenInput(name, &input, failure))
        return false;
    info->label = input.label;
    CalsReader reader(driver);
    std::string header;
    if (!reader.Open(input, failure) || !reader.ReadHeader(&header, failure))
        return false;
    info->width = reader.width();
    info->length = reader.length();
    info->records = ParseRecords(header);
    // A negative DataBytes sends the reader through all the data to count it. A -1 from that count
    // makes the return below report failure.
    info->dataBytes = reader.DataBytes() >= 0 ? reader.DataBytes() : CountData(reader, failure);
    return info->dataBytes >= 0;
}

std::string JsonString(const std::string &text)
{
    std::string out = "\"";
    // Unsigned, so bytes from 0x80 up stay 128 to 255. As negative values they would print as
    // eight hex digits, more than escape has room for; now it needs six characters and the final
    // null.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void PrintText(const FileInfo &info)
{
    const HeaderRecords &r = info.records;
    std::printf("%s\n", info.label.c_str());
    std::printf("  pels:      %u x %u\n", info.width, info.length);
    // Also keeps the divisions from a zero density. 1728 pels at 200 dpi give 8.64 in, printed as
    // 219.5 mm.
    if (r.dpi > 0) {
        const double w = info.width / static_cast<double>(r.dpi), l = info.length / static_cast<double>(r.dpi);
        std::printf("  density:   %u dpi\n", r.dpi);
        std::printf("  size:      %.2f x %.2f in (%.1f x %.1f mm)\n", w, l, w * 25.4, l * 25.4);
    } else {
        std::printf("  density:   not stated\n");
    }
    if (r.rotation >= 0)
        std::printf("  rotation:  %d degrees\n", r.rotation);
    else
        std::printf("  rotation:  not stated\n");
    std::printf("  data:      %lld bytes of Group 4 data\n", static_cast<long long>(info.dataBytes));
    // The label fills 11 columns on the first record and blanks fill them on the rest, which lines
    // the records up with the values above.
    for (std::size_t i = 0; i < r.texts.size(); ++i)
        std::printf("  %-11s%s\n", i == 0 ? "header:" : "", r.texts[i].c_str());
}

void PrintJson(const FileInfo &info, bool first)
{
    const HeaderRecords &r = info.records;
    // The separator goes before an object, not after it, so the array never ends in a comma.
    std::printf("%s\n  {\"file\": %s, \"width\": %u, \"length\": %u", first ? "" : ",", JsonString(info.label).c_str(),
                info.width, info.length);
    if (r.dpi > 0) {
        const double w = info.width / static_cast<double>(r.dpi), l = info.length / static_cast<double>(r.dpi);
        std::printf(", \"dpi\": %u, \"inches\": [%.3f, %.3f], \"mm\": [%.2f, %.2f]", r.dpi, w, l, w * 25.4, l * 25.4);
    } else {
        // Unknown values are written as null rather than left out, so a script finds the same keys
        // in each object printed here.
        std::printf(", \"dpi\": null, \"inches\": null, \"mm\": null");
    }
    if (r.rotation >= 0)
        std::printf(", \"rotation\": %d", r.rotation);
    else
        std::printf(", \"rotation\": null");
    std::printf(", \"data_bytes\": %lld, \"records\": [", static_cast<long long>(info.dataBytes));
    for (std::size_t i = 0; i < r.texts.size(); ++i)
        std::printf("%s%s", i == 0 ? "" : ", ", JsonString(r.texts[i]).c_str());
    std::printf("]}");
}

// Takes the failed file's place in the array, with the same comma rule as PrintJson, so entries
// stay in the order of the operands.
void PrintJsonFailure(const Failure &failure, bool first)
{
    std::printf("%s\n  {\"file\": %s, \"error\": %s, \"code\": %d}", first ? "" : ",", JsonString(failure.file).c_str(),
                JsonString(failure.what).c_str(), failure.code);
}

} // namespace

// Checks usage and loads the driver before any output of its own, then handles the operands one by
// one. A file that fails is reported and the loop goes on.
int RunInfo(const std::string &driverPath, int argc, char **argv)
{
    ParsedArgs args;
    int status = ExitOk;
    if (!ParseCommandArgs("info", argc, argv, InfoOptions, InfoHelp, &args, &status))
        return status;
    if (args.operands.empty())
        return UsageError("info", "no files named");
    DriverModule driver;
    if (!LoadDriver(args.has("driver") ? args.get("driver") : driverPath, &driver))
        return ExitFailed;
    const bool json = args.has("json");
    bool anyFailed = false;
    bool printedText = false;
    if (json)
        std::printf("[");
    for (std::size_t i = 0; i < args.operands.size(); ++i) {
        // Fresh for each operand, so nothing left by a failed read reaches the next file.
        FileInfo info;
        Failure failure;
        if (ReadInfo(driver, args.operands[i], &info, &failure)) {
            if (json) {
                PrintJson(info, i == 0);
            } else {
                if (printedText)
                    std::printf("\n");
                PrintText(info);
                printedText = true;
            }
        } else {
            anyFailed = true;
            // The argument stands in where the failing step named no file, so both the JSON entry
            // and the message can say which input it was.
            if (failure.file.empty())
                failure.file = args.operands[i];
            if (json)
                PrintJsonFailure(failure, i == 0);
            // Pushes out what is already printed, so that it comes ahead of the message.
            std::fflush(stdout);
            ReportFailure(failure);
        }
    }
    // Closes the array even when files failed, so the output stays whole JSON.
    if (json)
        std::printf("\n]\n");
    return EndOutput(anyFailed ? ExitFailed : ExitOk);
}
