// Many conversions at once: every input into one directory, on the worker
// pool (one driver object per file; they share nothing), with a progress
// bar when standard error is a terminal and a summary at the end.
#ifndef QEL_TOOLS_ENGINE_BATCHRUN_H
#define QEL_TOOLS_ENGINE_BATCHRUN_H

#include <string>
#include <vector>

#include "engine/convertfile.h"

struct BatchPlan {
    std::string dir;
    std::vector<std::string> inputs;
    const FormatRow *format = nullptr;
    ConvertOptions options;
    int jobs = 0;       // 0: one per core
    bool quiet = false; // no progress bar, no summary
};

// Converts every input; true when all were converted.
bool RunBatch(const DriverModule &driver, const BatchPlan &plan);

#endif
