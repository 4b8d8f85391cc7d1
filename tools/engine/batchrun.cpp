// Running a batch of conversions; see batchrun.h.

#include "engine/batchrun.h"

#include <atomic>
#include <mutex>
#include <fcntl.h>
#include <optional>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "console/console.h"
#include "console/progressbar.h"
#include "console/summary.h"
#include "engine/outputtree.h"
#include "engine/splitpages.h"
#include "engine/workerpool.h"
#include "outputfile.h"
#include "walk.h"

namespace {

// Where one output goes: the name it is opened by, the name messages use,
// and the folder that holds it when it lies in an output tree.
struct OutputSpot {
    std::string target;
    std::string label;
    HeldFolder folder;        // open for the conversion's length; -1 outside a tree
    std::string base;         // the output's name in folder
    bool temporaries = false; // folder held the tool's temporaries when opened
};

int64_t SizeOf(int dirFd, const std::string &name)
{
    struct stat st {};
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<int64_t>(st.st_size);
}

void Replace(std::string *text, const std::string &from, const std::string &to)
{
    for (std::size_t at = 0; (at = text->find(from, at)) != std::string::npos; at += to.size())
        text->replace(at, from.size(), to);
}

// A failure about the descriptor's name of an output, told by its own name.
void Relabel(Failure *failure, const OutputSpot &spot)
{
    if (spot.target == spot.label)
        return;
    Replace(&failure->file, spot.target, spot.label);
    Replace(&failure->what, spot.target, spot.label);
    const std::string folder = spot.target.substr(0, spot.target.size() - spot.base.size() - 1);
    const std::string named = spot.label.substr(0, spot.label.size() - spot.base.size() - 1);
    Replace(&failure->file, folder, named.empty() ? "." : named);
    Replace(&failure->what, folder, named.empty() ? "." : named);
}

FileResult Failed(const std::string &input, const std::string &output, const Failure &failure)
{
    FileResult result;
    result.input = input;
    result.output = output;
    result.status = FileStatus::Failed;
    result.code = failure.code;
    result.name = FailureName(failure);
    result.message = failure.what;
    return result;
}

// An input as the run takes it: its name, and the descriptor a walk
// opened it by where it found it (-1 for a name opened here).
struct InputSpot {
    std::string name;
    files::Descriptor file;
    uint64_t size = 0;
    std::string openError; // why the walk could not open it where it found it
};

// A page by page conversion told as one input's result: failed when a
// page failed (the first failure's words, the count of them), skipped
// when every page's output was there, else ok.
void TellPages(const PagesOutcome &pages, FileResult *result)
{
    if (!pages.failures.empty()) {
        const Failure &first = pages.failures.front();
        std::string where = first.file;
        if (where.rfind(result->input + " ", 0) == 0)
            where.erase(0, result->input.size() + 1);
        result->status = FileStatus::Failed;
        result->code = first.code;
        result->name = FailureName(first);
        result->message = std::to_string(pages.failures.size()) + " of " + std::to_string(pages.pages) +
                          (pages.pages == 1 ? " page" : " pages") + " failed; " + where + ": " + first.what;
    } else if (pages.written == 0) {
        result->status = FileStatus::Skipped;
        result->message = "exists already";
    }
    if (pages.written > 0)
        result->outputBytes = pages.outputBytes;
    result->verified = result->status == FileStatus::Ok && pages.verified;
}

// Converts (or skips) one input into its spot.  Failures are in the
// result and in *failures, for the console (one a page that failed).
FileResult ConvertInto(const DriverModule &driver, InputSpot &in, const OutputSpot &spot, const FormatRow &format,
                       const ConvertOptions &options, bool skipExisting, std::vector<Failure> *failures)
{
    const auto start = std::chrono::steady_clock::now();
    const std::string &name = in.name;
    FileResult result;
    result.input = name;
    result.output = spot.label;
    struct stat st {};
    if (in.file.get() >= 0)
        result.inputBytes = static_cast<int64_t>(in.size);
    else if (name != "-" && !IsUrl(name) && stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        result.inputBytes = static_cast<int64_t>(st.st_size);
    const int dirFd = spot.folder.fd() >= 0 ? spot.folder.fd() : AT_FDCWD;
    const std::string inFolder = spot.folder.fd() >= 0 ? spot.base : spot.target;
    if (spot.temporaries)
        files::OutputFile::RemoveStale(spot.target);
    // --page all: whether the input is done is known only once its pages
    // are counted.
    if (skipExisting && !options.allPages && files::OutputFile::Exists(spot.target)) {
        result.status = FileStatus::Skipped;
        result.message = "exists already";
        result.outputBytes = SizeOf(dirFd, inFolder);
        result.seconds = SecondsSince(start);
        return result;
    }
    InputFile input;
    Failure failure;
    bool opened = true;
    if (!in.openError.empty()) {
        opened = false;
        failure = {name, in.openError, 0};
    } else if (in.file.get() >= 0) {
        AdoptInput(name, in.file.Release(), in.size, &input);
    } else {
        opened = OpenInput(name, &input, &failure);
    }
    if (opened && input.file)
        result.inputBytes = static_cast<int64_t>(input.size);
    else if (opened && input.memory)
        result.inputBytes = static_cast<int64_t>(input.memory->size());
    auto fail = [&](Failure why) {
        if (why.file.empty())
            why.file = name;
        Relabel(&why, spot);
        const int64_t inputBytes = result.inputBytes;
        result = Failed(name, spot.label, why);
        result.inputBytes = inputBytes;
        failures->push_back(why);
    };
    if (!opened) {
        fail(failure);
    } else if (options.allPages) {
        PagesOutcome pages;
        if (!ConvertEveryPage(driver, input, spot.target, format, options, skipExisting, &pages, &failure)) {
            fail(failure);
        } else {
            for (Failure &page : pages.failures) {
                Relabel(&page, spot);
                failures->push_back(page);
            }
            TellPages(pages, &result);
        }
    } else if (!ConvertOne(driver, input, spot.target, format, options, &failure, &result.verified)) {
        // Another run over the same inputs may have put it there meanwhile.
        if (skipExisting && spot.target != "-" && files::OutputFile::Exists(spot.target)) {
            result.status = FileStatus::Skipped;
            result.message = "exists already";
            result.outputBytes = SizeOf(dirFd, inFolder);
        } else {
            fail(failure);
        }
    } else if (spot.target != "-") {
        result.outputBytes = SizeOf(dirFd, inFolder);
    }
    result.seconds = SecondsSince(start);
    return result;
}

// The shared state of a run: the walk and what is planned from it are
// taken under one lock, in walk order; the conversions run outside it.
class Run {
public:
    Run(const DriverModule &driver, const BatchPlan &plan, ProgressBar &bar, BatchReport &report)
        : driver_(driver), plan_(plan), bar_(bar), report_(report)
    {
    }
    bool Open(std::string *error)
    {
        if (!tree_.Open(plan_.dir, error))
            return false;
        // Inputs are read through the descriptors the walk opened them by,
        // and the output directory is never walked as input (a run resumed
        // into a folder inside its tree would nest its outputs again).
        struct stat st {};
        if (fstat(tree_.rootFd(), &st) == 0)
            plan_.inputs->SkipDirectory(st.st_dev, st.st_ino);
        return true;
    }

    // Takes the next input and converts it; false when none are left.
    bool Step()
    {
        std::optional<Item> item = Next();
        if (!item)
            return false;
        std::vector<Failure> failures;
        const FileResult result =
            ConvertInto(driver_, item->input, item->spot, *plan_.format, plan_.options, plan_.skipExisting, &failures);
        Finish(result, failures);
        return true;
    }

    std::size_t converted() const { return converted_.load(); }
    std::size_t skipped() const { return skipped_.load(); }
    std::size_t failed() const { return failed_.load(); }
    // What the walk gave, in every shard, problems included.
    std::size_t walked() const { return walked_; }

private:
    struct Item {
        InputSpot input;
        OutputSpot spot;
    };

    void Finish(const FileResult &result, const std::vector<Failure> &failures)
    {
        report_.Write(result);
        switch (result.status) {
        case FileStatus::Ok:
            converted_.fetch_add(1);
            break;
        case FileStatus::Skipped:
            skipped_.fetch_add(1);
            break;
        case FileStatus::Failed:
            failed_.fetch_add(1);
            for (const Failure &failure : failures)
                ReportFailure(failure);
            break;
        }
        bar_.Finished(result.status != FileStatus::Failed);
    }

    // A failure met while planning: counted and reported like a file's.
    void Refuse(const std::string &input, const std::string &output, const Failure &failure)
    {
        bar_.Found();
        Finish(Failed(input, output, failure), {failure});
    }

    std::optional<Item> Next()
    {
        std::lock_guard guard(walkLock_);
        files::WalkEntry entry;
        files::WalkProblem problem;
        bool isProblem = false;
        while (!walkDone_) {
            if (!plan_.inputs->Next(&entry, &problem, &isProblem)) {
                walkDone_ = true;
                bar_.AllFound();
                break;
            }
            ++walked_;
            if (isProblem) {
                Refuse(problem.path, "", {problem.path, problem.what, 0});
                continue;
            }
            if (!InShard(plan_.shard, entry.relative))
                continue;
            const std::string relative = MirroredPath(entry.relative, *plan_.format);
            Item item;
            item.input.name = entry.path;
            item.spot.label = tree_.Label(relative);
            std::string first;
            if (!claims_.Claim(relative, entry.path, &first)) {
                Refuse(entry.path, item.spot.label,
                       {entry.path, "would write " + item.spot.label + ", as " + first + " does", 0});
                continue;
            }
            std::string error;
            if (!tree_.FolderFor(relative, &item.spot.folder, &item.spot.base, &item.spot.temporaries, &error)) {
                Refuse(entry.path, item.spot.label, {item.spot.label, error, 0});
                continue;
            }
            if (!plan_.inputs->OpenFound(&entry, &error))
                item.input.openError = error;
            item.input.file = std::move(entry.file);
            item.input.size = entry.size;
            item.spot.target = item.spot.folder.PathOf(item.spot.base);
            bar_.Found();
            return item;
        }
        return std::nullopt;
    }

    const DriverModule &driver_;
    const BatchPlan &plan_;
    ProgressBar &bar_;
    BatchReport &report_;
    std::mutex walkLock_;
    bool walkDone_ = false;
    std::size_t walked_ = 0; // under walkLock_
    OutputTree tree_;
    OutputClaims claims_;
    std::atomic<std::size_t> converted_{0}, skipped_{0}, failed_{0};
};

} // namespace

bool RunBatch(const DriverModule &driver, const BatchPlan &plan, bool *foundNone)
{
    BatchReport report;
    std::string error;
    if (!plan.report.empty() && !report.Open(plan.report, &error)) {
        ReportFailure({plan.report, error, 0});
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    std::size_t converted = 0, skipped = 0, failed = 0;
    {
        ProgressBar bar(0, !plan.quiet && isatty(STDERR_FILENO), false);
        Run run(driver, plan, bar, report);
        if (!run.Open(&error)) {
            ReportFailure({plan.dir, error, 0});
            return false;
        }
        RunWorkers(plan.jobs > 0 ? plan.jobs : DefaultJobs(), [&] { return run.Step(); });
        converted = run.converted();
        skipped = run.skipped();
        failed = run.failed();
        if (run.walked() == 0) {
            ReportLine("no input files");
            if (foundNone != nullptr)
                *foundNone = true;
            return false;
        }
    }
    bool healthy = report.Healthy(&error);
    if (!healthy)
        ReportFailure({plan.report, error, 0});
    if (!plan.quiet)
        ReportLine(BatchSummary(converted, skipped, failed, SecondsSince(start)));
    return failed == 0 && healthy;
}

bool RunSingle(const DriverModule &driver, const std::string &input, const std::string &output, const FormatRow &format,
               const ConvertOptions &options, bool skipExisting, const std::string &report)
{
    BatchReport lines;
    std::string error;
    if (!report.empty() && !lines.Open(report, &error)) {
        ReportFailure({report, error, 0});
        return false;
    }
    OutputSpot spot;
    spot.target = spot.label = output;
    spot.temporaries = true; // what an interrupted run left of this very output goes first
    std::vector<Failure> failures;
    InputSpot in;
    in.name = input;
    const FileResult result = ConvertInto(driver, in, spot, format, options, skipExisting, &failures);
    lines.Write(result);
    for (const Failure &failure : failures)
        ReportFailure(failure);
    if (!lines.Healthy(&error)) {
        ReportFailure({report, error, 0});
        return false;
    }
    return result.status != FileStatus::Failed;
}
