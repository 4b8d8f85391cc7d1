// The progress bar of a batch: files done of the total, the rate and the
// time left, redrawn on standard error when a file finishes and twice a
// second in between.  Shown only when asked (a terminal, not --quiet).
//
// The total may grow while the bar is up: a tree is walked as it is
// converted, so the bar counts the files found so far ("120/340+") until
// the walk ends.
#ifndef QEL_TOOLS_CONSOLE_PROGRESSBAR_H
#define QEL_TOOLS_CONSOLE_PROGRESSBAR_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

// The count a progress line shows.  Workers finish files at once and draw
// from their own threads: each draw takes the count under the drawing
// lock and shows the most any draw has seen, so a thread that read the
// count early and drew late cannot make it go back.
class ProgressCount {
public:
    // One more file finished; any thread.
    void Finish() { finished_.fetch_add(1, std::memory_order_relaxed); }
    std::size_t finished() const { return finished_.load(std::memory_order_relaxed); }
    // The count to draw now; only under the caller's drawing lock.
    std::size_t ToDraw()
    {
        const std::size_t now = finished();
        if (now > drawn_)
            drawn_ = now;
        return drawn_;
    }

private:
    std::atomic<std::size_t> finished_{0};
    std::size_t drawn_ = 0;
};

class ProgressBar {
public:
    // total: the files known now; final: whether more may be found.
    ProgressBar(std::size_t total, bool shown, bool final = true);
    ~ProgressBar(); // clears the line
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    // One more file to do, and no more to come; safe from any thread.
    void Found() { total_.fetch_add(1, std::memory_order_relaxed); }
    void AllFound() { final_.store(true); }
    // One more file is done; safe from any thread.
    void Finished(bool ok);

private:
    void Tick();
    void Draw();

    std::atomic<std::size_t> total_;
    std::atomic<bool> final_;
    const bool shown_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    ProgressCount done_;
    std::atomic<std::size_t> failed_{0};
    std::mutex drawing_; // one line drawn at a time, with the count it read
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread ticker_;
};

#endif
