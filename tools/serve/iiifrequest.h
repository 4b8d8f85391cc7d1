// The IIIF Image API 3.0 request of an image: its four path segments
// parsed, then resolved against a picture's size into pels.  Pure: no
// I/O, no state, so every form is tested against a table.
//
//   {region}/{size}/{rotation}/{quality}.{format}
//   full | square | x,y,w,h | pct:x,y,w,h
//   max | ^max | w, | ^w, | ,h | ^,h | pct:n | ^pct:n | w,h | ^w,h | !w,h | ^!w,h
//   0 | 90 | 180 | 270, each optionally after "!" (mirrored first)
//   default | gray | bitonal . jpg | png | tif
#ifndef QEL_TOOLS_SERVE_IIIFREQUEST_H
#define QEL_TOOLS_SERVE_IIIFREQUEST_H

#include <cstdint>
#include <string>
#include <string_view>

namespace iiif {

enum class RegionKind { Full, Square, Pels, Percent };
struct Region {
    RegionKind kind = RegionKind::Full;
    double x = 0, y = 0, w = 0, h = 0; // Pels: whole numbers; Percent: of the picture
};

enum class SizeKind { Max, Width, Height, Percent, Exact, Confined };
struct Size {
    SizeKind kind = SizeKind::Max;
    bool upscale = false; // the "^" forms
    double w = 0, h = 0;  // Width, Height, Exact, Confined: pels; Percent: w
};

enum class Quality { Default, Gray, Bitonal };
enum class ImageFormat { Jpg, Png, Tif };

struct ImageRequest {
    Region region;
    Size size;
    bool mirror = false;
    int degrees = 0; // 0, 90, 180 or 270, clockwise
    Quality quality = Quality::Default;
    ImageFormat format = ImageFormat::Jpg;
};

// Why a request cannot be served: the HTTP status (400 bad syntax or
// beyond the limits, 501 a form this server does not offer) and the reason.
struct RequestError {
    int status = 400;
    std::string reason;
};

// The four segments as they stand in the path (already percent-decoded).
bool ParseImageRequest(std::string_view region, std::string_view size, std::string_view rotation,
                       std::string_view qualityFormat, ImageRequest *request, RequestError *error);

// What a response holds, in pels of the upright picture.
struct Limits {
    uint64_t maxArea = 0;  // pels of a response, at most
    uint32_t maxWidth = 0; // 0: no bound but maxArea
    uint32_t maxHeight = 0;
};
struct ImagePlan {
    uint32_t x = 0, y = 0, w = 0, h = 0;  // the region, clipped to the picture
    uint32_t outWidth = 0, outHeight = 0; // scaled, before turning
    bool mirror = false;
    int degrees = 0;
    Quality quality = Quality::Default;
    ImageFormat format = ImageFormat::Jpg;
    // Whether the output is the region's own pels, unscaled.
    bool FullScale() const { return outWidth == w && outHeight == h; }
};

// Resolves a request against a picture of width x height: a region
// outside the picture, a size of no pels, an upscale without "^", or more
// than the limits allow, is a 400 with its reason.
bool ResolveRequest(const ImageRequest &request, uint32_t width, uint32_t height, const Limits &limits, ImagePlan *plan,
                    RequestError *error);

// The canonical form of a resolved request: "x,y,w,h/w,h/!90/gray.png",
// with "full" and "max" where they say the same.
std::string CanonicalPath(const ImagePlan &plan, uint32_t width, uint32_t height);

const char *FormatName(ImageFormat format);
const char *QualityName(Quality quality);
// The media type of a format's responses.
const char *MediaType(ImageFormat format);

} // namespace iiif

#endif
