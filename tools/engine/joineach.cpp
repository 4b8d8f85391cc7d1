// A document per folder of a tree; see joineach.h.

#include "engine/joineach.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <sys/stat.h>
#include <vector>

#include "console/console.h"
#include "console/summary.h"
#include "engine/batchplan.h"
#include "engine/joinfiles.h"
#include "engine/outputtree.h"
#include "files/outputfile.h"
#include "walk.h"

namespace {

// The folder part of a relative path ("dwg01/a.cal" -> "dwg01"; "" at
// the top of its operand).
std::string FolderOf(const std::string &relative)
{
    // Only the last slash splits, so "a/b/c.cal" gives "a/b": a nested folder is a folder of its
    // own, not part of "a".
    const std::size_t slash = relative.find_last_of('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// The last component of a path. Trailing slashes go first, so "archive/" gives "archive", while
// "/" alone gives "".
std::string BaseOf(const std::string &path)
{
    std::string name = path;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    const std::size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// One document to be made. It is created only when a sheet is about to be put in it, so sheets is
// never empty and front() below is valid.
struct Folder {
    std::string document;                                          // below the output directory, without its extension
    std::vector<std::pair<std::string, files::FoundInput>> sheets; // (name in the folder, where it was found)
};

} // namespace

// Works in two passes: the whole walk is first sorted into folders, since a folder's sheets need
// not arrive together, then each folder is joined by JoinFiles. A failure is reported and counted,
// and the work goes on; only an output directory that cannot be opened stops it at once.
bool JoinEachFolder(const DriverModule &driver, const JoinEachPlan &plan)
{
    const auto start = std::chrono::steady_clock::now();
    std::size_t joined = 0, skipped = 0, failed = 0, documents = 0;
    // The tree's folders, each with its sheets, in the order first met.
    std::vector<Folder> folders;
    // Keyed by operand as well as folder, so that "dwg01" under two operands stays two groups. The
    // value is an index because folders may move its elements as it grows.
    std::map<std::pair<std::size_t, std::string>, std::size_t> byFolder;
    files::WalkEntry entry;
    files::WalkProblem problem;
    bool isProblem = false;
    OutputTree tree;
    std::string error;
    if (!tree.Open(plan.dir, &error)) {
        ReportFailure({plan.dir, error, 0});
        return false;
    }
    // Must come before the first Next: an output directory inside the tree would otherwise be
    // walked for input. It is known by device and inode, however its path is spelled.
    struct stat st {};
    if (fstat(tree.rootFd(), &st) == 0)
        plan.inputs->SkipDirectory(st.st_dev, st.st_ino);
    while (plan.inputs->Next(&entry, &problem, &isProblem)) {
        if (isProblem) {
            ReportFailure({problem.path, problem.what, 0});
            ++failed;
            continue;
        }
        const std::string folder = FolderOf(entry.relative);
        const auto key = std::make_pair(entry.operand, folder);
        auto found = byFolder.find(key);
        if (found == byFolder.end()) {
            Folder made;
            if (!folder.empty()) {
                made.document = folder;
            } else {
                // Sheets at the top of a tree: named after the tree's folder.
                const std::string &path = entry.path;
                // Taking the relative part off the end leaves the operand: "archive/a.cal" less
                // "a.cal" is "archive/", which BaseOf makes "archive".
                const std::string top = path.size() > entry.relative.size()
                                            ? path.substr(0, path.size() - entry.relative.size())
                                            : std::string(".");
                made.document = BaseOf(top);
                if (made.document.empty() || made.document == "." || made.document == ".." || made.document == "/")
                    made.document = "sheets";
            }
            // The size before push_back is the index the new folder is about to get.
            found = byFolder.emplace(key, folders.size()).first;
            folders.push_back(std::move(made));
        }
        const std::size_t slash = entry.relative.find_last_of('/');
        folders[found->second].sheets.emplace_back(slash == std::string::npos ? entry.relative
                                                                              : entry.relative.substr(slash + 1),
                                                   files::FoundInput{entry.path, entry.operandPath, entry.below});
    }

    // Two operands can each hold a "dwg01", and both would make the same output. The folder met
    // first keeps the name; all the sheets of the later one count as failed.
    OutputClaims claims;
    for (Folder &folder : folders) {
        std::stable_sort(folder.sheets.begin(), folder.sheets.end(),
                         [](const auto &a, const auto &b) { return files::NaturalLess(a.first, b.first); });
        const std::string relative = folder.document + "." + plan.format->name;
        const std::string label = tree.Label(relative);
        std::string first;
        if (!claims.Claim(relative, folder.sheets.front().second.path, &first)) {
            ReportFailure({label, "is made of two folders: " + first + " and " + folder.sheets.front().second.path, 0});
            failed += folder.sheets.size();
            continue;
        }
        HeldFolder held;
        std::string base;
        bool temporaries = false;
        if (!tree.FolderFor(relative, &held, &base, &temporaries, &error)) {
            ReportFailure({label, error, 0});
            failed += folder.sheets.size();
            continue;
        }
        JoinPlan join;
        join.output = held.PathOf(base);
        join.label = label;
        join.format = plan.format;
        // A copy for this folder, so the title set below does not carry over to the next one.
        join.options = plan.options;
        // A folder's document is titled by its folder unless --title says.
        if (join.options.pdf.title.empty())
            join.options.pdf.title = BaseOf(folder.document);
        if (temporaries)
            files::OutputFile::RemoveStale(join.output);
        if (plan.skipExisting && files::OutputFile::Exists(join.output)) {
            // Counted in input files, not documents; a skip does not make the result false.
            skipped += folder.sheets.size();
            continue;
        }
        for (const auto &sheet : folder.sheets)
            join.inputs.push_back(sheet.second);
        JoinOutcome outcome;
        Failure failure;
        const bool written = JoinFiles(driver, join, &outcome, &failure);
        for (const Failure &sheet : outcome.failures)
            ReportFailure(sheet);
        failed += outcome.failures.size();
        if (!written) {
            ReportFailure(failure);
            // The sheets that were read count too: their document is not there.
            const std::size_t bad = outcome.failures.size();
            // With 5 sheets of which 2 were bad, 2 are already counted and 3 are added. A
            // multi-page input can fail once a page, so bad may exceed the number of files, and
            // the unsigned subtraction would then wrap.
            failed += bad < folder.sheets.size() ? folder.sheets.size() - bad : 0;
            continue;
        }
        joined += outcome.joined;
        ++documents;
    }
    if (!plan.quiet)
        ReportLine(JoinSummary(documents, joined, skipped, failed, SecondsSince(start)));
    return failed == 0;
}
