// `cals set`: edits CALS headers in place.  Only the records asked for
// change, in the file's own header text (engine/headeredit.h), and the
// 2048 header bytes are written over the old ones in place
// (files/inplacefile.h): the data, the inode, links, owner and attributes
// stay as they were.

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "calsio/calsreader.h"
#include "calsio/headerpatch.h"
#include "calsio/input.h"
#include "calsio/pagefacts.h"
#include "calsio/recordfit.h"
#include "commands/command.h"
#include "console/console.h"
#include "console/escape.h"
#include "console/summary.h"
#include "engine/headeredit.h"
#include "files/inplacefile.h"
#include "walk.h"

namespace {

// The header's layout in the sizes this file counts in.
constexpr std::size_t HeaderBytes = CalsHeaderSize;

// The options that edit a record, with the record's keyword: the text
// records' own, named by their keywords, then --dpi and --orientation.
struct EditOption {
    std::optional<OptionId> id; // none: the option is the text record's keyword
    std::string_view keyword;
};

const std::vector<EditOption> &EditOptions()
{
    static const std::vector<EditOption> rows = [] {
        std::vector<EditOption> edits;
        for (const CalsRecord &row : CalsRecords)
            if (row.kind == CalsValueKind::Text)
                edits.push_back({std::nullopt, row.keyword});
        edits.push_back({OptionId::Dpi, "rdensty"});
        edits.push_back({OptionId::TiffOrientation, "rorient"});
        return edits;
    }();
    return rows;
}

bool Given(const ParsedOptions &args, const EditOption &option)
{
    return option.id ? args.has(*option.id) : args.hasNamed(option.keyword);
}

const std::vector<OptionRow> &SetOptions()
{
    static const std::vector<OptionRow> rows = [] {
        std::vector<OptionRow> options;
        for (const CalsRecord &row : CalsRecords) {
            if (row.kind == CalsValueKind::Text)
                options.push_back(TextOption("--" + std::string(row.keyword), "TEXT",
                                             "the " + std::string(row.keyword) + " record (empty: NONE)"));
        }
        options.push_back(Option(OptionId::Dpi, "the density, in pels per inch"));
        options.push_back(Option(OptionId::TiffOrientation));
        options.push_back(Option(OptionId::Normalize));
        options.push_back(Option(OptionId::DryRun));
        options.push_back(Option(OptionId::Force, "rewrite files without write permission where the system lets"));
        options.push_back(Option(OptionId::Recursive));
        options.push_back(Option(OptionId::FilesFrom));
        options.push_back(Option(OptionId::Null));
        options.push_back(Option(OptionId::Driver));
        options.push_back(Option(OptionId::Help));
        return options;
    }();
    return rows;
}

const CommandSyntax &SetSyntax()
{
    static const CommandSyntax syntax{
        "set",
        "Usage: cals set [OPTIONS] FILE...",
        "Edits the header of each CALS file in place: only the records given\n"
        "change, each written as the driver writes it; every other record\n"
        "(unknown ones included), the padding and the Group 4 data keep their\n"
        "bytes, and the file keeps its inode, links, owner and attributes.\n"
        "The header is locked, read again and written only if no one changed\n"
        "it meanwhile.  A file you may not write, or one with no write bit,\n"
        "is refused unless --force.  A text must be printable ASCII and fit\n"
        "its record (118 characters for srcdocid, dstdocid and txtfilid, 121\n"
        "for figid and notes, 120 for srcgph and doccls); the driver refuses\n"
        "any other.  With --normalize, records the file holds with control\n"
        "characters are made fit, with a warning.",
        SetOptions(),
        "Exit status: 0 every file rewritten or already as asked, 1 a file failed, 2 bad usage.",
    };
    return syntax;
}

enum class Outcome { Changed, Unchanged, Failed };

// The edit asked for, on a file's facts.
HeaderEdit MakeEdit(const ParsedOptions &args, const PageFacts &facts)
{
    HeaderEdit edit;
    edit.facts = facts;
    edit.normalize = args.has(OptionId::Normalize);
    for (const EditOption &option : EditOptions())
        if (Given(args, option))
            edit.records.push_back(option.keyword);
    for (const CalsRecord &row : CalsRecords) {
        if (row.kind == CalsValueKind::Text && args.hasNamed(row.keyword))
            edit.facts.SetText(row.keyword, args.textNamed(row.keyword));
    }
    if (args.has(OptionId::Dpi)) {
        edit.facts.dpi = static_cast<uint32_t>(args.number(OptionId::Dpi));
        edit.facts.dpiY = 0;
    }
    // The option's row admits 1 to 8 only.
    if (const auto orientation = OrientationFromTiff(args.number(OptionId::TiffOrientation));
        args.has(OptionId::TiffOrientation) && orientation)
        edit.facts.orientation = *orientation;
    return edit;
}

// `FILE: record 4: "figid: old" -> "figid: new"`, records counted from 1.
void PrintChanges(const std::string &name, const std::vector<RecordChange> &changes)
{
    for (const RecordChange &c : changes)
        std::printf("%s: record %zu: \"%s\" -> \"%s\"\n", Escaped(name).c_str(), c.index + 1, Escaped(c.before).c_str(),
                    Escaped(c.after).c_str());
}

// entry: a file named, or one a walk found and opened (entry.file).
Outcome SetFile(const DriverModule &driver, const ParsedOptions &args, files::WalkEntry &entry, Failure *failure)
{
    const std::string &name = entry.path;
    *failure = {name, "", 0};
    if (name == "-" || IsUrl(name)) {
        failure->what = "only a local file can be rewritten in place";
        return Outcome::Failed;
    }
    files::InPlaceFile file;
    std::string error;
    const bool opened = entry.file.get() >= 0
                            ? file.Adopt(entry.file.Release(), name, args.has(OptionId::Force), &error)
                            : file.Open(name, args.has(OptionId::Force), &error);
    if (!opened) {
        failure->what = error;
        return Outcome::Failed;
    }
    struct stat about {};
    if (fstat(file.fd(), &about) == 0 && about.st_size == 0) {
        *failure = {name, "empty file", 0, "empty-file"};
        return Outcome::Failed;
    }
    // The reader reads the very file opened, through its descriptor.
    InputFile input;
    input.label = name;
    input.path = "/proc/self/fd/" + std::to_string(file.fd());
    CalsReader reader(driver);
    if (!reader.Open(input, failure))
        return Outcome::Failed;
    std::string header;
    if (!reader.ReadHeader(&header, failure))
        return Outcome::Failed;
    if (header.size() != HeaderBytes) {
        *failure = {name, "the header is shorter than " + std::to_string(HeaderBytes) + " bytes", 0};
        return Outcome::Failed;
    }
    // A record the file holds with a control character or a byte past
    // ASCII is made fit before the driver writes the header the edit is
    // spliced from, so that the other records can still be edited; it is
    // written so (with a warning) only when every record is rewritten
    // (--normalize), else it stays as the file holds it.  Texts given here
    // are refused instead when they do not fit.
    PageFacts facts = reader.facts();
    std::vector<std::string> fitted;
    FitRecordTexts(&facts, &fitted);
    if (!args.has(OptionId::Normalize))
        fitted.clear();
    std::string edited;
    if (!EditHeader(driver, header, reader.facts(), MakeEdit(args, facts), name, &edited, failure))
        return Outcome::Failed;
    const std::vector<RecordChange> changes = ChangedRecords(header, edited);
    if (args.has(OptionId::DryRun)) {
        PrintChanges(name, changes);
        return changes.empty() ? Outcome::Unchanged : Outcome::Changed;
    }
    if (changes.empty())
        return Outcome::Unchanged;
    if (!file.Rewrite(header, edited, &error)) {
        failure->what = error;
        return Outcome::Failed;
    }
    for (const std::string &note : fitted)
        ReportFailure({name, note, 0});
    return Outcome::Changed;
}

} // namespace

