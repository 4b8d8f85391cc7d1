// A document per folder: `cals convert -r --join-each --to pdf -o OUT
// archive` makes OUT/dwg01.pdf of the sheets in archive/dwg01, in the
// natural order of their names (sheet2 before sheet10), for every folder
// of the tree that holds sheets; sheets at the top of the tree make
// OUT/archive.pdf.  Each document is a join (joinfiles.h): a bad sheet is
// left out and reported, the rest joined.
#ifndef QEL_TOOLS_ENGINE_JOINEACH_H
#define QEL_TOOLS_ENGINE_JOINEACH_H

#include <string>

#include "engine/convertfile.h"

namespace files {
class InputWalk;
}

struct JoinEachPlan {
    files::InputWalk *inputs = nullptr;
    std::string dir;                   // the output directory
    const FormatRow *format = nullptr; // carries pages, takes Group 4
    ConvertOptions options;
    bool quiet = false;        // no summary
    bool skipExisting = false; // a document that exists is left, not failed
};

// Makes every folder's document; true when no sheet or document failed.
bool JoinEachFolder(const DriverModule &driver, const JoinEachPlan &plan);

#endif
