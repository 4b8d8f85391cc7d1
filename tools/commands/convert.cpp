// `cals convert`: one input into one output, or many (named, listed, or
// whole trees) into a directory that mirrors them.

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "calsio/pagefacts.h"
#include "cli/optiontable.h"
#include "commands/command.h"
#include "console/console.h"
#include "engine/batchrun.h"
#include "engine/convertfile.h"
#include "engine/joinfiles.h"
#include "engine/splitpages.h"
#include "files/outputfile.h"
#include "formats/formattable.h"
#include "walk.h"

namespace {

const CommandSyntax &ConvertSyntax()
{
    static const CommandSyntax syntax{
        "convert",
        "Usage: cals convert [OPTIONS] INPUT OUTPUT\n"
        "       cals convert [OPTIONS] INPUT -o OUTPUT\n"
        "       cals convert --to FORMAT -o DIR [OPTIONS] INPUT...\n"
        "       cals convert --to FORMAT -r -o DIR [OPTIONS] DIRECTORY...\n"
        "       cals convert --join OUTPUT [OPTIONS] INPUT...",
        "Converts between " + ListTitles(Role::Read, " and ") + " files.  Formats come from the\n"
        "file extensions (" + ListExtensions() + ")\n"
        "or from --to.  '-' reads standard input or writes standard output.\n"
        "Group 4 data move unchanged wherever both sides hold them (CALS,\n"
        "Group 4 TIFF and PDF pages of one Group 4 image, into each other).\n\n"
        "With several inputs, -r or --files-from, -o names a directory: each\n"
        "input's path below its operand is kept below it (archive/dwg01/a.cal\n"
        "becomes DIR/dwg01/a.png), the folders made as needed.",
        {
            TextOption("-t,--to", "FORMAT", "output format: " + ListNames(Role::Written)),
            NumberOption("--dpi", "N", "density to write, in pels per inch", 1, CalsMaxDensity,
                         "a density from 1 to " + std::to_string(CalsMaxDensity)),
            NumberOption("--threshold", "N", "grey or colour input: values below N become black", 0, 256,
                         "a grey level from 0 to 256"),
            FlagOption("--drop-annotations", "PDF: convert a page's image without its annotations (redlines, stamps)"),
            TextOption("--page", "N|all", "page of a multi-page TIFF or PDF (default 1); all: NAME-0001.EXT, ..."),
            TextOption("--join", "OUTPUT", "one multi-page TIFF or PDF of every INPUT, in order"),
            NumberOption("--fit", "PIXELS", "a grey PNG preview whose longer side is PIXELS", 1, 1000000,
                         "a size from 1 to 1000000 pixels"),
            TextOption("--orientation", "upright|keep",
                       "PNG, PBM: the sheet upright (default) or as stored"),
            MaxPelsOption(),
            FlagOption("-f,--force", "replace existing outputs"),
            TextOption("-o,--output", "PATH", "the output file; the output directory for many inputs"),
            TextOption("--output-dir", "DIR", "convert every input into DIR, even a single one"),
            RecursiveOption(),
            FilesFromOption(),
            NullOption(),
            FlagOption("--skip-existing", "leave outputs that exist (resuming a run)"),
            TextOption("--report", "FILE", "JSON Lines, one object per input, as each finishes"),
            TextOption("--shard", "K/N", "only the inputs whose path hashes to K of N (0 <= K < N)"),
            JobsOption("conversions at once into a directory (default: one per core)"),
            QuietOption("no progress bar or summary, only failures"),
            DriverOption(),
            HelpOption(),
        },
        "Outputs are written to a temporary file and renamed into place when\n"
        "complete.  Exit status: 0 all converted (or skipped), 1 a file failed,\n"
        "2 bad usage.",
    };
    return syntax;
}

bool IsDirectory(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// --page: a number from 1, or all.  False when it is neither.
bool PageOf(const ParsedOptions &args, ConvertOptions *options)
{
    if (!args.has("page"))
        return true;
    const std::string text = args.text("page");
    if (text == "all") {
        options->allPages = true;
        return true;
    }
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long page = std::stol(text);
    if (page < 1 || page > 65535)
        return false;
    options->page = static_cast<uint16_t>(page - 1);
    return true;
}

ConvertOptions ConvertOptionsOf(const ParsedOptions &args)
{
    ConvertOptions options;
    options.dpi = static_cast<uint32_t>(args.number("dpi", 0));
    options.threshold = static_cast<int>(args.number("threshold", -1));
    options.fit = static_cast<uint32_t>(args.number("fit", 0));
    options.force = args.has("force");
    options.keepOrientation = args.text("orientation") == "keep";
    options.maxPels = MaxPelsOf(args);
    options.dropAnnotations = args.has("drop-annotations");
    return options;
}

// --join OUTPUT INPUT...: the document's format from --to or OUTPUT's
// extension, one that holds pages.
int RunJoin(const ParsedOptions &args, const FormatRow *format, const ConvertOptions &options,
            const std::string &driver)
{
    const std::string &output = args.text("join");
    if (args.has("output") || args.has("fit"))
        return UsageError("convert", std::string("--join makes one document; it does not go with ") +
                                         (args.has("output") ? "-o" : "--fit"));
    if (format == nullptr && (format = FormatByExtension(output)) == nullptr)
        return UsageError("convert", "cannot tell the format of '" + output + "': use --to tif or --to pdf");
    if ((format->carries & CarriesPages) == 0 || format->openWriter == nullptr || (format->takes & TakesG4) == 0)
        return UsageError("convert", std::string("--join makes a multi-page TIFF or PDF, not ") + format->title);
    if (args.operands().empty() && !args.has("files-from"))
        return UsageError("convert", "--join needs the INPUT files to join");
    // The inputs in order: as named, or the walk's order with -r, or the list's.
    std::vector<std::string> inputs;
    bool problems = false;
    int status = ExitOk;
    if (!ListInputs(args, "convert", &inputs, &problems, &status))
        return status;
    if (problems)
        return ExitFailed;
    if (inputs.empty())
        return UsageError("convert", "--join needs the INPUT files to join");
    if (output == "-" && isatty(STDOUT_FILENO))
        return UsageError("convert", "standard output is a terminal: name an output file or redirect it");
    DriverModule module;
    if (!LoadDriver(driver, &module))
        return ExitFailed;
    // What an interrupted run left of this very output goes first.
    files::OutputFile::RemoveStale(output);
    JoinPlan plan;
    plan.inputs = std::move(inputs);
    plan.output = output;
    plan.format = format;
    plan.options = options;
    Failure failure;
    if (!JoinFiles(module, plan, &failure)) {
        ReportFailure(failure);
        return ExitFailed;
    }
    return ExitOk;
}

} // namespace

int RunConvert(const std::string &driverPath, int argc, char **argv)
{
    ParsedOptions args;
    int status = ExitOk;
    if (!ParseCommandLine(ConvertSyntax(), argc, argv, &args, &status))
        return status;
    ConvertOptions options = ConvertOptionsOf(args);
    if (!PageOf(args, &options))
        return UsageError("convert", "--page takes a page number from 1 to 65535, or all");
    if (args.has("orientation") && args.text("orientation") != "keep" && args.text("orientation") != "upright")
        return UsageError("convert", "--orientation takes upright or keep");
    const FormatRow *format = nullptr;
    if (args.has("to") && (format = FormatByName(args.text("to"))) == nullptr)
        return UsageError("convert", "unknown format '" + args.text("to") + "' (" + ListNames(Role::Written) + ")");
    if (format != nullptr && format->openWriter == nullptr)
        return UsageError("convert", std::string(format->title) + " is read, not written");
    const std::string driver = DriverPathOf(args, driverPath);
    const std::vector<std::string> &operands = args.operands();
    if (args.has("join"))
        return RunJoin(args, format, options, driver);
    if (options.fit != 0 && format != nullptr && format->id != Format::Png)
        return UsageError("convert", std::string("--fit writes PNG previews, not ") + format->title);
    const bool skipExisting = args.has("skip-existing");
    if (skipExisting && options.force)
        return UsageError("convert", "--skip-existing and --force contradict each other");
    Shard shard;
    if (args.has("shard") && !ParseShard(args.text("shard"), &shard))
        return UsageError("convert", "--shard takes K/N with 0 <= K < N, not '" + args.text("shard") + "'");
    const std::string report = args.text("report");

    // -o names a directory where there are several outputs (several
    // inputs, a tree, a list, every page); for one input's one output it
    // names the file, unless a directory of that name is there already.
    const bool batch = args.has("recursive") || args.has("files-from") || operands.size() != 1 || options.allPages;
    if (args.has("output-dir") && args.has("output"))
        return UsageError("convert", "-o and --output-dir both name the output: give one");
    const bool toDir = args.has("output-dir") || (args.has("output") && (batch || IsDirectory(args.text("output"))));
    const std::string dir = args.has("output-dir") ? args.text("output-dir") : args.text("output");

    if (toDir) {
        if (format == nullptr)
            return UsageError("convert", "converting into a directory needs --to FORMAT");
        int walkStatus = ExitOk;
        auto inputs = OpenInputs(args, "convert", IsReadableName, &walkStatus);
        if (!inputs)
            return walkStatus;
        BatchPlan plan;
        plan.inputs = inputs.get();
        plan.dir = dir;
        plan.format = format;
        plan.options = options;
        plan.quiet = args.has("quiet");
        plan.jobs = static_cast<int>(args.number("jobs", 0));
        plan.skipExisting = skipExisting;
        plan.shard = shard;
        plan.report = report;
        DriverModule module;
        if (!LoadDriver(driver, &module))
            return ExitFailed;
        return RunBatch(module, plan) ? ExitOk : ExitFailed;
    }
    if (args.has("recursive") || args.has("files-from"))
        return UsageError("convert", "-r and --files-from convert into a directory: give -o DIR");
    if (args.has("null"))
        return UsageError("convert", "-0 says how the --files-from list is separated: give --files-from FILE");
    if (args.has("shard"))
        return UsageError("convert", "--shard splits a batch: give -o DIR");

    std::vector<std::string> names = operands;
    if (args.has("output"))
        names.push_back(args.text("output"));
    if (names.size() != 2)
        return UsageError("convert", names.size() < 2 ? "needs an INPUT and an OUTPUT"
                                                      : "takes one INPUT and one OUTPUT (use -o DIR for many)");
    const std::string &inName = names[0];
    const std::string &outName = names[1];
    if (format == nullptr && (format = FormatByExtension(outName)) == nullptr)
        return UsageError("convert", "cannot tell the output format of '" + outName + "': use --to " +
                                         ListNames(Role::Written, "|"));
    if (format->openWriter == nullptr)
        return UsageError("convert", std::string(format->title) + " is read, not written");
    if (options.fit != 0 && format->id != Format::Png)
        return UsageError("convert", std::string("--fit writes PNG previews, not ") + format->title);
    if (inName == "-" && isatty(STDIN_FILENO))
        return UsageError("convert", "standard input is a terminal, not an image");
    if (outName == "-" && isatty(STDOUT_FILENO))
        return UsageError("convert", "standard output is a terminal: name an output file or redirect it");
    DriverModule module;
    if (!LoadDriver(driver, &module))
        return ExitFailed;
    return RunSingle(module, inName, outName, *format, options, skipExisting, report) ? ExitOk : ExitFailed;
}
