// `cals index`: builds the archive's catalogue, or brings it up to date,
// reading only the files whose size or modification time changed.

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalogue/catalogue.h"
#include "catalogue/indexer.h"
#include "commands/options.h"
#include "commands/command.h"
#include "console/console.h"
#include "console/escape.h"
#include "engine/workerpool.h"

namespace {

// Parses the command line, resolves ROOT to an absolute directory, and loads the driver before the
// catalogue is opened, so a bad ROOT or driver ends the run first. UpdateCatalogue then does the
// work, handing back problems through a callback and totals through IndexCounts. Those totals
// become the summary line and the exit status.
const CommandSyntax &IndexSyntax()
{
    static const CommandSyntax syntax{
        "index",
        "Usage: cals index [OPTIONS] ROOT",
        "Builds a catalogue of every sheet below ROOT (each file of a format the\n"
        "tool reads): its path, size, density, orientation, text records and\n"
        "check's findings about its header, with a full-text index for `cals\n"
        "search` and `cals serve`.  Run again, it reads only the files whose size\n"
        "or modification time changed, and drops those that are gone.  With\n"
        "--verify every sheet's data are decoded too, as `cals check` does.",
        {
            Option(OptionId::Catalogue),
            Option(OptionId::Verify),
            Option(OptionId::Jobs),
            Option(OptionId::MaxPels),
            Option(OptionId::Driver),
            Option(OptionId::Help),
        },
        "Exit status: 0 the catalogue is up to date, 1 a file or directory could not be\n"
        "read or the catalogue could not be written, 2 bad usage.",
    };
    return syntax;
}

} // namespace

int RunIndex(const std::string &driverPath, int argc, char **argv)
{
    ParsedOptions args;
    int status = ExitOk;
    if (!ParseCommandLine(IndexSyntax(), argc, argv, &args, &status))
        return status;
    if (args.operands().size() != 1)
        return UsageError("index", args.operands().empty() ? "no ROOT named" : "one ROOT only");
    const std::string rootName = args.operands()[0];
    char resolved[PATH_MAX];
    struct stat rootStat;
    // The order matters: stat reads the buffer that realpath has just filled. Resolving links and
    // relative parts lets the root be compared as text with the one the catalogue holds, whatever
    // directory the command is run from.
    if (::realpath(rootName.c_str(), resolved) == nullptr || ::stat(resolved, &rootStat) != 0 ||
        !S_ISDIR(rootStat.st_mode)) {
        ReportLine(Escaped(rootName) + ": not a directory");
        return ExitFailed;
    }
    DriverModule driver;
    if (!LoadDriver(DriverPathOf(args, driverPath), &driver))
        return ExitFailed;

    const std::string file = CatalogueOf(args);
    std::string error;
    auto catalogue = catalogue::Catalogue::Open(file, true, &error);
    if (!catalogue) {
        ReportLine(Escaped(error));
        return ExitFailed;
    }
    // Read before the update, while the catalogue still tells its earlier root; empty means it has
    // none to compare. A different root is only reported, and the run goes on with the new one.
    const std::string before = catalogue->Root();
    if (!before.empty() && before != resolved)
        ReportLine(Escaped(file) + " described another root: it now describes " + Escaped(resolved));
    catalogue::IndexOptions options;
    options.entry.verify = args.has(OptionId::Verify);
    options.entry.maxPels = MaxPelsOf(args);
    options.jobs = static_cast<int>(args.number(OptionId::Jobs, DefaultJobs()));
    options.report = [](const std::string &problem) { ReportLine(Escaped(problem)); };
    catalogue::IndexCounts counts;
    if (!catalogue::UpdateCatalogue(*catalogue, driver, resolved, options, &counts, &error)) {
        ReportLine(Escaped(file) + ": " + Escaped(error));
        return ExitFailed;
    }
    // Counted after the update, so this is the catalogue's whole size and not a sum of the counts
    // beside it.
    const std::size_t sheets = catalogue->Count();
    std::printf("%s: %zu %s (%zu added, %zu changed, %zu unchanged, %zu removed; %zu with errors)\n",
                Escaped(file).c_str(), sheets, sheets == 1 ? "sheet" : "sheets", counts.added, counts.changed,
                counts.unchanged, counts.removed, counts.errors);
    // Unreadable files fail the command even though the catalogue was updated; sheets with errors
    // are printed in the summary but leave the status alone.
    return EndOutput(counts.unreadable > 0 ? ExitFailed : ExitOk);
}
