// Where a batch puts each output: DIR/NAME.EXT for every input, and which
// inputs would write an output that an earlier one writes already.
#ifndef QEL_TOOLS_ENGINE_BATCHPLAN_H
#define QEL_TOOLS_ENGINE_BATCHPLAN_H

#include <cstddef>
#include <string>
#include <vector>

#include "formats/formattable.h"

struct PlannedOutput {
    std::string path;      // DIR/NAME.EXT
    std::size_t firstUser; // the first input that writes path; itself when none before
};

// The output path of one input: DIR/NAME.EXT, NAME the input's base name
// without its extension ("stdin" for "-").
std::string BatchOutputPath(const std::string &dir, const std::string &input, const FormatRow &format);

// The outputs of all inputs, in their order.
std::vector<PlannedOutput> PlanOutputs(const std::string &dir, const std::vector<std::string> &inputs,
                                       const FormatRow &format);

#endif
