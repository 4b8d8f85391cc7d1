// Several sheets into one document: `cals convert --join OUT IN...` makes
// one multi-page TIFF or PDF of the inputs' sheets, in the inputs' order.
// Group 4 data move as they stand; sheets that are rows are coded to
// Group 4 on the way.
#ifndef QEL_TOOLS_ENGINE_JOINFILES_H
#define QEL_TOOLS_ENGINE_JOINFILES_H

#include <string>
#include <vector>

#include "engine/convertfile.h"

struct JoinPlan {
    std::vector<std::string> inputs; // in the document's order
    std::string output;              // "-": standard output
    const FormatRow *format = nullptr; // carries pages, takes Group 4
    ConvertOptions options;          // --page N takes that page of each input; all, every page
};

// Writes the document; it appears complete or not at all.  The first
// input that fails ends the join with its failure.
bool JoinFiles(const DriverModule &driver, const JoinPlan &plan, Failure *failure);

#endif
