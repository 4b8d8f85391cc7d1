// Drawing the progress bar.

#include "console/progressbar.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "console/console.h"
#include "console/summary.h"

ProgressBar::ProgressBar(std::size_t total, bool shown, bool final) : total_(total), final_(final), shown_(shown)
{
    if (shown_)
        ticker_ = std::thread([this] { Tick(); });
}

ProgressBar::~ProgressBar()
{
    if (!shown_)
        return;
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    ticker_.join();
    EndProgress();
}

void ProgressBar::Finished(bool ok)
{
    done_.Finish();
    if (!ok)
        failed_.fetch_add(1);
    if (shown_)
        Draw();
}

void ProgressBar::Tick()
{
    std::unique_lock guard(lock_);
    while (!stopping_) {
        guard.unlock();
        Draw();
        guard.lock();
        wake_.wait_for(guard, std::chrono::milliseconds(500), [this] { return stopping_; });
    }
}

void ProgressBar::Draw()
{
    constexpr int Width = 30;
    std::lock_guard guard(drawing_);
    const std::size_t done = done_.ToDraw();
    // Found before finished, so the total never falls below the count.
    const std::size_t total = std::max(total_.load(std::memory_order_relaxed), done);
    const bool final = final_.load();
    const double elapsed = SecondsSince(start_);
    const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
    const int filled = total > 0 ? static_cast<int>(Width * done / total) : (final ? Width : 0);
    const std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                            std::string(static_cast<std::size_t>(Width - filled), '.') + "]";
    const std::string left =
        final && done > 0 && rate > 0 ? FormatDuration(static_cast<double>(total - done) / rate) : "-:--";
    char text[200];
    std::snprintf(text, sizeof text, "%s %zu/%zu%s files  %.1f files/s  %s left", bar.c_str(), done, total,
                  final ? "" : "+", rate, left.c_str());
    std::string line = text;
    if (const std::size_t failed = failed_.load(); failed > 0)
        line.append("  ").append(std::to_string(failed)).append(" failed");
    ShowProgress(line);
}
