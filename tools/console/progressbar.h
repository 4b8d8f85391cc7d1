// The progress bar of a batch: files done of the total, the rate and the
// time left, redrawn on standard error when a file finishes and twice a
// second in between.  Shown only when asked (a terminal, not --quiet).
#ifndef QEL_TOOLS_CONSOLE_PROGRESSBAR_H
#define QEL_TOOLS_CONSOLE_PROGRESSBAR_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

class ProgressBar {
public:
    ProgressBar(std::size_t total, bool shown);
    ~ProgressBar(); // clears the line
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    // One more file is done; safe from any thread.
    void Finished(bool ok);

private:
    void Tick();
    void Draw();

    const std::size_t total_;
    const bool shown_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::atomic<std::size_t> done_{0};
    std::atomic<std::size_t> failed_{0};
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread ticker_;
};

#endif
