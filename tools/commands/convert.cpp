// `cals convert`: one input into one output, or many (named, listed, or
// whole trees) into a directory that mirrors them.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "calsio/pagefacts.h"
#include "commands/options.h"
#include "commands/command.h"
#include "console/console.h"
#include "console/summary.h"
#include "engine/batchrun.h"
#include "engine/convertfile.h"
#include "engine/joineach.h"
#include "engine/joinfiles.h"
#include "engine/splitpages.h"
#include "files/outputfile.h"
#include "formats/formattable.h"
#include "walk.h"

namespace {

// Turns the `convert` command line into one of four runs: many inputs joined into one document,
// one document per folder, a batch into a directory, or one input into one output. RunConvert
// parses the line, builds a single ConvertOptions, checks option values, looks up the --to format
// and then branches. Each branch checks what only it can know, loads the driver and hands the work
// to the engine. The option checks come before the driver is loaded, so a bad command line is
// answered without it.
const CommandSyntax &ConvertSyntax()
{
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid. The lists of formats and extensions in the text come from the format table's
    // functions, not from words written here.
    static const CommandSyntax syntax{
        "convert",
        "Usage: cals convert [OPTIONS] INPUT OUTPUT\n"
        "       cals convert [OPTIONS] INPUT -o OUTPUT\n"
        "       cals convert --to FORMAT -o DIR [OPTIONS] INPUT...\n"
        "       cals convert --to FORMAT -r -o DIR [OPTIONS] DIRECTORY...\n"
        "       cals convert --join OUTPUT [OPTIONS] INPUT...\n"
        "       cals convert --join-each --to FORMAT -r -o DIR [OPTIONS] DIRECTORY...",
        "Converts between " + ListTitles(Role::Read, " and ") +
            " files.  Formats come from the\n"
            "file extensions (" +
            ListExtensions() +
            ")\n"
            "or from --to.  '-' reads standard input or writes standard output.\n"
            "Group 4 data move unchanged wherever both sides hold them (CALS,\n"
            "Group 4 TIFF and PDF pages of one Group 4 image, into each other),\n"
            "decoded in full beside the copy first: data that do not give every\n"
            "row fail the file (--no-verify copies them unchecked).\n"
            "PDFs are PDF/A-1b; --ocr makes them searchable, and --to alto or\n"
            "--to txt writes a sheet's words alone.\n\n"
            "With several inputs, -r or --files-from, -o names a directory: each\n"
            "input's path below its operand is kept below it (archive/dwg01/a.cal\n"
            "becomes DIR/dwg01/a.png), the folders made as needed.",
        {
            Option(OptionId::To),
            Option(OptionId::Dpi),
            Option(OptionId::Threshold),
            Option(OptionId::DropAnnotations),
            Option(OptionId::Page),
            Option(OptionId::Join),
            Option(OptionId::JoinEach),
            Option(OptionId::Fit),
            Option(OptionId::Orientation),
            Option(OptionId::Pdf),
            Option(OptionId::Title),
            Option(OptionId::Author),
            Option(OptionId::Subject),
            Option(OptionId::Keywords),
            Option(OptionId::Ocr),
            Option(OptionId::OcrLang),
            Option(OptionId::MaxPels),
            Option(OptionId::StrictRecords),
            Option(OptionId::NoVerify),
            Option(OptionId::Force),
            Option(OptionId::Output),
            Option(OptionId::OutputDir),
            Option(OptionId::Recursive),
            Option(OptionId::FilesFrom),
            Option(OptionId::Null),
            Option(OptionId::SkipExisting),
            Option(OptionId::Report),
            Option(OptionId::Shard),
            Option(OptionId::Jobs, "conversions at once into a directory (default: one per core)"),
            Option(OptionId::Quiet),
            Option(OptionId::Driver),
            Option(OptionId::Help),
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
    // stat follows symbolic links, so a link to a directory counts as one. A path that does not
    // exist gives false, which lets -o name a file still to be made.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// --page: a number from 1, or all.  False when it is neither.
bool PageOf(const ParsedOptions &args, ConvertOptions *options)
{
    if (!args.has(OptionId::Page))
        return true;
    const std::string text = args.text(OptionId::Page);
    if (text == "all") {
        options->allPages = true;
        return true;
    }
    // Any page a document can have: past 2^31 the PDF reader's numbers end.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // At most ten digits get this far, so stoull can neither throw nor overflow; the range is
    // tested on the wide value, before the narrowing. 4294967295 has ten digits and is turned away
    // by the next test.
    const unsigned long long page = std::stoull(text);
    if (page < 1 || page > 2147483647ull)
        return false;
    // Pages are counted from 0 inside the program: --page 1 stores 0, and the largest page
    // accepted, 2147483647, stores 2147483646.
    options->page = static_cast<uint32_t>(page - 1);
    return true;
}

// When the documents were made: now, or SOURCE_DATE_EPOCH where a build
// that must be reproducible sets it.
int64_t RunTime()
{
    const char *epoch = std::getenv("SOURCE_DATE_EPOCH");
    // strspn equals strlen only when every character is a digit, and twelve digits always fit, so
    // stoll cannot throw. A value with a sign, a space or a letter is passed over and the clock is
    // used.
    if (epoch != nullptr && *epoch != '\0' && std::strspn(epoch, "0123456789") == std::strlen(epoch) &&
        std::strlen(epoch) <= 12)
        return std::stoll(epoch);
    return static_cast<int64_t>(std::time(nullptr));
}

// The name of the folder that holds every input, for a joined document's
// title: "dwg01" for archive/dwg01/a.cal and archive/dwg01/b.cal.
std::string FolderOfInputs(const std::vector<files::FoundInput> &inputs)
{
    std::string common;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::error_code ignored;
        // Made absolute and normalised as text, so that a.cal and ./a.cal give the same folder and
        // a bare name gets the working directory. Symbolic links are not resolved.
        std::filesystem::path path = std::filesystem::absolute(inputs[i].path, ignored).lexically_normal();
        const std::string folder = path.parent_path().string();
        if (i == 0) {
            common = folder;
            continue;
        }
        // Counts the leading characters both folders share, which may end inside a name: /a/dwg01
        // and /a/dwg02 share the seven of /a/dwg0. The step after the loop then goes back to the
        // slash at 2 and leaves /a. With /a/dwg01 and /a/dwg01/x the match ends on a whole name,
        // so n stays at 8.
        std::size_t n = 0;
        while (n < common.size() && n < folder.size() && common[n] == folder[n])
            ++n;
        // Back to a whole folder name.
        if (!(n == common.size() && (n == folder.size() || folder[n] == '/')))
            n = common.rfind('/', n) == std::string::npos ? 0 : common.rfind('/', n);
        // The common folder only ever gets shorter, so the order of the inputs does not change the
        // result.
        common.resize(n);
    }
    // Inputs that share nothing but the root, such as /a/x.cal and /b/y.cal, leave an empty string
    // here, and the title then stays empty.
    const std::size_t slash = common.find_last_of('/');
    return slash == std::string::npos ? common : common.substr(slash + 1);
}

// Copies the options over without judging them. A wrong word for --orientation or --pdf is taken
// as the default here and refused afterwards in RunConvert, and --page is left to PageOf because
// it can fail. Code that calls this elsewhere has to make those checks itself.
ConvertOptions ConvertOptionsOf(const ParsedOptions &args)
{
    ConvertOptions options;
    options.dpi = static_cast<uint32_t>(args.number(OptionId::Dpi, 0));
    // -1 marks a threshold that was not given, so that 0 stays a value of its own; for --dpi and
    // --fit, 0 is the mark.
    options.threshold = static_cast<int>(args.number(OptionId::Threshold, -1));
    options.fit = static_cast<uint32_t>(args.number(OptionId::Fit, 0));
    options.force = args.has(OptionId::Force);
    options.strictRecords = args.has(OptionId::StrictRecords);
    options.keepOrientation = args.text(OptionId::Orientation) == "keep";
    options.maxPels = MaxPelsOf(args);
    options.pdf.archival = args.text(OptionId::Pdf) != "plain";
    options.pdf.title = args.text(OptionId::Title);
    options.pdf.author = args.text(OptionId::Author);
    options.pdf.subject = args.text(OptionId::Subject);
    options.pdf.keywords = args.text(OptionId::Keywords);
    options.pdf.creator = "cals convert";
    options.pdf.producer = "qelcals " QEL_VERSION;
    // Taken once for the run, so one creation time goes into the options that all its outputs
    // share.
    options.pdf.created = RunTime();
    options.ocr.on = args.has(OptionId::Ocr);
    // Set only when given; otherwise the language that ConvertOptions starts with stands.
    if (args.has(OptionId::OcrLang))
        options.ocr.language = args.text(OptionId::OcrLang);
    options.verify = !args.has(OptionId::NoVerify);
    options.dropAnnotations = args.has(OptionId::DropAnnotations);
    return options;
}

// The options that only PDF documents (and, for the reading of text, the
// text formats) take: given for another output, a usage error rather than
// ignored.  0 when they fit.
const OptionId PdfOnlyOptions[] = {OptionId::Pdf, OptionId::Title, OptionId::Author, OptionId::Subject,
                                   OptionId::Keywords};

// The result is an exit status that callers test as a truth value and return as it is. Call it
// once the format is settled, from --to or from the output's extension. With --to alto, --title is
// refused while --ocr-lang passes, since the text formats need a language too.
int PdfOptionsMisfit(const ParsedOptions &args, const FormatRow &format)
{
    const bool text = format.id == Format::Alto || format.id == Format::Text;
    if (format.id == Format::Pdf)
        return 0;
    for (const OptionId id : PdfOnlyOptions)
        if (args.has(id))
            return UsageError("convert", LongOption(id) + " is for PDF documents, not " + format.title);
    if (args.has(OptionId::Ocr) && !text)
        return UsageError("convert", std::string("--ocr lays text over PDF pages, not ") + format.title +
                                         " (--to alto and --to txt write the text alone)");
    if (args.has(OptionId::OcrLang) && !text)
        return UsageError("convert", std::string("--ocr-lang is for --ocr and the text formats, not ") + format.title);
    return 0;
}

// --join OUTPUT INPUT...: the document's format from --to or OUTPUT's
// extension, one that holds pages.
int RunJoin(const ParsedOptions &args, const FormatRow *format, const ConvertOptions &options,
            const std::string &driver)
{
    const std::string &output = args.text(OptionId::Join);
    if (args.has(OptionId::Output) || args.has(OptionId::Fit))
        return UsageError("convert", std::string("--join makes one document; it does not go with ") +
                                         (args.has(OptionId::Output) ? "-o" : "--fit"));
    // --to wins, and OUTPUT's extension is asked only without it. The assignment inside the test
    // fills in format for the rest of the function.
    if (format == nullptr && (format = FormatByExtension(output)) == nullptr)
        return UsageError("convert", "cannot tell the format of '" + output + "': use --to tif or --to pdf");
    // The writer is tested again because RunConvert has looked only at a format given by --to, not
    // at one found from the extension. The format must also hold several pages and take Group 4
    // data.
    if ((format->carries & CarriesPages) == 0 || format->openWriter == nullptr || (format->takes & TakesG4) == 0)
        return UsageError("convert", std::string("--join makes a multi-page TIFF or PDF, not ") + format->title);
    if (const int misfit = PdfOptionsMisfit(args, *format))
        return misfit;
    if (args.operands().empty() && !args.has(OptionId::FilesFrom))
        return UsageError("convert", "--join needs the INPUT files to join");
    // The inputs in order: as named, or the walk's order with -r, or the list's.
    std::vector<files::FoundInput> inputs;
    bool problems = false;
    int status = ExitOk;
    // Directories are searched for CALS files only, as ListInputs filters with IsCalsName;
    // --join-each takes files of any readable format.
    if (!ListInputs(args, "convert", &inputs, &problems, &status))
        return status;
    // ListInputs returns true even when it met problems. They are reported by now, and the join
    // stops here instead of writing a document without the inputs that could not be reached.
    if (problems)
        return ExitFailed;
    if (inputs.empty())
        return UsageError("convert", "--join needs the INPUT files to join");
    // Group 4 pages are binary, so they go to standard output only when it is a pipe or a file.
    if (output == "-" && isatty(STDOUT_FILENO))
        return UsageError("convert", "standard output is a terminal: name an output file or redirect it");
    DriverModule module;
    if (!LoadDriver(driver, &module))
        return ExitFailed;
    // What an interrupted run left of this very output goes first.
    files::OutputFile::RemoveStale(output);
    JoinPlan plan;
    plan.options = options;
    // A --title given by the user stands. The folder name has to be worked out before the next
    // statement moves the inputs away, or there would be nothing left to take it from.
    if (plan.options.pdf.title.empty())
        plan.options.pdf.title = FolderOfInputs(inputs);
    plan.inputs = std::move(inputs);
    plan.output = output;
    plan.format = format;
    const auto start = std::chrono::steady_clock::now();
    JoinOutcome outcome;
    Failure failure;
    const bool written = JoinFiles(module, plan, &outcome, &failure);
    // Sheets that failed are listed whether or not the document was written, and under --quiet
    // too; --quiet holds back only the summary.
    for (const Failure &sheet : outcome.failures)
        ReportFailure(sheet);
    if (!written)
        ReportFailure(failure);
    // A join that left sheets out says how many, as a batch does.
    if (!outcome.failures.empty() && !args.has(OptionId::Quiet))
        ReportLine(JoinSummary(1, written ? outcome.joined : 0, 0, outcome.failures.size(), SecondsSince(start)));
    // A document that was written but lacks some sheets still ends with the failure status, so a
    // script can tell it from a complete one.
    return written && outcome.failures.empty() ? ExitOk : ExitFailed;
}

// --join-each -r -o DIR: a document per folder of the tree.
int RunJoinEach(const ParsedOptions &args, const FormatRow *format, const ConvertOptions &options,
                const std::string &driver)
{
    // RunConvert tests --join-each before --join, so a command line with both arrives here and
    // gets this message.
    if (args.has(OptionId::Join))
        return UsageError("convert", "--join makes one document, --join-each one per folder: give one");
    if (!args.has(OptionId::Recursive))
        return UsageError("convert", "--join-each joins the folders of a tree: give -r");
    // -o needs no look at the disk here, unlike in RunConvert: this mode has no single output
    // file, so the name is always a directory.
    const std::string dir =
        args.has(OptionId::OutputDir) ? args.text(OptionId::OutputDir) : args.text(OptionId::Output);
    if (dir.empty())
        return UsageError("convert", "--join-each writes a document per folder: give -o DIR");
    // A directory's name has no extension to tell the format by, so there is nothing to fall back
    // on when --to is missing.
    if (format == nullptr)
        return UsageError("convert", "--join-each needs --to tif or --to pdf");
    if ((format->carries & CarriesPages) == 0 || format->openWriter == nullptr || (format->takes & TakesG4) == 0)
        return UsageError("convert",
                          std::string("--join-each makes multi-page TIFF or PDF files, not ") + format->title);
    for (const OptionId id : {OptionId::Fit, OptionId::Shard, OptionId::Report})
        if (args.has(id))
            return UsageError("convert", "--join-each does not go with " + LongOption(id));
    if (args.has(OptionId::SkipExisting) && options.force)
        return UsageError("convert", "--skip-existing and --force contradict each other");
    int status = ExitOk;
    // Inputs stay a stream here and are not gathered first as for --join; the engine draws them
    // from the walk.
    auto inputs = OpenInputs(args, "convert", IsReadableName, &status);
    if (!inputs)
        return status;
    DriverModule module;
    if (!LoadDriver(driver, &module))
        return ExitFailed;
    JoinEachPlan plan;
    // The plan borrows the walk through a bare pointer. The owner, inputs, must live until
    // JoinEachFolder returns.
    plan.inputs = inputs.get();
    plan.dir = dir;
    plan.format = format;
    plan.options = options;
    plan.quiet = args.has(OptionId::Quiet);
    plan.skipExisting = args.has(OptionId::SkipExisting);
    return JoinEachFolder(module, plan) ? ExitOk : ExitFailed;
}

} // namespace

// The order of the checks decides which message a faulty line gets: option values first, then the
// --to format, then the branch. The two join modes leave early with their own rules. What remains
// is either a batch into a directory or a single conversion, settled by toDir.
int RunConvert(const std::string &driverPath, int argc, char **argv)
{
    ParsedOptions args;
    int status = ExitOk;
    if (!ParseCommandLine(ConvertSyntax(), argc, argv, &args, &status))
        return status;
    ConvertOptions options = ConvertOptionsOf(args);
    if (!PageOf(args, &options))
        return UsageError("convert", "--page takes a page number from 1, or all");
    // ConvertOptionsOf has by now read every word but keep as upright; this test is what keeps a
    // misspelt word from passing for the default.
    if (args.has(OptionId::Orientation) && args.text(OptionId::Orientation) != "keep" &&
        args.text(OptionId::Orientation) != "upright")
        return UsageError("convert", "--orientation takes upright or keep");
    if (args.has(OptionId::Pdf) && args.text(OptionId::Pdf) != "pdfa" && args.text(OptionId::Pdf) != "plain")
        return UsageError("convert", "--pdf takes pdfa or plain");
    // Several languages are joined with a plus sign, and names may hold an underscore: deu+eng and
    // chi_sim pass, while a space, a dot or a slash is refused, as is an empty value.
    if (args.has(OptionId::OcrLang) &&
        (options.ocr.language.empty() ||
         options.ocr.language.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_+0123456789") !=
             std::string::npos))
        return UsageError("convert", "--ocr-lang takes Tesseract's language names, such as eng or deu+eng");
    // Each recogniser reads on the thread that runs it: sheets are read in
    // parallel instead.  Set before the recogniser's library is loaded.
    setenv("OMP_THREAD_LIMIT", "1", 1);
    // Stays null when --to is absent. Each branch then either takes the format from the output's
    // extension or asks for --to, so none may use the pointer before that.
    const FormatRow *format = nullptr;
    if (args.has(OptionId::To) && (format = FormatByName(args.text(OptionId::To))) == nullptr)
        return UsageError("convert",
                          "unknown format '" + args.text(OptionId::To) + "' (" + ListNames(Role::Written) + ")");
    // Covers --to only. A format found later from an extension needs the same test where it is
    // found.
    if (format != nullptr && format->openWriter == nullptr)
        return UsageError("convert", std::string(format->title) + " is read, not written");
    const std::string driver = DriverPathOf(args, driverPath);
    const std::vector<std::string> &operands = args.operands();
    // The branches below are exclusive and tried in this order; --join-each goes first so that it
    // can refuse a --join given beside it.
    if (args.has(OptionId::JoinEach))
        return RunJoinEach(args, format, options, driver);
    if (args.has(OptionId::Join))
        return RunJoin(args, format, options, driver);
    // Without --to the format is not known yet, so --fit is tested once more on the single path
    // after the extension has been read.
    if (options.fit != 0 && format != nullptr && format->id != Format::Png)
        return UsageError("convert", std::string("--fit writes PNG previews, not ") + format->title);
    const bool skipExisting = args.has(OptionId::SkipExisting);
    if (skipExisting && options.force)
        return UsageError("convert", "--skip-existing and --force contradict each other");
    Shard shard;
    // K counts from 0: a batch split in four is run as 0/4, 1/4, 2/4 and 3/4, and 4/4 is out of
    // range. Without --shard, the Shard keeps its starting value.
    if (args.has(OptionId::Shard) && !ParseShard(args.text(OptionId::Shard), &shard))
        return UsageError("convert", "--shard takes K/N with 0 <= K < N, not '" + args.text(OptionId::Shard) + "'");
    const std::string report = args.text(OptionId::Report);

    // -o names a directory where there are several outputs (several
    // inputs, a tree, a list, every page); for one input's one output it
    // names the file, unless a directory of that name is there already.
    const bool batch =
        args.has(OptionId::Recursive) || args.has(OptionId::FilesFrom) || operands.size() != 1 || options.allPages;
    if (args.has(OptionId::OutputDir) && args.has(OptionId::Output))
        return UsageError("convert", "-o and --output-dir both name the output: give one");
    // With one input and -o out, out is a directory if one of that name exists and otherwise the
    // file to write; with two inputs it is a directory even if it has yet to be made. `convert
    // a.cal b.png` has two operands and so counts as batch, but with no -o this stays false and
    // the pair goes to the single path as INPUT and OUTPUT.
    const bool toDir = args.has(OptionId::OutputDir) ||
                       (args.has(OptionId::Output) && (batch || IsDirectory(args.text(OptionId::Output))));
    const std::string dir =
        args.has(OptionId::OutputDir) ? args.text(OptionId::OutputDir) : args.text(OptionId::Output);

    if (toDir) {
        if (format == nullptr)
            return UsageError("convert", "converting into a directory needs --to FORMAT");
        // Must follow the null test, since the format is dereferenced here.
        if (const int misfit = PdfOptionsMisfit(args, *format))
            return misfit;
        int walkStatus = ExitOk;
        // The walk is opened before the driver is loaded, so a list that cannot be read is
        // reported first. OpenInputs also refuses -0 without --files-from, which the single path
        // has to test for itself.
        auto inputs = OpenInputs(args, "convert", IsReadableName, &walkStatus);
        if (!inputs)
            return walkStatus;
        BatchPlan plan;
        // Borrowed, not handed over: inputs keeps the walk alive until RunBatch is done.
        plan.inputs = inputs.get();
        plan.dir = dir;
        plan.format = format;
        plan.options = options;
        plan.quiet = args.has(OptionId::Quiet);
        // 0 means --jobs was not given, for which the usage text promises one conversion per core.
        plan.jobs = static_cast<int>(args.number(OptionId::Jobs, 0));
        plan.skipExisting = skipExisting;
        plan.shard = shard;
        plan.report = report;
        DriverModule module;
        if (!LoadDriver(driver, &module))
            return ExitFailed;
        bool foundNone = false;
        const bool ok = RunBatch(module, plan, &foundNone);
        // foundNone is looked at first, so a batch without any input ends as bad usage whatever ok
        // says.
        return foundNone ? ExitUsage : ok ? ExitOk : ExitFailed;
    }
    // Only a line without -o or --output-dir gets here with these options: either of them sets
    // batch, and batch with -o has already gone to the directory path.
    if (args.has(OptionId::Recursive) || args.has(OptionId::FilesFrom))
        return UsageError("convert", "-r and --files-from convert into a directory: give -o DIR");
    // OpenInputs makes this check for the other paths; this one never calls it.
    if (args.has(OptionId::Null))
        return UsageError("convert", "-0 says how the --files-from list is separated: give --files-from FILE");
    if (args.has(OptionId::Shard))
        return UsageError("convert", "--shard splits a batch: give -o DIR");

    // Brings both spellings into one shape: INPUT OUTPUT has its two names already, and INPUT -o
    // OUTPUT gets the second one here. A -o that comes this far goes with exactly one operand, so
    // any other count comes from the operands alone.
    std::vector<std::string> names = operands;
    if (args.has(OptionId::Output))
        names.push_back(args.text(OptionId::Output));
    if (names.size() != 2)
        return UsageError("convert", names.size() < 2 ? "needs an INPUT and an OUTPUT"
                                                      : "takes one INPUT and one OUTPUT (use -o DIR for many)");
    // Both are references into names, so the vector must not be changed from here on.
    const std::string &inName = names[0];
    const std::string &outName = names[1];
    if (format == nullptr && (format = FormatByExtension(outName)) == nullptr)
        return UsageError("convert", "cannot tell the output format of '" + outName + "': use --to " +
                                         ListNames(Role::Written, "|"));
    // Repeats the earlier test for a format that came from the extension, which the check on --to
    // could not see.
    if (format->openWriter == nullptr)
        return UsageError("convert", std::string(format->title) + " is read, not written");
    if (options.fit != 0 && format->id != Format::Png)
        return UsageError("convert", std::string("--fit writes PNG previews, not ") + format->title);
    // Held back until here because the format may have come from OUTPUT's extension: --title fits
    // out.pdf but not out.png.
    if (const int misfit = PdfOptionsMisfit(args, *format))
        return misfit;
    // '-' is refused only where a terminal stands behind it; a pipe or a redirected file passes.
    // Without this the command would sit waiting for an image to be typed.
    if (inName == "-" && isatty(STDIN_FILENO))
        return UsageError("convert", "standard input is a terminal, not an image");
    if (outName == "-" && isatty(STDOUT_FILENO))
        return UsageError("convert", "standard output is a terminal: name an output file or redirect it");
    DriverModule module;
    if (!LoadDriver(driver, &module))
        return ExitFailed;
    return RunSingle(module, inName, outName, *format, options, skipExisting, report) ? ExitOk : ExitFailed;
}
