// A catalogue row as JSON, the same for `cals search --json` and the
// server's search: path, IIIF id, folder, size, density, orientation,
// records, check's status and findings.
#ifndef QEL_TOOLS_CATALOGUE_SHEETJSON_H
#define QEL_TOOLS_CATALOGUE_SHEETJSON_H

#include <nlohmann/json.hpp>

#include "catalogue/catalogue.h"

namespace catalogue {

nlohmann::json SheetJson(const SheetRow &row);

} // namespace catalogue

#endif
