// Bringing a catalogue up to date with the tree it describes: every file
// below the root of a format the tool reads is read when it is new or its
// size or modification time changed, and the rows of files that are gone
// are dropped.  Used by `cals index` and by `cals serve`, which keeps a
// catalogue of its own up to date while it serves.
#ifndef QEL_TOOLS_CATALOGUE_INDEXER_H
#define QEL_TOOLS_CATALOGUE_INDEXER_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include "calsio/drivermodule.h"
#include "catalogue/catalogue.h"
#include "catalogue/sheetentry.h"

namespace catalogue {

struct IndexCounts {
    std::size_t added = 0, changed = 0, unchanged = 0, removed = 0;
    std::size_t errors = 0;     // sheets recorded with status "error"
    std::size_t unreadable = 0; // directories that could not be walked
};

struct IndexOptions {
    EntryOptions entry;
    int jobs = 1; // files read at once
    // Told of each directory that cannot be walked ("path: why"); may be null.
    std::function<void(const std::string &)> report;
    // Set by another thread to end the walk early (what was read is kept).
    const std::atomic<bool> *stop = nullptr;
};

// root: the absolute path the catalogue records.  False with *error when
// the catalogue cannot be written; an unreadable directory is counted,
// reported, and keeps the rows below it (it may be back next time).
bool UpdateCatalogue(Catalogue &catalogue, const DriverModule &driver, const std::string &root,
                     const IndexOptions &options, IndexCounts *counts, std::string *error);

} // namespace catalogue

#endif
