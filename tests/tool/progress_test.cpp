// The progress bar's count: workers finish files and draw from their own
// threads at once, and the count drawn must never go back.
#include "console/progressbar.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(ProgressCount, WhatIsDrawnNeverGoesBackAndEndsAtTheTotal)
{
    constexpr int Threads = 8, Files = 5000;
    ProgressCount count;
    std::mutex drawing;
    std::vector<std::size_t> drawn;
    drawn.reserve(Threads * Files);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < Files; ++i) {
                count.Finish();
                std::lock_guard guard(drawing);
                drawn.push_back(count.ToDraw());
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    ASSERT_EQ(drawn.size(), static_cast<std::size_t>(Threads * Files));
    for (std::size_t i = 1; i < drawn.size(); ++i)
        ASSERT_GE(drawn[i], drawn[i - 1]) << "at draw " << i;
    EXPECT_EQ(drawn.back(), static_cast<std::size_t>(Threads * Files));
    std::lock_guard guard(drawing);
    EXPECT_EQ(count.ToDraw(), static_cast<std::size_t>(Threads * Files));
}

} // namespace
