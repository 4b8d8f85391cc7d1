// Several sheets into one document: `cals convert --join OUT IN...` makes
// one multi-page TIFF or PDF of the inputs' sheets, in the inputs' order.
// Group 4 data move as they stand (coded again from their rows where
// they hold zero-length runs and the document's readers take those
// otherwise); sheets that are rows are coded to Group 4 on the way.  A sheet that cannot be read, or whose copied data
// do not decode to its rows (unless --no-verify), is left out and
// reported, and the document is made of the others.
#ifndef QEL_TOOLS_ENGINE_JOINFILES_H
#define QEL_TOOLS_ENGINE_JOINFILES_H

#include <cstddef>
#include <string>
#include <vector>

#include "engine/convertfile.h"
#include "walk.h"

struct JoinPlan {
    std::vector<files::FoundInput> inputs; // in the document's order
    std::string output;                    // "-": standard output
    std::string label;                     // how messages name the output; empty: as output
    const FormatRow *format = nullptr;     // carries pages, takes Group 4
    ConvertOptions options;                // --page N takes that page of each input; all, every page
};

// What a join came to: the sheets joined, and one failure a sheet (or
// input) left out.
struct JoinOutcome {
    std::size_t joined = 0;
    std::vector<Failure> failures;
};

// Writes the document of every sheet that can be read; it appears
// complete or not at all.  Every sheet is read through once before the
// document is begun, so that the document states its true page count and
// holds no half-written page.  False (with *failure) when no document was
// written: no sheet could be read, or the output could not be made.
bool JoinFiles(const DriverModule &driver, const JoinPlan &plan, JoinOutcome *outcome, Failure *failure);

// The closing line of joins: "4 sheets: 3 joined, 0 skipped, 1 failed in
// 0:01", with "into 2 documents" when there were several.
std::string JoinSummary(std::size_t documents, std::size_t joined, std::size_t skipped, std::size_t failed,
                        double seconds);

#endif
