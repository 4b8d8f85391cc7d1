// The walk that brings a catalogue up to date.

#include "catalogue/indexer.h"

#include <sys/stat.h>

#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "engine/workerpool.h"
#include "formats/formattable.h"
#include "walk.h"

namespace catalogue {

namespace {

// Walks an archive's root and brings the catalogue's rows into line with it. Workers take turns
// drawing files from one shared walk, read the new or changed ones in parallel, and write rows,
// counts and the set of paths seen one at a time under a second lock. Once the walk has run out,
// rows whose paths were not seen are removed, unless they lie below a directory that could not be
// read. Writes go in batched transactions, and a stop request commits what is done and skips the
// removals.
int64_t MtimeNs(const struct stat &st)
{
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool IsReadable(const std::string &name)
{
    const FormatRow *row = FormatByExtension(name);
    return row != nullptr && row->openReader != nullptr;
}

// How many rows a transaction holds: a killed run keeps what it had done,
// a batch at a time.
constexpr std::size_t BatchRows = 2000;

} // namespace

bool UpdateCatalogue(Catalogue &catalogue, const DriverModule &driver, const std::string &root,
                     const IndexOptions &options, IndexCounts *counts, std::string *error)
{
    *counts = IndexCounts();
    bool emptied = false;
    if (!catalogue.SetRoot(root, &emptied, error))
        return false;
    // Taken after SetRoot, so a catalogue emptied for a new root gives no stamps and every file
    // counts as added. Workers read it without a lock because it never changes.
    const std::unordered_map<std::string, Stamp> known = catalogue.Stamps();
    files::InputWalk walk({root}, true, IsReadable);
    std::mutex walkLock, writeLock;
    std::unordered_set<std::string> seen;
    std::unordered_set<std::string> unreadable; // directories below which nothing is dropped
    bool failed = false;
    std::size_t pending = 0;
    if (!catalogue.Begin(error))
        return false;
    bool stopped = false;
    auto step = [&]() -> bool {
        if (options.stop != nullptr && options.stop->load()) {
            std::lock_guard<std::mutex> hold(writeLock);
            stopped = true;
            return false;
        }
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
                // Taken while walkLock is held; nothing takes the two in the opposite order, which
                // would risk a deadlock.
                std::lock_guard<std::mutex> count(writeLock);
                ++counts->unreadable;
                const std::string prefix = root + "/";
                // With root "/a", a problem at "/a/b/c" is kept as "b/c"; one at "/a" itself lacks
                // the prefix and gives "", which spares every row.
                unreadable.insert(problem.path.starts_with(prefix) ? problem.path.substr(prefix.size()) : "");
                if (options.report)
                    options.report(problem.path + ": " + problem.what);
            }
        }
        struct stat st;
        if (::lstat(entry.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return true; // gone or replaced meanwhile: the next run sees it
        SheetRow row;
        row.path = entry.relative;
        row.folder = FolderOf(row.path);
        row.size = st.st_size;
        row.mtimeNs = MtimeNs(st);
        const auto it = known.find(row.path);
        const bool same = it != known.end() && it->second.size == row.size && it->second.mtimeNs == row.mtimeNs;
        // Done with neither lock held, so a slow read does not hold up the other workers.
        if (!same)
            ReadSheetEntry(driver, entry.path, options.entry, &row);
        std::lock_guard<std::mutex> hold(writeLock);
        if (failed)
            return false;
        seen.insert(row.path);
        if (same) {
            ++counts->unchanged;
            return true;
        }
        ++(it == known.end() ? counts->added : counts->changed);
        if (row.status == "error")
            ++counts->errors;
        // The 2000th row put since the last commit resets the count, commits and opens the next
        // transaction, so one is open for later rows and removals.
        if (!catalogue.Put(row, error) ||
            (++pending == BatchRows && (pending = 0, !catalogue.Commit(error) || !catalogue.Begin(error)))) {
            failed = true;
            return false;
        }
        return true;
    };
    RunWorkers(options.jobs, step);
    if (failed)
        return false;
    if (stopped) // the rows of files not reached stay as they were
        return catalogue.Commit(error);
    for (const auto &[path, stamp] : known) {
        if (seen.count(path) != 0)
            continue;
        bool kept = false; // below a directory that could not be read this time
        for (const std::string &dir : unreadable)
            kept = kept || dir.empty() || path.starts_with(dir + "/");
        if (kept)
            continue;
        if (!catalogue.Remove(path, error))
            return false;
        ++counts->removed;
    }
    // After a large change the index is merged into one segment.
    return catalogue.Commit(error) &&
           (counts->added + counts->changed + counts->removed <= 1000 || catalogue.Optimize(error));
}

} // namespace catalogue