int RunSet(const std::string &driverPath, int argc, char **argv)
{
    ParsedOptions args;
    int status = ExitOk;
    if (!ParseCommandLine(SetSyntax(), argc, argv, &args, &status))
        return status;
    bool anything = args.has(OptionId::Normalize);
    for (const EditOption &option : EditOptions())
        anything |= Given(args, option);
    if (!anything)
        return UsageError("set", "nothing to set: give a record, --dpi, --orientation or --normalize");
    auto walk = OpenInputs(args, "set", IsCalsName, &status);
    if (!walk)
        return status;
    DriverModule driver;
    if (!LoadDriver(DriverPathOf(args, driverPath), &driver))
        return ExitFailed;
    const auto start = std::chrono::steady_clock::now();
    std::size_t changed = 0, unchanged = 0, failed = 0;
    files::WalkEntry entry;
    files::WalkProblem problem;
    bool isProblem = false;
    while (walk->Next(&entry, &problem, &isProblem)) {
        if (isProblem) {
            ReportFailure({problem.path, problem.what, 0});
            ++failed;
            continue;
        }
        Failure failure;
        std::string error;
        if (!walk->OpenFound(&entry, &error)) {
            ++failed;
            ReportFailure({entry.path, error, 0});
            continue;
        }
        switch (SetFile(driver, args, entry, &failure)) {
        case Outcome::Changed:
            ++changed;
            break;
        case Outcome::Unchanged:
            ++unchanged;
            break;
        case Outcome::Failed:
            ++failed;
            std::fflush(stdout);
            ReportFailure(failure);
            break;
        }
    }
    const std::size_t total = changed + unchanged + failed;
    if (total == 0) {
        ReportLine("no input files");
        return ExitUsage;
    }
    ReportLine(std::to_string(total) + (total == 1 ? " file: " : " files: ") + std::to_string(changed) +
               (args.has(OptionId::DryRun) ? " to change, " : " rewritten, ") + std::to_string(unchanged) +
               " unchanged, " + std::to_string(failed) + " failed in " + FormatDuration(SecondsSince(start)));
    return EndOutput(failed > 0 ? ExitFailed : ExitOk);
}
