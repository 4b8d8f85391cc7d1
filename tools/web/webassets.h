// The files of the archive's pages, built into the binary so that the
// pages need nothing but the server: the two pages, their script and
// style, and the viewer (OpenSeadragon, third_party/openseadragon).
#ifndef QEL_TOOLS_WEB_WEBASSETS_H
#define QEL_TOOLS_WEB_WEBASSETS_H

#include <span>
#include <string_view>

namespace web {

struct WebAsset {
    std::string_view name; // "index.html", "app.js", ...
    std::string_view type; // the media type it is served as
    std::string_view bytes;
};

std::span<const WebAsset> WebAssets();
// The asset of that name, or null.
const WebAsset *FindWebAsset(std::string_view name);

} // namespace web

#endif
