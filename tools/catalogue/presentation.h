// The catalogue as IIIF Presentation 3.0 resources, for any IIIF viewer: a
// Collection per folder (its sub-folders, and its Manifest when it holds
// sheets) and a Manifest per folder that holds sheets, a Canvas per sheet
// in natural order with the image service that serves it.
//
// Folders and sheets are named in URLs as the image service names sheets:
// the path below the root, percent-encoded ("dwg01%2Fsheet1.cal"); the
// root folder is "top".
#ifndef QEL_TOOLS_CATALOGUE_PRESENTATION_H
#define QEL_TOOLS_CATALOGUE_PRESENTATION_H

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "catalogue/catalogue.h"

namespace catalogue {

// The id of a folder in the URLs below.
std::string FolderId(const std::string &folder);
// The folder an id names ("top": the root); empty when the id is not one
// (bad percent-encoding, "..", a NUL).
std::optional<std::string> FolderOfId(const std::string &id);

// base: what the URLs start with ("http://archive:8182"), no slash at the
// end.  Null when the folder holds no sheets at any depth.
std::optional<nlohmann::json> CollectionJson(Catalogue &catalogue, const std::string &folder, const std::string &base);
// Null when the folder holds no sheets of its own.
std::optional<nlohmann::json> ManifestJson(Catalogue &catalogue, const std::string &folder, const std::string &base);

// A sheet's width and height as it is viewed (upright): orientations 5 to
// 8 turn it a quarter.
uint32_t ViewedWidth(const SheetRow &sheet);
uint32_t ViewedHeight(const SheetRow &sheet);

// A sheet's label: its figid, else its file name.
std::string SheetLabel(const SheetRow &sheet);

} // namespace catalogue

#endif
