// Batch conversion: the work queue, the progress bar and the summary.

#include "batch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <sched.h>
#include <thread>
#include <unistd.h>

#include "command.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Rounds to whole seconds before choosing the form, so 3599.6 becomes 3600 and prints as
// "1:00:00", not as sixty minutes. Below an hour the hours are dropped: 75.4 gives "1:15".
std::string Duration(double seconds)
{
    const long total = static_cast<long>(seconds + 0.5);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

// The progress bar: files done of the total, rate, time left.  Redrawn
// when a file finishes and twice a second in between.
class ProgressBar {
public:
    // The ticker starts in the body, when every member it reads has been initialised. When the bar
    // is not shown there is no thread, and Finished only counts.
    ProgressBar(std::size_t total, bool shown) : total_(total), shown_(shown)
    {
        if (shown_)
            ticker_ = std::thread([this] { Tick(); });
    }
    ~ProgressBar()
    {
        if (shown_) {
            {
                // Set under the lock, so the change cannot fall between the ticker's test of
                // stopping_ and its going to sleep, where the wake-up would be lost.
                std::lock_guard guard(lock_);
                stopping_ = true;
            }
            wake_.notify_all();
            // Joined before EndProgress, so the ticker cannot draw the bar again after it has been
            // ended.
            ticker_.join();
            EndProgress();
        }
    }
    // Called from the worker threads, several at a time, hence the atomic counters.
    void Finished(bool ok)
    {
        done_.fetch_add(1);
        if (!ok)
            failed_.fetch_add(1);
        if (shown_)
            Draw();
    }

private:
    void Tick()
    {
        std::unique_lock guard(lock_);
        while (!stopping_) {
            // Drawing happens without the lock, so the destructor can set stopping_ meanwhile. The
            // predicate of wait_for is tested before sleeping, so a stop that came during the
            // drawing ends the loop at once instead of after another half second.
            guard.unlock();
            Draw();
            guard.lock();
            wake_.wait_for(guard, std::chrono::milliseconds(500), [this] { return stopping_; });
        }
    }
    void Draw()
    {
        constexpr int Width = 30;
        const std::size_t done = done_.load();
        const double elapsed = SecondsSince(start_);
        const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
        // Rounds down: 7 files of 20 fill 30 * 7 / 20 = 10 cells, and the bar is full only when
        // all files are done. done must not pass total_, or the count of dots below would go
        // negative; RunParallel keeps to this by reporting each index once.
        const int filled = total_ > 0 ? static_cast<int>(Width * done / total_) : Width;
        std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                          std::string(static_cast<std::size_t>(Width - filled), '.') + "]";
        // The time left assumes the average rate so far: 8 files to go at 2 files/s show "0:04".
        // Until a first file is done there is no rate to divide by.
        const std::string left = done > 0 ? Duration(static_cast<double>(total_ - done) / rate) : "-:--";
        char text[200];
        std::snprintf(text, sizeof text, "%s %zu/%zu files  %.1f files/s  %s left", bar.c_str(), done, total_, rate,
                      left.c_str());
        std::string line = text;
        if (const std::size_t failed = failed_.load(); failed > 0)
            line.append("  ").append(std::to_string(failed)).append(" failed");
        ShowProgress(line);
    }

    const std::size_t total_;
    const bool shown_;
    const Clock::time_point start_ = Clock::now();
    std::atomic<std::size_t> done_{0};
    std::atomic<std::size_t> failed_{0};
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread ticker_;
};

// The last path component without its last extension: "archive/sheet.v2.cal" gives "sheet.v2", and
// "scans/" gives "scans". A dot in first place is kept as part of the name, so ".cal" stays
// ".cal". "/" leaves nothing after the slash and becomes "output".
std::string StemOf(const std::string &input)
{
    if (input == "-")
        return "stdin";
    std::string name = input;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    const std::size_t slash = name.find_last_of('/');
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name.empty() ? "output" : name;
}

} // namespace

int DefaultJobs()
{
    // The affinity mask counts just the processors this process is allowed, which can be fewer
    // than the machine has. The fallback may itself return 0 for unknown, which becomes one job.
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0)
        return CPU_COUNT(&cpus);
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int>(cores) : 1;
}

