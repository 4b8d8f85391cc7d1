// The archive as a IIIF Image API 3.0 service (compliance level 2 with
// mirroring, upscaling, bitonal and grey qualities and TIFF): the routes
// of /iiif/3/ for the server's route table.
//
//   /iiif/3/{id}                       303 to its info.json
//   /iiif/3/{id}/info.json             the picture's size, tiles and features
//   /iiif/3/{id}/{region}/{size}/{rotation}/{quality}.{format}
//
// {id} is the file's path below the root, with "/" written "%2F".
#ifndef QEL_TOOLS_SERVE_IIIFSERVICE_H
#define QEL_TOOLS_SERVE_IIIFSERVICE_H

#include <cstdint>
#include <string>
#include <vector>

#include "serve/httpserver.h"
#include "serve/sheetcache.h"

namespace serve {

struct IiifOptions {
    // What ids are made absolute with ("https://example.org/images"); empty:
    // http:// and the request's Host.
    std::string baseUrl;
    // The fallback when a request has no usable Host: "127.0.0.1:8182".
    std::string listenAuthority;
    uint64_t maxArea = 16777216; // pels of one response
    uint32_t tileSize = 512;
};

class IiifService {
public:
    IiifService(SheetCache &cache, IiifOptions options) : cache_(cache), options_(std::move(options)) {}
    // The rows this service adds to the route table.
    std::vector<Route> Routes();
    HttpResponse Handle(const HttpRequest &request);
    // Where the server listens, for requests without a usable Host; set
    // once, before any client can know the port.
    void SetListenAuthority(std::string authority) { options_.listenAuthority = std::move(authority); }
    // What absolute URLs start with for a request: --base-url, else
    // http:// and the request's Host (or where the server listens).
    std::string BaseUrl(const HttpRequest &request) const;

private:
    HttpResponse Info(const HttpRequest &request, const std::string &id, const std::string &base);
    HttpResponse Image(const HttpRequest &request, const std::string &id, const std::string &base,
                       const std::vector<std::string> &segments);

    SheetCache &cache_;
    IiifOptions options_;
};

// The scale factors of a picture's tiles: 1, 2, 4, ... up to the first
// at which the whole picture fits one tile.
std::vector<uint32_t> ScaleFactors(uint32_t width, uint32_t height, uint32_t tile);

// Whether an If-None-Match header names the tag.
bool MatchesETag(const std::string &ifNoneMatch, const std::string &etag);

} // namespace serve

#endif
