// The IIIF routes: info.json, images, the base URI's redirect.

#include "serve/iiifservice.h"

#include <nlohmann/json.hpp>

#include "serve/encode.h"
#include "serve/iiifrequest.h"
#include "serve/render.h"
#include "serve/sheetpath.h"

namespace serve {

namespace {

// Both slashes matter: Handle cuts the path by this length, and URLs are built by joining it
// straight to the base and the id.
constexpr const char *Prefix = "/iiif/3/";
constexpr const char *Context = "http://iiif.io/api/image/3/context.json";
constexpr const char *ProfileLink = "<http://iiif.io/api/image/3/level2.json>;rel=\"profile\"";

// Empty pieces are kept, so "a/" gives "a" and "", which is how Handle sees a trailing slash. Even
// an empty text yields one piece.
std::vector<std::string> Split(const std::string &text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = text.find('/', start);
        parts.push_back(text.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            return parts;
        start = slash + 1;
    }
}

// FNV-1a, for tags that change with the file and the request.
std::string Tag(const std::string &text)
{
    uint64_t hash = 1469598103934665603ull;
    for (const char c : text) {
        // The cast keeps bytes from 0x80 up from being sign-extended, which would flip the high
        // bits of the hash where char is signed.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    // The tag takes 19 bytes: 16 hex digits, two quotes and the ending null. The quotes are part
    // of the tag, and MatchesETag compares with them.
    char out[24];
    std::snprintf(out, sizeof out, "\"%016llx\"", static_cast<unsigned long long>(hash));
    return out;
}

// A Host header as it may stand in a URL: a name or address and a port.
bool IsAuthority(const std::string &host)
{
    if (host.empty() || host.size() > 255)
        return false;
    for (const char c : host) {
        // Brackets and colons admit IPv6 addresses and ports. A slash, space, "@" or line break is
        // refused, so the host can add neither a path nor a further header line.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == ':' || c == '[' || c == ']';
        if (!ok)
            return false;
    }
    return true;
}

// The tag and lifetime are sent again so that a client can renew the copy it holds; there is no
// body.
HttpResponse NotModified(const std::string &etag, const char *cacheControl)
{
    HttpResponse response;
    response.status = 304;
    response.headers = {{"ETag", etag}, {"Cache-Control", cacheControl}};
    return response;
}

HttpResponse Error(const SheetError &error, const std::string &id)
{
    if (error.status == 404)
        return HttpResponse::Text(404, "no sheet is served as " + id);
    return HttpResponse::Text(error.status, id + ": " + error.reason);
}

// Lifetimes are in seconds, a day for images and an hour for info.json. After that a client can
// ask again with the tag and get a 304.
constexpr const char *ImageCacheControl = "public, max-age=86400";
constexpr const char *InfoCacheControl = "public, max-age=3600";

} // namespace

std::vector<uint32_t> ScaleFactors(uint32_t width, uint32_t height, uint32_t tile)
{
    std::vector<uint32_t> factors;
    for (uint64_t f = 1;; f *= 2) {
        factors.push_back(static_cast<uint32_t>(f));
        // The divisions round up, so a partly filled last pel counts. For 5000 x 3000 and a tile
        // of 512, factor 8 still leaves 625 across and 16 leaves 313, which gives 1, 2, 4, 8, 16.
        if ((width + f - 1) / f <= tile && (height + f - 1) / f <= tile)
            return factors;
    }
}

bool MatchesETag(const std::string &ifNoneMatch, const std::string &etag)
{
    std::size_t start = 0;
    while (start < ifNoneMatch.size()) {
        std::size_t comma = ifNoneMatch.find(',', start);
        if (comma == std::string::npos)
            comma = ifNoneMatch.size();
        std::string item = ifNoneMatch.substr(start, comma - start);
        const std::size_t a = item.find_first_not_of(" \t"), b = item.find_last_not_of(" \t");
        item = a == std::string::npos ? "" : item.substr(a, b - a + 1);
        // The weak mark is dropped before comparing, so W/"x" matches "x".
        if (item.starts_with("W/"))
            item = item.substr(2);
        if (item == "*" || item == etag)
            return true;
        start = comma + 1;
    }
    return false;
}

std::vector<Route> IiifService::Routes()
{
    // The handler holds this, so the service must outlive the routes and stay where it is.
    return {{Prefix, false, [this](const HttpRequest &request) { return Handle(request); }}};
}

std::string IiifService::BaseUrl(const HttpRequest &request) const
{
    // A configured base URL wins over the Host header. It should not end in a slash, since Prefix
    // starts with one.
    if (!options_.baseUrl.empty())
        return options_.baseUrl;
    const std::string host = request.Header("host");
    return "http://" + (IsAuthority(host) ? host : options_.listenAuthority);
}

HttpResponse IiifService::Handle(const HttpRequest &request)
{
    // The split comes before any decoding, so an id's "%2F" stays inside its segment. The path
    // must be at least as long as Prefix, or substr throws.
    const std::vector<std::string> segments = Split(request.path.substr(std::string(Prefix).size()));
    std::string id;
    if (segments.empty() || !DecodeId(segments[0], &id) || !IsSheetIdForm(id))
        return HttpResponse::Text(404, "no sheet is served at that path");
    const std::string base = BaseUrl(request);
    if (segments.size() == 1 || (segments.size() == 2 && segments[1].empty())) {
        SheetFacts facts;
        SheetError error;
        // Only a 404 stops the redirect; another failure is left for info.json to report.
        if (!cache_.Facts(id, &facts, &error) && error.status == 404)
            return Error(error, id);
        HttpResponse response;
        response.status = 303;
        response.headers.emplace_back("Location", base + Prefix + IiifId(id) + "/info.json");
        return response;
    }
    if (segments.size() == 2 && segments[1] == "info.json")
        return Info(request, id, base);
    // Five segments are the id and the four parts of an image request.
    if (segments.size() == 5)
        return Image(request, id, base, segments);
    return HttpResponse::Text(400, "not an image request: {id}/{region}/{size}/{rotation}/{quality}.{format}");
}

HttpResponse IiifService::Info(const HttpRequest &request, const std::string &id, const std::string &base)
{
    SheetFacts facts;
    SheetError error;
    if (!cache_.Facts(id, &facts, &error))
        return Error(error, id);
    const bool linkedData = request.Header("accept").find("application/ld+json") != std::string::npos;
    // The tag covers what varies between requests for one sheet: the base, which is written into
    // the id, and the media type. Without them two different bodies would share a tag.
    const std::string etag = Tag(facts.identity.Text() + "|info|" + base + "|" + (linkedData ? "ld" : "json"));
    if (MatchesETag(request.Header("if-none-match"), etag))
        return NotModified(etag, InfoCacheControl);

    const std::vector<uint32_t> factors = ScaleFactors(facts.width, facts.height, options_.tileSize);
    nlohmann::json sizes = nlohmann::json::array();
    // The factors are walked backwards to list the smallest size first. Sizes over maxArea are
    // left out because ResolveRequest would refuse them: 6000 x 4000 is 24000000 pels and is
    // dropped at the default limit, 3000 x 2000 stays.
    for (auto f = factors.rbegin(); f != factors.rend(); ++f) {
        const uint64_t w = (facts.width + *f - 1) / *f, h = (facts.height + *f - 1) / *f;
        if (w * h <= options_.maxArea)
            sizes.push_back({{"width", w}, {"height", h}});
    }
    // nlohmann::json sorts its keys, and "@" comes before the letters, so "@context" is written
    // first. The extra braces at "tiles" make an array of one object.
    const nlohmann::json info = {
        {"@context", Context},
        {"id", base + Prefix + IiifId(id)},
        {"type", "ImageService3"},
        {"protocol", "http://iiif.io/api/image"},
        {"profile", "level2"},
        {"width", facts.width},
        {"height", facts.height},
        {"maxArea", options_.maxArea},
        {"tiles", {{{"width", options_.tileSize}, {"height", options_.tileSize}, {"scaleFactors", factors}}}},
        {"sizes", sizes},
        {"extraQualities", {"gray", "bitonal"}},
        {"extraFormats", {"tif"}},
        {"extraFeatures", {"mirroring", "sizeUpscaling"}},
    };
    HttpResponse response;
    response.body = info.dump(2) + "\n";
    response.headers = {
        {"Content-Type",
         linkedData ? std::string("application/ld+json;profile=\"") + Context + "\"" : std::string("application/json")},
        {"Link", ProfileLink},
        {"ETag", etag},
        {"Cache-Control", InfoCacheControl},
        {"Vary", "Accept"},
    };
    return response;
}

HttpResponse IiifService::Image(const HttpRequest &request, const std::string &id, const std::string &base,
                                const std::vector<std::string> &segments)
{
    std::string parts[4];
    for (int i = 0; i < 4; ++i) {
        // Segment 0 is the id, hence the + 1. Decoding lets a client send "^max" as "%5Emax".
        if (!DecodeId(segments[static_cast<std::size_t>(i) + 1], &parts[i]))
            return HttpResponse::Text(400, "a malformed %-escape in the request");
    }
    iiif::ImageRequest parsed;
    iiif::RequestError bad;
    // The syntax is checked before the cache is asked, so a malformed request costs no look at the
    // sheet.
    if (!iiif::ParseImageRequest(parts[0], parts[1], parts[2], parts[3], &parsed, &bad))
        return HttpResponse::Text(bad.status, bad.reason);
    SheetFacts facts;
    SheetError error;
    if (!cache_.Facts(id, &facts, &error))
        return Error(error, id);
    iiif::ImagePlan plan;
    if (!iiif::ResolveRequest(parsed, facts.width, facts.height, {options_.maxArea, 0, 0}, &plan, &bad))
        return HttpResponse::Text(bad.status, bad.reason);
    const std::string canonical = iiif::CanonicalPath(plan, facts.width, facts.height);
    // The tag is made from the canonical path, so spellings of one image share it: a rotation of
    // 360 and one of 0 both end as "0". A match is answered before anything is decoded or
    // rendered.
    const std::string etag = Tag(facts.identity.Text() + "|" + canonical);
    if (MatchesETag(request.Header("if-none-match"), etag))
        return NotModified(etag, ImageCacheControl);

    const auto sheet = cache_.Decoded(id, &facts, &error);
    if (!sheet)
        return Error(error, id);
    // The file may have changed between the two looks: resolve again.
    if (plan.x + plan.w > sheet->width || plan.y + plan.h > sheet->height)
        return HttpResponse::Text(503, "the sheet changed while being read; try again");
    std::size_t made = 0;
    // Render sets made to 0 and passes it on only when it scales, so an unscaled cut reports
    // nothing to the cache.
    const Picture picture = Render(*sheet, plan, &made);
    if (made)
        cache_.Grew(facts.identity, made);
    Encoded encoded;
    std::string why;
    if (!Encode(picture, plan.quality, plan.format, &encoded, &why))
        return HttpResponse::Text(500, why);
    HttpResponse response;
    response.body.assign(encoded.bytes.begin(), encoded.bytes.end());
    response.fd = encoded.fd;
    response.fileSize = encoded.size;
    response.headers = {
        {"Content-Type", iiif::MediaType(plan.format)},
        {"Link", "<" + base + Prefix + IiifId(id) + "/" + canonical + ">;rel=\"canonical\"," + ProfileLink},
        {"ETag", etag},
        {"Cache-Control", ImageCacheControl},
    };
    return response;
}

} // namespace serve
