// What a sheet states about itself beside its pels: its stored size, its
// density in each direction, how its stored rows are turned for viewing,
// and the document's text records.  Every image format takes and gives
// this one shape, and keeps as much of it as it can hold.
#ifndef QEL_TOOLS_SHEETMETA_H
#define QEL_TOOLS_SHEETMETA_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "format/orientation.h"

namespace raster {

// Text records by keyword ("srcdocid", "figid", ...), in record order.
// Which keywords exist is the CALS layer's business; image formats store
// and return whatever pairs they are given.
using TextRecords = std::vector<std::pair<std::string, std::string>>;

struct SheetMeta {
    uint32_t width = 0;  // stored pels per row
    uint32_t length = 0; // stored rows
    double dpiX = 0;     // pels per inch across; 0 when the source does not say
    double dpiY = 0;     // down the page; 0 when the source does not say
    // How the stored rows are laid out (format/orientation.h).
    Orientation orientation = CalsNormalOrientation;
    TextRecords records;
};

// Records as text, and back: lines of "keyword: value" (TIFF's
// ImageDescription, PBM's comments).  A line whose keyword is not all
// lower-case letters is not a record and is ignored; control characters
// in a value become spaces, so that a value cannot start a line of its own.
std::string RecordsToDescription(const TextRecords &records);
TextRecords RecordsFromDescription(const std::string &text);

} // namespace raster

#endif
