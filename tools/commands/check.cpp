// `cals check`: reads each file's header and decodes every row, and says
// what is wrong with the files that fail.

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "calsio/calsreader.h"
#include "cli/optiontable.h"
#include "commands/command.h"
#include "console/console.h"
#include "console/escape.h"
#include "engine/workerpool.h"
#include "formats/formattable.h"
#include "image/raster.h"

namespace {

const CommandSyntax &CheckSyntax()
{
    static const CommandSyntax syntax{
        "check",
        "Usage: cals check [OPTIONS] FILE...",
        "Reads each CALS file's header and decodes every row of its image, and\n"
        "reports what is wrong: not a CALS file, the raster type, the pel counts,\n"
        "data ending before the last row, undecodable data, bytes after the end\n"
        "of the image.",
        {
            JobsOption("files checked at once (default: one per core)"),
            QuietOption("report failures only"),
            RecursiveOption(),
            FilesFromOption(),
            NullOption(),
            DriverOption(),
            HelpOption(),
        },
        "Exit status: 0 every file is sound, 1 a file failed, 2 bad usage.",
    };
    return syntax;
}

struct CheckResult {
    bool done = false;
    bool ok = false;
    std::string line; // the report: "FILE: ok (...)" or the failure
    Failure failure;
};

bool CheckFile(const DriverModule &driver, const std::string &name, std::string *report, Failure *failure)
{
    InputFile input;
    if (!OpenInput(name, &input, failure))
        return false;
    if (!RequireCals(input, failure))
        return false;
    CalsReader reader(driver);
    if (!reader.Open(input, failure))
        return false;
    if (reader.width() == 0 || reader.length() == 0) {
        *failure = {input.label, "the pel counts give an empty image (" + std::to_string(reader.width()) + " x " +
                                     std::to_string(reader.length()) + ")", 0};
        return false;
    }

    Failure readFailure;
    bool readFailed = false;
    raster::ByteReader pull = [&](void *buffer, std::size_t count) -> int64_t {
        const int64_t got = reader.Read(buffer, count, &readFailure);
        readFailed = got < 0;
        return got;
    };
    const raster::Info info{reader.width(), reader.length(), static_cast<double>(reader.facts().dpi)};
    std::string error;
    auto decoder = raster::OpenG4Decoder(info, pull, &error);
    std::vector<uint8_t> row(raster::RowBytes(info.width));
    for (uint32_t y = 0; decoder && y < info.length; ++y) {
        if (!decoder->ReadRow(row.data())) {
            error = decoder->error();
            decoder.reset();
        }
    }
    if (!decoder) {
        *failure = readFailed ? readFailure : Failure{input.label, error, 0};
        return false;
    }
    if (raster::G4HasTrailingData(*decoder)) {
        *failure = {input.label, "bytes follow the end of the image (row " + std::to_string(info.length) + ")", 0};
        return false;
    }
    *report = Escaped(input.label) + ": ok (" + std::to_string(info.width) + " x " + std::to_string(info.length) + " pels";
    if (reader.DataBytes() >= 0)
        *report += ", " + std::to_string(reader.DataBytes()) + " bytes of data";
    *report += ")";
    return true;
}

} // namespace

int RunCheck(const std::string &driverPath, int argc, char **argv)
{
    ParsedOptions args;
    int status = ExitOk;
    if (!ParseCommandLine(CheckSyntax(), argc, argv, &args, &status))
        return status;
    std::vector<std::string> operands;
    bool walkFailed = false;
    if (!ListInputs(args, "check", &operands, &walkFailed, &status))
        return status;
    const long jobs = args.number("jobs", DefaultJobs());
    DriverModule driver;
    if (!LoadDriver(DriverPathOf(args, driverPath), &driver))
        return ExitFailed;
    const bool quiet = args.has("quiet");

    // Reports come out in the order the files were named, each as soon as
    // it and every file before it are done.
    std::vector<CheckResult> results(operands.size());
    std::mutex lock;
    std::size_t printed = 0;
    bool anyFailed = walkFailed;
    auto task = [&](std::size_t i) {
        CheckResult result;
        result.ok = CheckFile(driver, operands[i], &result.line, &result.failure);
        if (!result.ok && result.failure.file.empty())
            result.failure.file = operands[i];
        std::lock_guard guard(lock);
        results[i] = std::move(result);
        results[i].done = true;
        for (; printed < results.size() && results[printed].done; ++printed) {
            const CheckResult &next = results[printed];
            if (next.ok && !quiet)
                std::printf("%s\n", next.line.c_str());
            std::fflush(stdout);
            if (!next.ok) {
                anyFailed = true;
                ReportFailure(next.failure);
            }
        }
        return results[i].ok;
    };
    RunParallel(results.size(), static_cast<int>(jobs), task, nullptr);
    return EndOutput(anyFailed ? ExitFailed : ExitOk);
}
