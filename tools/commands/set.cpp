// `cals set`: edits CALS headers in place.  Each file's page is read
// through the driver, its tags changed as asked, and a new file written
// through the driver with the same data bytes; the new file replaces the
// old one whole (files/outputfile.h), keeping its mode.

#include <string>
#include <vector>

#include "calsio/calsreader.h"
#include "calsio/calswriter.h"
#include "calsio/pagefacts.h"
#include "calsio/recordfit.h"
#include "cli/optiontable.h"
#include "commands/command.h"
#include "console/console.h"
#include "files/outputfile.h"
#include "formats/formattable.h"
#include "qelerror.h"

namespace {

const std::vector<OptionRow> &SetOptions()
{
    static const std::vector<OptionRow> rows = [] {
        std::vector<OptionRow> options;
        for (const CalsRecord &row : CalsRecords) {
            if (row.kind == CalsValueKind::Text)
                options.push_back(TextOption("--" + std::string(row.keyword), "TEXT",
                                             "the " + std::string(row.keyword) + " record (empty: NONE)"));
        }
        options.push_back(NumberOption("--dpi", "N", "the density, in pels per inch", 1, CalsMaxDensity,
                                       "a density from 1 to " + std::to_string(CalsMaxDensity)));
        options.push_back(NumberOption("--orientation", "N", "the orientation, as TIFF numbers it (1-8)", 1, 8,
                                       "a TIFF orientation from 1 to 8"));
        options.push_back(DriverOption());
        options.push_back(HelpOption());
        return options;
    }();
    return rows;
}

const CommandSyntax &SetSyntax()
{
    static const CommandSyntax syntax{
        "set",
        "Usage: cals set [OPTIONS] FILE...",
        "Rewrites the header of each CALS file with the records given, through\n"
        "the driver; the Group 4 data are kept byte for byte and the other\n"
        "records as they were read.  Each file is replaced whole, keeping its\n"
        "mode.  A text must be printable ASCII and fit its record (118\n"
        "characters for srcdocid, dstdocid and txtfilid, 121 for figid and\n"
        "notes, 120 for srcgph and doccls); any other is refused.  Records the\n"
        "file holds with control characters are made fit, with a warning.",
        SetOptions(),
        "Exit status: 0 every file rewritten, 1 a file failed, 2 bad usage.",
    };
    return syntax;
}

// The facts a file is rewritten with.
void Apply(const ParsedOptions &args, PageFacts *facts)
{
    for (const CalsRecord &row : CalsRecords) {
        const std::string name(row.keyword);
        if (row.kind == CalsValueKind::Text && args.has(name))
            facts->SetText(row.keyword, args.text(name));
    }
    if (args.has("dpi")) {
        facts->dpi = static_cast<uint32_t>(args.number("dpi"));
        facts->dpiY = 0;
    }
    if (args.has("orientation"))
        facts->orientation = static_cast<int32_t>(args.number("orientation"));
}

bool SetFile(const DriverModule &driver, const ParsedOptions &args, const std::string &name, Failure *failure)
{
    if (name == "-" || IsUrl(name)) {
        *failure = {name, "only a local file can be rewritten in place", 0};
        return false;
    }
    InputFile input;
    if (!OpenInput(name, &input, failure) || !RequireCals(input, failure))
        return false;
    CalsReader reader(driver);
    if (!reader.Open(input, failure))
        return false;
    PageFacts facts = reader.facts();
    // A record the file holds with a control character or a byte past
    // ASCII is made fit, with a warning, so that the others can still be
    // rewritten; texts given here are refused instead when they do not fit.
    std::vector<std::string> fitted;
    FitRecordTexts(&facts, &fitted);
    Apply(args, &facts);

    files::OutputFile out;
    std::string error;
    if (!out.Begin(name, {true, true, true}, &error)) {
        *failure = {name, error, 0};
        return false;
    }
    CalsWriter writer(driver);
    if (!writer.Create(out.fdPath(), name, facts, failure))
        return false;
    std::vector<uint8_t> chunk(1 << 20);
    bool first = true;
    for (;;) {
        const int64_t got = reader.Read(chunk.data(), chunk.size(), failure);
        if (got < 0)
            return false;
        if (got == 0 && !first)
            break;
        // The first write writes the header: the driver refuses there what
        // the header cannot hold.
        if (!writer.Write(chunk.data(), static_cast<std::size_t>(got), failure)) {
            if (first && failure->code == QelErrBadParameter)
                failure->what = "the driver refused the header (a text with a byte outside printable ASCII, or "
                                "longer than its record holds): " + std::string(DescribeCode(failure->code));
            return false;
        }
        first = false;
        if (got == 0)
            break;
    }
    if (!writer.Finish(failure))
        return false;
    if (!out.Commit(&error)) {
        *failure = {name, error, 0};
        return false;
    }
    for (const std::string &note : fitted)
        ReportFailure({name, note, 0});
    return true;
}

} // namespace

int RunSet(const std::string &driverPath, int argc, char **argv)
{
    ParsedOptions args;
    int status = ExitOk;
    if (!ParseCommandLine(SetSyntax(), argc, argv, &args, &status))
        return status;
    const std::vector<std::string> &operands = args.operands();
    if (operands.empty())
        return UsageError("set", "no files named");
    bool anything = false;
    for (const OptionRow &row : SetOptions()) {
        const std::string name = row.names.substr(row.names.rfind("--") + 2);
        anything |= name != "driver" && name != "help" && args.has(name);
    }
    if (!anything)
        return UsageError("set", "nothing to set: give a record, --dpi or --orientation");
    DriverModule driver;
    if (!LoadDriver(DriverPathOf(args, driverPath), &driver))
        return ExitFailed;
    bool anyFailed = false;
    for (const std::string &name : operands) {
        Failure failure;
        if (!SetFile(driver, args, name, &failure)) {
            anyFailed = true;
            if (failure.file.empty())
                failure.file = name;
            ReportFailure(failure);
        }
    }
    return anyFailed ? ExitFailed : ExitOk;
}
