// Every page of a multi-page input, each into its own output: `--page all`
// writes page k of NAME.EXT's input to NAME-000k.EXT (four digits at
// least).  The document is opened and parsed once and its pages taken in
// turn; a page that fails is reported and the pages after it still go.
#ifndef QEL_TOOLS_ENGINE_SPLITPAGES_H
#define QEL_TOOLS_ENGINE_SPLITPAGES_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/convertfile.h"

// The output of page (from 1) for target: "dir/a.tif", 2 -> "dir/a-0002.tif".
std::string PageOutputPath(const std::string &target, uint32_t page);

// What splitting one input came to.
struct PagesOutcome {
    uint32_t pages = 0; // in the input
    uint32_t written = 0;
    uint32_t skipped = 0;          // their outputs were there (skipExisting)
    std::vector<Failure> failures; // one a page that failed, named "NAME page K"
    int64_t outputBytes = 0;       // of the pages written
    bool verified = false;         // some pages were written, and every row of each was decoded on the way
};

// Converts every page of input.  With skipExisting a page whose output
// exists is left as it is, also one whose output appears while the page
// is converted (another run over the same inputs made it).  False, with
// *failure, only when the input cannot be read as a document at all.
bool ConvertEveryPage(const DriverModule &driver, const InputFile &input, const std::string &target,
                      const FormatRow &to, const ConvertOptions &options, bool skipExisting, PagesOutcome *outcome,
                      Failure *failure);

#endif
