// Many conversions at once: inputs streamed from a walk (operands, trees,
// lists) into an output directory that mirrors them, on the worker pool
// (one driver object per file; they share nothing), with a progress bar
// when standard error is a terminal, a report line per file when asked,
// and a summary at the end.
#ifndef QEL_TOOLS_ENGINE_BATCHRUN_H
#define QEL_TOOLS_ENGINE_BATCHRUN_H

#include <string>

#include "engine/batchplan.h"
#include "engine/convertfile.h"
#include "engine/report.h"

namespace files {
class InputWalk;
}

struct BatchPlan {
    files::InputWalk *inputs = nullptr; // read as the run goes
    std::string dir;                    // the output directory
    const FormatRow *format = nullptr;
    ConvertOptions options;
    int jobs = 0;              // 0: one per core
    bool quiet = false;        // no progress bar, no summary
    bool skipExisting = false; // an output that exists is skipped, not failed
    Shard shard;               // the inputs taken
    std::string report;        // --report: JSON Lines; empty for none
};

// Converts every input; true when none failed (skipped ones are fine).
// A walk that finds no input at all (in any shard) is said ("no input
// files") and sets *foundNone.
bool RunBatch(const DriverModule &driver, const BatchPlan &plan, bool *foundNone = nullptr);

// One input into one named output ("-": standard output), with
// --skip-existing and --report as a batch has them; failures reported.
bool RunSingle(const DriverModule &driver, const std::string &input, const std::string &output, const FormatRow &format,
               const ConvertOptions &options, bool skipExisting, const std::string &report);

#endif