// Workers draw indices from one shared counter, so a slow file holds up one thread and the others
// go on. Both callbacks run on the worker threads at the same time and must cope with that.
// Indices start in order but may finish in any order.
void RunParallel(std::size_t count, int jobs, const std::function<bool(std::size_t)> &task,
                 const std::function<void(std::size_t, bool)> &finished)
{
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        // fetch_add gives each index to exactly one worker. Each worker stops on its first index
        // at or past count, so the counter ends above count.
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            const bool ok = task(i);
            if (finished)
                finished(i, ok);
        }
    };
    // No more threads than items: 5 files with 8 jobs use 5 threads, four in the pool and the
    // calling one. Zero or negative jobs count as one.
    const std::size_t threads = std::min<std::size_t>(count, static_cast<std::size_t>(jobs > 0 ? jobs : 1));
    if (threads <= 1) {
        worker();
        return;
    }
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    worker();
    // The workers hold references to next, task and finished, so they must all end before this
    // function returns.
    for (std::thread &thread : pool)
        thread.join();
}

std::string BatchOutputPath(const std::string &dir, const std::string &input, Format format)
{
    std::string path = dir;
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + StemOf(input) + "." + FormatName(format);
}

// Output names are settled for all inputs before a thread starts; after that outputs and
// firstWriter are only read, so the workers need no lock for them. Each worker reports its own
// failure and passes the result on to the bar, while failures keeps the count for the summary and
// the exit status.
int RunBatch(const DriverModule &driver, const BatchPlan &plan)
{
    std::error_code error;
    std::filesystem::create_directories(plan.dir, error);
    // The directory itself decides, not the error code; the code only adds the reason to the
    // message.
    if (!std::filesystem::is_directory(plan.dir)) {
        ReportFailure({plan.dir, "cannot make the output directory" + (error ? ": " + error.message() : std::string()), 0});
        return ExitFailed;
    }
    // Two inputs of one name would write the same output: the later fail.
    std::vector<std::string> outputs;
    std::map<std::string, std::size_t> firstWriter;
    for (std::size_t i = 0; i < plan.inputs.size(); ++i) {
        outputs.push_back(BatchOutputPath(plan.dir, plan.inputs[i], plan.format));
        // emplace leaves an existing entry alone, so the map keeps the lowest index for each
        // output name.
        firstWriter.emplace(outputs.back(), i);
    }

    const Clock::time_point start = Clock::now();
    std::atomic<std::size_t> failures{0};
    {
        // The inner block ends the bar before the summary is printed: its destructor stops the
        // ticker and closes the progress line.
        ProgressBar bar(plan.inputs.size(), !plan.quiet && isatty(STDERR_FILENO));
        auto convert = [&](std::size_t i) {
            Failure failure;
            const std::size_t first = firstWriter.at(outputs[i]);
            bool ok;
            // With "a/x.cal" and "b/x.cal" as inputs 0 and 1, both map to one output; input 1
            // fails here without being opened, even if input 0 fails to convert. This way two
            // threads do not write one file.
            if (first != i) {
                failure = {plan.inputs[i], "would write " + outputs[i] + ", as " + plan.inputs[first] + " does", 0};
                ok = false;
            } else {
                InputFile input;
                ok = OpenInput(plan.inputs[i], &input, &failure) &&
                     ConvertOne(driver, input, outputs[i], plan.format, plan.options, &failure);
            }
            if (!ok) {
                failures.fetch_add(1);
                ReportFailure(failure);
            }
            return ok;
        };
        RunParallel(plan.inputs.size(), plan.jobs > 0 ? plan.jobs : DefaultJobs(), convert,
                    [&](std::size_t, bool ok) { bar.Finished(ok); });
    }
    const std::size_t failed = failures.load();
    if (!plan.quiet) {
        const std::size_t total = plan.inputs.size();
        std::fprintf(stderr, "cals: converted %zu of %zu file%s into %s in %.2f s", total - failed, total,
                     total == 1 ? "" : "s", plan.dir.c_str(), SecondsSince(start));
        if (failed > 0)
            std::fprintf(stderr, "; %zu failed", failed);
        std::fputc('\n', stderr);
    }
    return failed == 0 ? ExitOk : ExitFailed;
}
