// The worker threads.

#include "engine/workerpool.h"

#include <algorithm>
#include <atomic>
#include <sched.h>
#include <thread>
#include <vector>

// Spreads work over threads, the calling thread being one of them, so a single job starts no
// thread. Both runners return only once all their threads have been joined. The default count
// comes from the process's affinity mask, then from the hardware's core count, and is at least 1.
int DefaultJobs()
{
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0)
        return CPU_COUNT(&cpus);
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int>(cores) : 1;
}

void RunParallel(std::size_t count, int jobs, const std::function<bool(std::size_t)> &task,
                 const std::function<void(std::size_t, bool)> &finished)
{
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        // fetch_add gives each index to one thread only; each thread stops at its first number not
        // below count.
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            const bool ok = task(i);
            if (finished)
                finished(i, ok);
        }
    };
    // 3 tasks with 8 jobs use 3 threads; jobs of 0 or less count as 1.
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
    for (std::thread &thread : pool)
        thread.join();
}

void RunWorkers(int jobs, const std::function<bool()> &step)
{
    auto worker = [&] {
        while (step()) {}
    };
    // 0 becomes 1 and 1000 becomes 256, so the reserve below never sees a negative size.
    const int threads = std::clamp(jobs, 1, static_cast<int>(MaxJobs));
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(threads - 1));
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    worker();
    for (std::thread &thread : pool)
        thread.join();
}
