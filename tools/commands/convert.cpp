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
        "       cals convert --to FORMAT -r -o DIR [OPTIONS] DIRECTORY...",
        "Converts between " + ListTitles(Role::Read, " and ") + " files.  Formats come from the\n"
        "file extensions (" + ListExtensions() + ")\n"
        "or from --to.  '-' reads standard input or writes standard output.\n"
        "Group 4 data move unchanged wherever both sides hold them (CALS to\n"
        "TIFF and CALS, Group 4 TIFF to CALS).\n\n"
        "With several inputs, -r or --files-from, -o names a directory: each\n"
        "input's path below its operand is kept below it (archive/dwg01/a.cal\n"
        "becomes DIR/dwg01/a.png), the folders made as needed.",
        {
            TextOption("-t,--to", "FORMAT", "output format: " + ListNames(Role::Written)),
            NumberOption("--dpi", "N", "density to write, in pels per inch", 1, CalsMaxDensity,
                         "a density from 1 to " + std::to_string(CalsMaxDensity)),
            NumberOption("--threshold", "N", "grey or colour input: values below N become black", 0, 256,
                         "a grey level from 0 to 256"),
            NumberOption("--page", "N", "page of a multi-page TIFF (default 1)", 1, 65535, "a page number from 1"),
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

ConvertOptions ConvertOptionsOf(const ParsedOptions &args)
{
    ConvertOptions options;
    options.dpi = static_cast<uint32_t>(args.number("dpi", 0));
    options.threshold = static_cast<int>(args.number("threshold", -1));
    options.page = static_cast<uint16_t>(args.number("page", 1) - 1);
    options.force = args.has("force");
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
    const FormatRow *format = nullptr;
    if (args.has("to") && (format = FormatByName(args.text("to"))) == nullptr)
        return UsageError("convert", "unknown format '" + args.text("to") + "' (" + ListNames(Role::Written) + ")");
    if (format != nullptr && format->openWriter == nullptr)
        return UsageError("convert", std::string(format->title) + " is read, not written");
    const std::string driver = DriverPathOf(args, driverPath);
    const std::vector<std::string> &operands = args.operands();
    const bool skipExisting = args.has("skip-existing");
    if (skipExisting && options.force)
        return UsageError("convert", "--skip-existing and --force contradict each other");
    Shard shard;
    if (args.has("shard") && !ParseShard(args.text("shard"), &shard))
        return UsageError("convert", "--shard takes K/N with 0 <= K < N, not '" + args.text("shard") + "'");
    const std::string report = args.text("report");

    // -o names a directory for a batch; for one input it names the output
    // file, unless a directory of that name is there already.
    const bool batch = args.has("recursive") || args.has("files-from") || operands.size() != 1;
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
    if (inName == "-" && isatty(STDIN_FILENO))
        return UsageError("convert", "standard input is a terminal, not an image");
    if (outName == "-" && isatty(STDOUT_FILENO))
        return UsageError("convert", "standard output is a terminal: name an output file or redirect it");
    DriverModule module;
    if (!LoadDriver(driver, &module))
        return ExitFailed;
    return RunSingle(module, inName, outName, *format, options, skipExisting, report) ? ExitOk : ExitFailed;
}
