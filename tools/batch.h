// Many conversions at once: every input into one directory, on several
// threads (one driver object per file; they share nothing), with a
// progress bar when standard error is a terminal and a summary at the end.
#ifndef QEL_TOOLS_BATCH_H
#define QEL_TOOLS_BATCH_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "convert.h"

constexpr long MaxBatchJobs = 256;

struct BatchPlan {
    std::string dir;
    std::vector<std::string> inputs;
    Format format = Format::Unknown;
    ConvertOptions options;
    int jobs = 0;       // 0: one per core
    bool quiet = false; // no progress bar, no summary
};

// Converts every input; 0 when all were converted, else 1.
int RunBatch(const DriverModule &driver, const BatchPlan &plan);

// The cores this process may run on.
int DefaultJobs();

// Runs task(i) once for every i below count on up to jobs threads.
// progress, when given, sees each finished index and whether it succeeded.
void RunParallel(std::size_t count, int jobs, const std::function<bool(std::size_t)> &task,
                 const std::function<void(std::size_t, bool)> &finished);

// Where a batch puts the output of input: DIR/NAME.EXT.
std::string BatchOutputPath(const std::string &dir, const std::string &input, Format format);

#endif
