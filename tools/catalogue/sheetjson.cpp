// A catalogue row as JSON.

#include "catalogue/sheetjson.h"

#include "console/jsonline.h"

namespace catalogue {

// Turns one catalogue row into a JSON object, passing the path, folder, record texts and findings
// through JsonText. A density of 0 becomes null, so clients can tell "not known" from a number.
nlohmann::json SheetJson(const SheetRow &row)
{
    nlohmann::json records = nlohmann::json::object();
    // Keyed by keyword, so if one came twice the later text would replace the earlier.
    for (const auto &[keyword, text] : row.sheet.records)
        records[keyword] = JsonText(text);
    nlohmann::json findings = nlohmann::json::array();
    for (const std::string &finding : row.findings)
        findings.push_back(JsonText(finding));
    return {
        {"path", JsonText(row.path)},
        {"id", IiifId(row.path)},
        {"folder", JsonText(row.folder)},
        {"format", row.format},
        {"width", row.sheet.width},
        {"length", row.sheet.length},
        {"dpi", RowDpi(row) == 0 ? nlohmann::json(nullptr) : nlohmann::json(RowDpi(row))},
        {"orientation", TiffNumber(row.sheet.orientation)},
        {"records", std::move(records)},
        {"status", row.status},
        {"findings", std::move(findings)},
    };
}

} // namespace catalogue
