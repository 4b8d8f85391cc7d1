// `cals check`: a validator to run over an archive.  Each file's header is
// read through the driver and every row of its image decoded; what the
// driver refuses or the data do not bear out is an error, what the driver
// reads but the format does not allow is a warning (calsio/headerlint.h).

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "calsio/calsreader.h"
#include "calsio/headerlint.h"
#include "calsio/orientationtext.h"
#include "commands/options.h"
#include "commands/command.h"
#include "console/console.h"
#include "console/escape.h"
#include "console/jsonline.h"
#include "engine/workerpool.h"
#include "formats/formattable.h"
#include "codecs/g4scan.h"
#include "raster/raster.h"
#include "walk.h"
#include "qelerror.h"

namespace {

// Checks the listed files on parallel workers and prints a verdict for each in the order named.
// RunCheck parses the options, lists the inputs, loads one driver and starts a task per file; the
// task has CheckFile fill a CheckResult, then takes a lock and moves it into that file's slot.
// Whichever task fills the first unprinted slot also prints the finished ones behind it, through
// PrintText or PrintJson. The findings carry the outcome throughout: their severities decide the
// status word and the ok, warning and failed counts.
const CommandSyntax &CheckSyntax()
{
    static const CommandSyntax syntax{
        "check",
        "Usage: cals check [OPTIONS] FILE...",
        "Reads each CALS file's header and decodes every row of its image.\n"
        "Errors: not a CALS file, a raster type other than 1, pel counts the\n"
        "driver refuses, data ending before the last row or not decoding to it.\n"
        "Warnings, for what is read but is not as MIL-R-28002 writes it:\n"
        "keywords not in lower case, no space after the colon, NUL or line-end\n"
        "padding, numbers without their leading zeros, a density other than\n"
        "200, 240, 300, 400, 600 or 1200, an rorient none of the eight\n"
        "orientations, a missing or misplaced record, bytes after the image.",
        {
            Option(OptionId::Strict),
            Option(OptionId::Json),
            Option(OptionId::Jobs, "files checked at once (default: one per core)"),
            Option(OptionId::MaxPels),
            Option(OptionId::HeaderOnly),
            Option(OptionId::Quiet, "report errors only"),
            Option(OptionId::Recursive),
            Option(OptionId::FilesFrom),
            Option(OptionId::Null),
            Option(OptionId::Driver),
            Option(OptionId::Help),
        },
        "A summary line closes the run on standard error.  Exit status: 0 no\n"
        "file has errors, 1 a file has, 2 bad usage.",
    };
    return syntax;
}

// What became of one file.
struct CheckResult {
    // Read and set only under RunCheck's lock; it tells the printing loop that this slot is
    // filled.
    bool done = false;
    std::string label;
    std::vector<Finding> findings;
    // One code for the whole file, not one per finding: CheckFile stops at its first AddError, so
    // there is at most one to keep.
    int32_t resultCode = 0; // the driver's code behind an error, 0 for none
    bool read = false;      // the header was read: the facts below hold
    PageFacts facts;
    // Negative when the size is not known; PrintJson then writes null and Facts leaves the size
    // out.
    int64_t dataBytes = -1;

