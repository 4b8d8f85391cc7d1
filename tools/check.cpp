// `cals check`: reads each file's header and decodes every row, and says
// what is wrong with the files that fail.

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "batch.h"
#include "command.h"
#include "image/raster.h"
#include "input.h"
#include "options.h"
#include "records.h"

namespace {

// Checks CALS files in parallel and prints the outcomes in the order the files were named.
// RunCheck parses the options, loads the driver once and runs a task per file; each task calls
// CheckFile, which opens its own reader, so the tasks share the driver and, under a lock, the
// results. Whichever task completes the next stretch of finished files prints it.
const OptionSpec CheckOptions[] = {
    {"jobs", 'j', true},
    {"quiet", 'q', false},
    {"driver", 0, true},
    {"help", 'h', false},
};

// Kept by hand beside CheckOptions, so a new option has to be added in both places.
const char CheckHelp[] =
    "Usage: cals check [OPTIONS] FILE...\n"
    "\n"
    "Reads each CALS file's header and decodes every row of its image, and\n"
    "reports what is wrong: not a CALS file, the raster type, the pel counts,\n"
    "data ending before the last row, undecodable data, bytes after the end\n"
    "of the image.\n"
    "\n"
    "  -j, --jobs N        files checked at once (default: one per core)\n"
    "  -q, --quiet         report failures only\n"
    "      --driver PATH   the driver module to use\n"
    "  -h, --help          show this help\n"
    "\n"
    "Exit status: 0 every file is sound, 1 a file failed, 2 bad usage.\n";

// The default state is "not done", which is what holds back the printing of later files.
struct CheckResult {
    bool done = false;
    bool ok = false;
    std::string line; // the report: "FILE: ok (...)" or the failure
    Failure failure;
};

// Stops at the first thing wrong, so a file gives one failure at most; report is written only on
// success.
bool CheckFile(const DriverModule &driver, const std::string &name, std::string *report, Failure *failure)
{
    InputFile input;
    if (!OpenInput(name, &input, failure))
        return false;
    CalsReader reader(driver);
    if (!reader.OpenDocument(input, failure))
        return false;
    if (!reader.OpenPage(failure))
        return false;
    std::string header;
    if (!reader.ReadHeader(&header, failure))
        return false;
    const HeaderRecords records = ParseRecords(header);
    // Tested on the header's text before the numbers are used, so malformed counts get their own
    // message instead of passing for an empty image.
    if (!IsPelCounts(records.pelCount)) {
        *failure = {input.label, "the pel counts \"" + records.pelCount + "\" are not two six-digit numbers", 0};
        return false;
    }
    if (reader.width() == 0 || reader.length() == 0) {
        *failure = {input.label, "the pel counts give an empty image (" + std::to_string(reader.width()) + " x " +
                                     std::to_string(reader.length()) + ")", 0};
        return false;
    }

    Failure readFailure;
    bool readFailed = false;
    // Notes whether the latest read failed, because the decoder reports only its own error; the
    // reader's failure is then preferred as the real cause.
    raster::ByteReader pull = [&](void *buffer, std::size_t count) -> int64_t {
        const int64_t got = reader.Read(buffer, count, &readFailure);
        readFailed = got < 0;
        return got;
    };
    const raster::Info info{reader.width(), reader.length(), static_cast<double>(records.dpi)};
    std::string error;
    auto decoder = raster::OpenG4Decoder(info, pull, &error);
    std::vector<uint8_t> row(raster::RowBytes(info.width));
    for (uint32_t y = 0; decoder && y < info.length; ++y) {
        // The message is copied before the reset destroys the decoder. The null decoder then ends
        // the loop and marks the failure, just as one that never opened does.
        if (!decoder->ReadRow(row.data())) {
            error = decoder->error();
            decoder.reset();
        }
    }
    if (!decoder) {
        *failure = readFailed ? readFailure : Failure{input.label, error, 0};
        return false;
    }
    // Only meaningful once every row has been decoded, as the decoder must stand at the end of the
    // image.
    if (raster::G4HasTrailingData(*decoder)) {
        *failure = {input.label, "bytes follow the end of the image (row " + std::to_string(info.length) + ")", 0};
        return false;
    }
    *report = input.label + ": ok (" + std::to_string(info.width) + " x " + std::to_string(info.length) + " pels";
    if (reader.DataBytes() >= 0)
        *report += ", " + std::to_string(reader.DataBytes()) + " bytes of data";
    *report += ")";
    return true;
}

} // namespace

int RunCheck(const std::string &driverPath, int argc, char **argv)
{
    ParsedArgs args;
    int status = ExitOk;
    if (!ParseCommandArgs("check", argc, argv, CheckOptions, CheckHelp, &args, &status))
        return status;
    if (args.operands.empty())
        return UsageError("check", "no files named");
    // The default stands unless --jobs is given; a value outside the range is a usage error, not
    // clamped.
    long jobs = DefaultJobs();
    if (args.has("jobs") && !ParseNumber(args.get("jobs"), 1, MaxBatchJobs, &jobs))
        return UsageError("check", "--jobs takes a number from 1 to " + std::to_string(MaxBatchJobs));
    DriverModule driver;
    if (!LoadDriver(args.has("driver") ? args.get("driver") : driverPath, &driver))
        return ExitFailed;
    const bool quiet = args.has("quiet");

    // Reports come out in the order the files were named, each as soon as
    // it and every file before it are done.
    std::vector<CheckResult> results(args.operands.size());
    std::mutex lock;
    std::size_t printed = 0;
    bool anyFailed = false;
    auto task = [&](std::size_t i) {
        CheckResult result;
        result.ok = CheckFile(driver, args.operands[i], &result.line, &result.failure);
        // A failure without a file name gets the operand, so the report can say which file it
        // concerns.
        if (!result.ok && result.failure.file.empty())
            result.failure.file = args.operands[i];
        std::lock_guard guard(lock);
        results[i] = std::move(result);
        results[i].done = true;
        // With three files, if the third finishes first nothing is printed; the first then prints
        // itself, and the second prints itself and the third. Quiet mode skips the ok lines but
        // still moves past them.
        for (; printed < results.size() && results[printed].done; ++printed) {
            const CheckResult &next = results[printed];
            if (next.ok && !quiet)
                std::printf("%s\n", next.line.c_str());
            // Flushed before the failure is reported, so that ok lines still in the buffer come
            // out ahead of it.
            std::fflush(stdout);
            if (!next.ok) {
                anyFailed = true;
                ReportFailure(next.failure);
            }
        }
        return results[i].ok;
    };
    RunParallel(results.size(), static_cast<int>(jobs), task, nullptr);
    // anyFailed is written under the lock by the tasks and read here after RunParallel returns.
    return EndOutput(anyFailed ? ExitFailed : ExitOk);
}
