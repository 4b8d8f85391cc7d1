// `cals index`: builds the archive's catalogue, or brings it up to date,
// reading only the files whose size or modification time changed.

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "catalogue/catalogue.h"
#include "catalogue/sheetentry.h"
#include "cli/optiontable.h"
#include "commands/command.h"
#include "console/console.h"
#include "console/escape.h"
#include "engine/workerpool.h"
#include "walk.h"

namespace {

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
            CatalogueOption(),
            FlagOption("--verify", "decode every sheet's data, as check does"),
            JobsOption("files read at once (default: one per core)"),
            MaxPelsOption(),
            DriverOption(),
            HelpOption(),
        },
        "Exit status: 0 the catalogue is up to date, 1 a file or directory could not be\n"
        "read or the catalogue could not be written, 2 bad usage.",
    };
    return syntax;
}

int64_t MtimeNs(const struct stat &st)
{
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

struct Counts {
    std::size_t added = 0, changed = 0, unchanged = 0, removed = 0, errors = 0, unreadable = 0;
};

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
    bool emptied = false;
    if (!catalogue || !catalogue->SetRoot(resolved, &emptied, &error)) {
        ReportLine(Escaped(error));
        return ExitFailed;
    }
    if (emptied)
        ReportLine(Escaped(file) + " described another root: it now describes " + Escaped(resolved));
    const std::unordered_map<std::string, catalogue::Stamp> known = catalogue->Stamps();

    catalogue::EntryOptions options;
    options.verify = args.has("verify");
    options.maxPels = MaxPelsOf(args);
    files::InputWalk walk({resolved}, true, IsReadableName);
    std::mutex walkLock, writeLock;
    std::unordered_set<std::string> seen;
    Counts counts;
    bool failed = false;
    std::size_t pending = 0; // rows in the open transaction
    if (!catalogue->Begin(&error)) {
        ReportLine(Escaped(error));
        return ExitFailed;
    }
    auto step = [&]() -> bool {
        files::WalkEntry entry;
        {
            std::lock_guard<std::mutex> hold(walkLock);
            files::WalkProblem problem;
            bool isProblem = false;
            for (;;) {
                if (!walk.Next(&entry, &problem, &isProblem))
                    return false;
                if (!isProblem)
                    break;
                ReportLine(Escaped(problem.path) + ": " + Escaped(problem.what));
                std::lock_guard<std::mutex> count(writeLock);
                ++counts.unreadable;
                failed = true;
            }
        }
        struct stat st;
        if (::lstat(entry.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return true; // gone or replaced meanwhile: the next run sees it
        catalogue::SheetRow row;
        row.path = entry.relative;
        row.folder = catalogue::FolderOf(row.path);
        row.size = st.st_size;
        row.mtimeNs = MtimeNs(st);
        const auto it = known.find(row.path);
        const bool same = it != known.end() && it->second.size == row.size && it->second.mtimeNs == row.mtimeNs;
        if (!same)
            catalogue::ReadSheetEntry(driver, entry.path, options, &row);
        std::lock_guard<std::mutex> hold(writeLock);
        seen.insert(row.path);
        if (same) {
            ++counts.unchanged;
            return true;
        }
        ++(it == known.end() ? counts.added : counts.changed);
        if (row.status == "error")
            ++counts.errors;
        std::string putError;
        if (!catalogue->Put(row, &putError)) {
            ReportLine(Escaped(file) + ": " + Escaped(putError));
            failed = true;
            return false;
        }
        // A killed run keeps what it had done, a batch at a time.
        if (++pending == 2000) {
            pending = 0;
            if (!catalogue->Commit(&putError) || !catalogue->Begin(&putError)) {
                ReportLine(Escaped(file) + ": " + Escaped(putError));
                failed = true;
                return false;
            }
        }
        return true;
    };
    RunWorkers(static_cast<int>(args.number("jobs", DefaultJobs())), step);

    if (!failed || counts.unreadable > 0) {
        for (const auto &[path, stamp] : known) {
            if (seen.count(path) == 0 && catalogue->Remove(path, &error))
                ++counts.removed;
        }
    }
    // After a large change the index is merged into one segment.
    if (!catalogue->Commit(&error) ||
        (counts.added + counts.changed + counts.removed > 1000 && !catalogue->Optimize(&error))) {
        ReportLine(Escaped(file) + ": " + Escaped(error));
        return ExitFailed;
    }
    std::printf("%s: %zu sheets (%zu added, %zu changed, %zu unchanged, %zu removed; %zu with errors)\n",
                Escaped(file).c_str(), catalogue->Count(), counts.added, counts.changed, counts.unchanged,
                counts.removed, counts.errors);
    return EndOutput(failed ? ExitFailed : ExitOk);
}