    // Scans the findings as they are now, so the answer changes once strict has raised them and is
    // false for everything after they are cleared.
    bool Has(Severity severity) const
    {
        for (const Finding &f : findings) {
            if (f.severity == severity)
                return true;
        }
        return false;
    }
};

// Returns nothing so that CheckFile can record an error and leave in one return statement.
void AddError(CheckResult *result, const std::string &code, const Failure &failure)
{
    result->findings.push_back({Severity::Error, "", failure.what, code});
    result->resultCode = failure.code;
}

// The name of a decoding failure.
std::string DataCode(const std::string &error)
{
    return DecodeFailureName(error);
}

// Goes from cheap to costly: open the file, recognise it, read the header, lint it, then decode.
// The first error ends the check, while warnings found earlier stay in the result beside it. It
// touches only its own result and takes the driver by const reference, with a reader of its own,
// because RunCheck runs several of these at once.
void CheckFile(const DriverModule &driver, const files::FoundInput &name, uint64_t maxPels, bool headerOnly,
               CheckResult *result)
{
    // Set before opening, so that a file that cannot be opened still has a name in its report.
    result->label = name.path;
    InputFile input;
    Failure failure;
    if (!OpenListedInput(name, &input, &failure))
        return AddError(result, failure.name.empty() ? "open" : failure.name, failure);
    result->label = input.label;
    if (!RequireCals(input, &failure))
        return AddError(result, "not-cals", failure);
    CalsReader reader(driver);
    // The driver's code picks the name: a bad format is reported as not-cals, anything else as
    // open. OpenPage below likewise splits a short read from other header faults.
    if (!reader.OpenDocument(input, &failure))
        return AddError(result, failure.code == QelErrBadFormat ? "not-cals" : "open", failure);
    if (!reader.OpenPage(&failure))
        return AddError(result, failure.code == QelErrShortRead ? "header-short" : "header", failure);
    std::string header;
    if (!reader.ReadHeader(&header, &failure))
        return AddError(result, "header-short", failure);
    // From here on an error is reported together with the page facts, as with an empty image:
    // PrintJson still writes its width and length.
    result->read = true;
    result->facts = reader.facts();
    result->dataBytes = reader.DataBytes();
    // This assignment replaces the whole list. Nothing is lost, since every earlier error has
    // already returned; findings from later steps must be appended after it.
    result->findings = LintHeader(header, result->facts);
    if (reader.width() == 0 || reader.length() == 0) {
        return AddError(result, "pel-counts",
                        {input.label,
                         "the pel counts give an empty image (" + std::to_string(reader.width()) + " x " +
                             std::to_string(reader.length()) + ")",
                         0});
    }

    // Comes before the pel limit, so a sheet larger than --max-pels is not refused when only
    // headers are audited. Only a size of exactly 0 is an error here; a negative, unknown size
    // passes.
    if (headerOnly) { // an audit of headers: the data are only seen to be there
        if (reader.DataBytes() == 0)
            AddError(result, "data-short", {input.label, "there is no compressed data after the header", 0});
        return;
    }
    // Widened before multiplying: 70000 x 70000 is 4,900,000,000, which does not fit in 32 bits. A
    // limit of 0 means no limit.
    const uint64_t pels = uint64_t{reader.width()} * reader.length();
    if (maxPels != 0 && pels > maxPels) {
        return AddError(result, "too-many-pels",
                        {input.label,
                         "the sheet has " + std::to_string(pels) + " pels, more than --max-pels allows (" +
                             std::to_string(maxPels) + "); its data were not decoded",
                         0});
    }

    Failure readFailure;
    bool readFailed = false;
    // Hands the decoder its bytes from the driver and notes a failed read on the side, because the
    // scan's own result does not tell a read failure from bad data.
    raster::ByteReader pull = [&](void *buffer, std::size_t count) -> int64_t {
        const int64_t got = reader.Read(buffer, count, &readFailure);
        readFailed = got < 0;
        return got;
    };
    const raster::Info info{reader.width(), reader.length(), static_cast<double>(reader.facts().dpi)};
    // Every row decoded, no pel kept.
    raster::G4Scan scan;
    if (!raster::ScanG4(info, pull, &scan)) {
        // Asked first: when the driver could not deliver the bytes, its failure is the cause and
        // the scan's error only follows from it.
        if (readFailed)
            return AddError(result, "read", readFailure);
        return AddError(result, DataCode(scan.error), {input.label, scan.error, 0});
    }
    // Row 0 stands for no such run, so the warning is skipped then. This and the next finding are
    // added only when every row decoded.
    if (const uint32_t row = scan.firstZeroLengthRun)
        result->findings.push_back({Severity::Warning, "",
                                    "zero-length runs from row " + std::to_string(row) +
                                        ", which decoders read differently (PDF viewers among them)",
                                    "zero-length-run"});
    if (scan.trailingData)
        result->findings.push_back({Severity::Warning, "",
                                    "bytes follow the end of the image (row " + std::to_string(info.length) + ")",
                                    "bytes-after-image"});
}

// The worst severity names the file: one error outweighs any number of warnings.
std::string Status(const CheckResult &result)
{
    return result.Has(Severity::Error) ? "error" : result.Has(Severity::Warning) ? "warning" : "ok";
}

// "(120 x 90 pels, 200 dpi, rorient 000,270, 3021 bytes of data)"
std::string Facts(const CheckResult &result)
{
    const PageFacts &f = result.facts;
    std::string text = "(" + std::to_string(f.width) + " x " + std::to_string(f.length) + " pels, " +
                       std::to_string(f.dpi) + " dpi, rorient " + DescribeOrientation(f.orientation).record;
    if (result.dataBytes >= 0)
        text += ", " + std::to_string(result.dataBytes) + " bytes of data";
    return text + ")";
}

// Errors go to standard error, warnings and the ok line to standard output. A file with an error
// gets no ok line, though its warnings are still printed unless quiet is set.
void PrintText(const CheckResult &result, bool quiet)
{
    const std::string file = Escaped(result.label);
    for (const Finding &f : result.findings) {
        if (f.severity == Severity::Error) {
            // Pushes out the buffered lines of earlier files first, so that the order holds when
            // both streams end in the same terminal or log.
            std::fflush(stdout);
            // The driver's code where there is one, else the finding's name.
            Failure failure{result.label, f.message,
                            f.code == "open" || f.code == "not-cals" || f.code == "header" ||
                                    f.code == "header-short" || f.code == "read"
                                ? result.resultCode
                                : 0,
                            f.code};
            ReportFailure(failure);
        } else if (!quiet) {
            std::printf("%s: warning: %s [%s]\n", file.c_str(), Escaped(f.message).c_str(), f.code.c_str());
        }
    }
    if (quiet || result.Has(Severity::Error))
        return;
    // No error is left at this point, so the whole list is counted as warnings.
    std::size_t warnings = result.findings.size();
    if (warnings == 0)
        std::printf("%s: ok %s\n", file.c_str(), Facts(result).c_str());
    else
        std::printf("%s: ok with %zu warning%s %s\n", file.c_str(), warnings, warnings == 1 ? "" : "s",
                    Facts(result).c_str());
}

void PrintJson(const CheckResult &result)
{
    nlohmann::json findings = nlohmann::json::array();
    for (const Finding &f : result.findings) {
        nlohmann::json finding = {
            {"severity", SeverityName(f.severity)},
            {"record", f.record.empty() ? nlohmann::json(nullptr) : nlohmann::json(f.record)},
            {"message", JsonText(f.message)},
            {"code", f.code},
        };
        if (f.severity == Severity::Error && result.resultCode != 0)
            finding["result"] = result.resultCode;
        findings.push_back(std::move(finding));
    }
    nlohmann::json line = {
        {"file", JsonText(result.label)},
        {"status", Status(result)},
        {"findings", std::move(findings)},
    };
    // Left out for a file whose header was never read: its line has only file, status and
    // findings, rather than zeros that look like facts.
    if (result.read) {
        const PageFacts &f = result.facts;
        const OrientationFacts o = DescribeOrientation(f.orientation);
        line["width"] = f.width;
        line["length"] = f.length;
        line["dpi"] = f.dpi;
        line["orientation"] = TiffNumber(o.orientation);
        line["rorient"] = o.record;
        line["data_bytes"] = result.dataBytes >= 0 ? nlohmann::json(result.dataBytes) : nlohmann::json(nullptr);
    }
    std::printf("%s\n", JsonLine(line).c_str());
}

std::string Count(std::size_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

int RunCheck(const std::string &driverPath, int argc, char **argv)
{
    ParsedOptions args;
    int status = ExitOk;
    if (!ParseCommandLine(CheckSyntax(), argc, argv, &args, &status))
        return status;
    std::vector<files::FoundInput> operands;
    bool walkFailed = false;
    if (!ListInputs(args, "check", &operands, &walkFailed, &status))
        return status;
    const long jobs = args.number(OptionId::Jobs, DefaultJobs());
    DriverModule driver;
    // Loaded once, before any worker starts, and shared by all of them.
    if (!LoadDriver(DriverPathOf(args, driverPath), &driver))
        return ExitFailed;
    const bool quiet = args.has(OptionId::Quiet);
    const bool strict = args.has(OptionId::Strict);
    const bool json = args.has(OptionId::Json);
    const uint64_t maxPels = MaxPelsOf(args);
    const bool headerOnly = args.has(OptionId::HeaderOnly);

    // Reports come out in the order the files were named, each as soon as
    // it and every file before it are done.
    std::vector<CheckResult> results(operands.size());
    std::mutex lock;
    std::size_t printed = 0, ok = 0, warned = 0, failed = 0;
    auto task = [&](std::size_t i) {
        CheckResult result;
        CheckFile(driver, operands[i], maxPels, headerOnly, &result);
        // Raised before anything looks at the severities, so the printed text, the counts and the
        // exit status all treat the former warnings as errors.
        if (strict) {
            for (Finding &f : result.findings)
                f.severity = Severity::Error;
        }
        // Worked out before the result is moved away; by the time it is returned, the slot's
        // findings may already be cleared.
        const bool sound = !result.Has(Severity::Error);
        // Taken only after CheckFile, so files decode side by side; the slots, the counters and
        // the printing are what it guards.
        std::lock_guard guard(lock);
        results[i] = std::move(result);
        // Must follow the move, which copies the local result's false over the flag.
        results[i].done = true;
        // With three files finishing in the order 2, 1, 0, the first two tasks print nothing as
        // slot 0 is not done; the task for file 0 then prints all three and leaves printed at 3.
        // The last task to finish always finds every slot filled, so no report is left over.
        for (; printed < results.size() && results[printed].done; ++printed) {
            CheckResult &next = results[printed];
            if (json)
                PrintJson(next);
            else
                PrintText(next, quiet);
            std::fflush(stdout);
            // Counted before the findings are cleared below; afterwards Has would find nothing and
            // the file would count as ok.
            if (next.Has(Severity::Error))
                ++failed;
            else if (next.Has(Severity::Warning))
                ++warned;
            else
                ++ok;
            next.findings.clear(); // printed: only the counts are kept
        }
        return sound;
    };
    RunParallel(results.size(), static_cast<int>(jobs), task, nullptr);
    // With quiet, the summary appears only if a file failed.
    if (!quiet || failed > 0)
        ReportLine(Count(results.size(), "file", "files") + ": " + std::to_string(ok) + " ok, " +
                   std::to_string(warned) + " with warnings, " + std::to_string(failed) + " failed");
    // A failed walk over the inputs fails the run even when every file that was checked is ok.
    // EndOutput can still turn success into failure if the reports did not reach standard output.
    return EndOutput(failed > 0 || walkFailed ? ExitFailed : ExitOk);
}
