// IIIF Presentation 3.0 resources from the catalogue.

#include "catalogue/presentation.h"

#include "console/jsonline.h"

namespace catalogue {

namespace {

// Builds IIIF JSON from catalogue rows at two levels: a collection links a folder's sub-folders
// and its own manifest, and a manifest holds a canvas for each sheet in the folder. CollectionJson
// and ManifestJson query the catalogue on each call and keep nothing between calls; the helpers
// above them only shape rows already fetched. Folder ids are made by FolderId and read back by
// FolderOfId, so a change to one has to be matched in the other.
constexpr const char *Context = "http://iiif.io/api/presentation/3/context.json";

// A language map of text that has no language of its own.
nlohmann::json Label(const std::string &text)
{
    // The inner braces make a one-element array and the outer ones an object: "Pump" becomes
    // {"none": ["Pump"]}.
    return {{"none", {JsonText(text)}}};
}

std::string LastName(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderLabel(const std::string &folder)
{
    return folder.empty() ? "top" : LastName(folder);
}

nlohmann::json Thumbnail(const SheetRow &sheet, const std::string &base)
{
    // json::array is spelled out because bare braces around string-keyed pairs would become an
    // object, where IIIF wants a list. "!200,200" asks for the image scaled to fit that box with
    // its proportions kept.
    return nlohmann::json::array({{
        {"id", base + "/iiif/3/" + IiifId(sheet.path) + "/full/!200,200/0/default.jpg"},
        {"type", "Image"},
        {"format", "image/jpeg"},
    }});
}

nlohmann::json Canvas(const SheetRow &sheet, const std::string &base)
{
    const std::string id = IiifId(sheet.path);
    const std::string canvas = base + "/iiif/canvas/" + id;
    // Canvas and image body share this one pair of sizes, so the painted image fills the canvas
    // exactly.
    const uint32_t width = ViewedWidth(sheet), height = ViewedHeight(sheet);
    nlohmann::json metadata = nlohmann::json::array();
    for (const auto &[keyword, text] : sheet.sheet.records)
        metadata.push_back({{"label", {{"en", {keyword}}}}, {"value", Label(text)}});
    metadata.push_back({{"label", {{"en", {"file"}}}}, {"value", Label(sheet.path)}});
    // A density of 0 leaves the entry out instead of showing "0 dpi".
    if (const uint32_t dpi = RowDpi(sheet); dpi != 0)
        metadata.push_back({{"label", {{"en", {"density"}}}}, {"value", Label(std::to_string(dpi) + " dpi")}});
    // The body's id is a plain JPEG URL for clients that ignore services; the service id is the
    // same URL cut off after the sheet's id, from which a viewer builds its own tile requests.
    const nlohmann::json image = {
        {"id", base + "/iiif/3/" + id + "/full/max/0/default.jpg"},
        {"type", "Image"},
        {"format", "image/jpeg"},
        {"width", width},
        {"height", height},
        {"service",
         nlohmann::json::array({{{"id", base + "/iiif/3/" + id}, {"type", "ImageService3"}, {"profile", "level2"}}})},
    };
    // IIIF nests the image as canvas, annotation page, annotation. The ids below extend the canvas
    // id, and the annotation's target has to equal it for the image to be painted there.
    return {
        {"id", canvas},
        {"type", "Canvas"},
        {"label", Label(SheetLabel(sheet))},
        {"width", width},
        {"height", height},
        {"metadata", std::move(metadata)},
        {"thumbnail", Thumbnail(sheet, base)},
        {"items", nlohmann::json::array({{
                      {"id", canvas + "/page"},
                      {"type", "AnnotationPage"},
                      {"items", nlohmann::json::array({{
                                    {"id", canvas + "/page/image"},
                                    {"type", "Annotation"},
                                    {"motivation", "painting"},
                                    {"body", image},
                                    {"target", canvas},
                                }})},
                  }})},
    };
}

} // namespace

std::string FolderId(const std::string &folder)
{
    return folder.empty() ? "top" : IiifId(folder);
}

// The root comes back as a present but empty string and a bad id as nullopt, so callers must test
// for presence, not for emptiness.
std::optional<std::string> FolderOfId(const std::string &id)
{
    if (id == "top")
        return std::string();
    std::string folder;
    // Names below the root only: no empty, "." or ".." step, no NUL.
    if (!DecodeId(id, &folder) || folder.empty())
        return std::nullopt;
    // Checks the decoded path step by step: "a/../b" stops at "..", while "/a" and "a/" each yield
    // an empty step and are refused too.
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = folder.find('/', start);
        const std::string step = folder.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (step.empty() || step == "." || step == "..")
            return std::nullopt;
        if (slash == std::string::npos)
            return folder;
        start = slash + 1;
    }
}

// A sheet stored 3400 wide and 2200 long that is turned a quarter is viewed 2200 wide and 3400
// high.
uint32_t ViewedWidth(const SheetRow &sheet)
{
    return Transposes(sheet.sheet.orientation) ? sheet.sheet.length : sheet.sheet.width;
}
uint32_t ViewedHeight(const SheetRow &sheet)
{
    return Transposes(sheet.sheet.orientation) ? sheet.sheet.width : sheet.sheet.length;
}

std::string SheetLabel(const SheetRow &sheet)
{
    // An empty figid is passed over, so the label falls back to the file name.
    for (const auto &[keyword, text] : sheet.sheet.records) {
        if (keyword == "figid" && !text.empty())
            return text;
    }
    return LastName(sheet.path);
}

std::optional<nlohmann::json> CollectionJson(Catalogue &catalogue, const std::string &folder, const std::string &base)
{
    nlohmann::json items = nlohmann::json::array();
    for (const std::string &child : catalogue.FoldersIn(folder)) {
        items.push_back({{"id", base + "/iiif/collection/" + FolderId(child)},
                         {"type", "Collection"},
                         {"label", Label(FolderLabel(child))}});
    }
    // The folder's sheets appear as one manifest link, never one by one; the first sheet lends it
    // the thumbnail.
    const std::vector<SheetRow> sheets = catalogue.SheetsIn(folder);
    if (!sheets.empty()) {
        nlohmann::json manifest = {{"id", base + "/iiif/manifest/" + FolderId(folder)},
                                   {"type", "Manifest"},
                                   {"label", Label(FolderLabel(folder))},
                                   {"thumbnail", Thumbnail(sheets.front(), base)}};
        items.push_back(std::move(manifest));
    }
    // A folder with sub-folders but no sheets of its own still gives a collection.
    if (items.empty())
        return std::nullopt;
    return nlohmann::json{
        {"@context", Context},       {"id", base + "/iiif/collection/" + FolderId(folder)},
        {"type", "Collection"},      {"label", Label(FolderLabel(folder))},
        {"items", std::move(items)},
    };
}

std::optional<nlohmann::json> ManifestJson(Catalogue &catalogue, const std::string &folder, const std::string &base)
{
    const std::vector<SheetRow> sheets = catalogue.SheetsIn(folder);
    // Sheets further down do not count here, and front() below relies on this test.
    if (sheets.empty())
        return std::nullopt;
    nlohmann::json canvases = nlohmann::json::array();
    for (const SheetRow &sheet : sheets)
        canvases.push_back(Canvas(sheet, base));
    nlohmann::json manifest = {
        {"@context", Context},
        {"id", base + "/iiif/manifest/" + FolderId(folder)},
        {"type", "Manifest"},
        {"label", Label(FolderLabel(folder))},
        {"summary", Label(std::to_string(sheets.size()) + (sheets.size() == 1 ? " sheet" : " sheets"))},
        {"thumbnail", Thumbnail(sheets.front(), base)},
        {"items", std::move(canvases)},
    };
    if (!folder.empty()) {
        manifest["partOf"] = nlohmann::json::array(
            {{{"id", base + "/iiif/collection/" + FolderId(FolderOf(folder))}, {"type", "Collection"}}});
    }
    return manifest;
}

} // namespace catalogue
