// `cals convert`: one input into one output, or many into a directory.

#include <string>
#include <unistd.h>
#include <vector>

#include "calsio/pagefacts.h"
#include "cli/optiontable.h"
#include "commands/command.h"
#include "console/console.h"
#include "engine/batchrun.h"
#include "engine/convertfile.h"
#include "files/outputfile.h"
#include "formats/formattable.h"

namespace {

const CommandSyntax &ConvertSyntax()
{
    static const CommandSyntax syntax{
        "convert",
        "Usage: cals convert [OPTIONS] INPUT OUTPUT\n"
        "       cals convert --to FORMAT -o DIR [OPTIONS] INPUT...",
        "Converts between " + ListTitles(Role::Read, " and ") + " files.  Formats come from the\n"
        "file extensions (" + ListExtensions() + ")\n"
        "or from --to.  '-' reads standard input or writes standard output.\n"
        "Group 4 data move unchanged wherever both sides hold them (CALS to\n"
        "TIFF and CALS, Group 4 TIFF to CALS).",
        {
            TextOption("-t,--to", "FORMAT", "output format: " + ListNames(Role::Written)),
            NumberOption("--dpi", "N", "density to write, in pels per inch", 1, CalsMaxDensity,
                         "a density from 1 to " + std::to_string(CalsMaxDensity)),
            NumberOption("--threshold", "N", "grey or colour input: values below N become black", 0, 256,
                         "a grey level from 0 to 256"),
            NumberOption("--page", "N", "page of a multi-page TIFF (default 1)", 1, 65535, "a page number from 1"),
            TextOption("--orientation", "upright|keep",
                       "PNG, PBM: the sheet upright (default) or as stored"),
            MaxPelsOption(),
            FlagOption("-f,--force", "replace existing outputs"),
            TextOption("-o,--output", "DIR", "convert every INPUT into DIR"),
            JobsOption("conversions at once with -o (default: one per core)"),
            QuietOption("no progress bar or summary, only failures"),
            DriverOption(),
            HelpOption(),
        },
        "Outputs are written to a temporary file and renamed into place when\n"
        "complete.  Exit status: 0 all converted, 1 a file failed, 2 bad usage.",
    };
    return syntax;
}

ConvertOptions ConvertOptionsOf(const ParsedOptions &args)
{
    ConvertOptions options;
    options.dpi = static_cast<uint32_t>(args.number("dpi", 0));
    options.threshold = static_cast<int>(args.number("threshold", -1));
    options.page = static_cast<uint16_t>(args.number("page", 1) - 1);
    options.force = args.has("force");
    options.keepOrientation = args.text("orientation") == "keep";
    options.maxPels = MaxPelsOf(args);
    return options;
}

} // namespace

int RunConvert(const std::string &driverPath, int argc, char **argv)
{
    ParsedOptions args;
    int status = ExitOk;
    if (!ParseCommandLine(ConvertSyntax(), argc, argv, &args, &status))
        return status;
    const ConvertOptions options = ConvertOptionsOf(args);
    if (args.has("orientation") && args.text("orientation") != "keep" && args.text("orientation") != "upright")
        return UsageError("convert", "--orientation takes upright or keep");
    const FormatRow *format = nullptr;
    if (args.has("to") && (format = FormatByName(args.text("to"))) == nullptr)
        return UsageError("convert", "unknown format '" + args.text("to") + "' (" + ListNames(Role::Written) + ")");
    if (format != nullptr && format->openWriter == nullptr)
        return UsageError("convert", std::string(format->title) + " is read, not written");
    const std::string driver = DriverPathOf(args, driverPath);
    const std::vector<std::string> &operands = args.operands();

    if (args.has("output")) {
        BatchPlan plan;
        plan.dir = args.text("output");
        plan.inputs = operands;
        plan.format = format;
        plan.options = options;
        plan.quiet = args.has("quiet");
        plan.jobs = static_cast<int>(args.number("jobs", 0));
        if (format == nullptr)
            return UsageError("convert", "converting into a directory needs --to FORMAT");
        if (plan.inputs.empty())
            return UsageError("convert", "no input files");
        DriverModule module;
        if (!LoadDriver(driver, &module))
            return ExitFailed;
        return RunBatch(module, plan) ? ExitOk : ExitFailed;
    }

    if (operands.size() != 2)
        return UsageError("convert", operands.size() < 2 ? "needs an INPUT and an OUTPUT"
                                                         : "takes one INPUT and one OUTPUT (use -o DIR for many)");
    const std::string &inName = operands[0];
    const std::string &outName = operands[1];
    if (format == nullptr && (format = FormatByExtension(outName)) == nullptr)
        return UsageError("convert", "cannot tell the output format of '" + outName + "': use --to " +
                                         ListNames(Role::Written, "|"));
    if (format->openWriter == nullptr)
        return UsageError("convert", std::string(format->title) + " is read, not written");
    if (inName == "-" && isatty(STDIN_FILENO))
        return UsageError("convert", "standard input is a terminal, not an image");
    if (outName == "-" && isatty(STDOUT_FILENO))
        return UsageError("convert", "standard output is a terminal: name an output file or redirect it");
    DriverModule module;
    if (!LoadDriver(driver, &module))
        return ExitFailed;
    // What an interrupted run left of this very output goes first.
    files::OutputFile::RemoveStale(outName);
    InputFile input;
    Failure failure;
    if (!OpenInput(inName, &input, &failure) || !ConvertOne(module, input, outName, *format, options, &failure)) {
        ReportFailure(failure);
        return ExitFailed;
    }
    return ExitOk;
}
