// The process's thread budget.

#include "threadbudget.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace raster {

namespace {

// Counts the SheetInFlight objects alive in one atomic counter and divides the process's cores by
// that count.
std::atomic<unsigned> inFlight{0};

} // namespace

unsigned BudgetCores()
{
    static const unsigned cores = [] {
        // The affinity mask comes first, as it may allow fewer cores than the machine has.
        cpu_set_t cpus;
        if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0)
            return static_cast<unsigned>(CPU_COUNT(&cpus));
        return std::max(1u, std::thread::hardware_concurrency());
    }();
    return cores;
}

SheetInFlight::SheetInFlight()
{
    inFlight.fetch_add(1, std::memory_order_relaxed);
}

SheetInFlight::~SheetInFlight()
{
    inFlight.fetch_sub(1, std::memory_order_relaxed);
}

unsigned ThreadsPerSheet()
{
    // With 8 cores, 3 sheets get 2 threads each; 16 sheets would get 0, hence the outer max.
    const unsigned sheets = std::max(1u, inFlight.load(std::memory_order_relaxed));
    return std::max(1u, BudgetCores() / sheets);
}

} // namespace raster
