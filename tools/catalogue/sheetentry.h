// What the catalogue keeps of one file of the archive, read the way
// `cals check` reads it: a CALS file's header through the driver, with
// check's findings about its form; any other format through its reader in
// the format table.  Data are decoded only when asked (verify), as
// `check` does, so that indexing a tree of headers stays fast.
#ifndef QEL_TOOLS_CATALOGUE_SHEETENTRY_H
#define QEL_TOOLS_CATALOGUE_SHEETENTRY_H

#include <cstdint>
#include <string>

#include "calsio/drivermodule.h"
#include "catalogue/catalogue.h"

namespace catalogue {

struct EntryOptions {
    bool verify = false;  // decode the data in full
    uint64_t maxPels = 0; // sheets of more pels are not decoded (0: no limit)
};

// Fills row (whose path, size and stamp the caller set) from the file
// opened as openPath.  A file that cannot be read is still a row, with
// status "error" and the reason among its findings.
void ReadSheetEntry(const DriverModule &driver, const std::string &openPath, const EntryOptions &options,
                    SheetRow *row);

} // namespace catalogue

#endif
