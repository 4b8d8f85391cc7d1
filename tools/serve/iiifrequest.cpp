// The IIIF image request: parsing the path segments, resolving them in pels.

#include "serve/iiifrequest.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace iiif {

namespace {

// A whole number of at most nine digits, nothing else.
std::optional<double> WholeNumber(std::string_view text)
{
    // The nine-digit cap keeps a value at 999999999 or less, which a double holds exactly and a
    // uint32_t can take when ResolveRequest casts it.
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    double value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A decimal number "12", "12.5", ".5": digits with at most one point, at
// most nine digits either side.
std::optional<double> DecimalNumber(std::string_view text)
{
    // The split is at the first point, so "1.2.3" leaves "2.3" as the part and WholeNumber refuses
    // it. Without a point, substr(0, npos) keeps the full text in whole.
    const std::size_t point = text.find('.');
    std::string_view whole = text.substr(0, point);
    std::string_view part = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    // "12." and "." stop here, while ".5" goes on with an empty whole.
    if (point != std::string_view::npos && part.empty())
        return std::nullopt;
    if (whole.empty() && part.empty())
        return std::nullopt;
    double value = 0;
    if (!whole.empty()) {
        const auto w = WholeNumber(whole);
        if (!w)
            return std::nullopt;
        value = *w;
    }
    if (!part.empty()) {
        const auto f = WholeNumber(part);
        if (!f)
            return std::nullopt;
        // The divisor comes from the digits as written, leading zeros included: "12.05" has the
        // part "05", which gives 12 + 5 / 100.
        value += *f / std::pow(10.0, static_cast<double>(part.size()));
    }
    return value;
}

// "a,b,c,d" or "a,b" into numbers of the given kind.
template <std::size_t N>
bool SplitNumbers(std::string_view text, bool decimal, double (&out)[N], bool allowEmpty = false, bool *empty = nullptr)
{
    for (std::size_t i = 0; i < N; ++i) {
        const std::size_t comma = text.find(',');
        // Each item but the last must have a comma after it and the last must not, so both "1,2,3"
        // and "1,2,3,4,5" fail for N = 4.
        if ((i + 1 < N) == (comma == std::string_view::npos))
            return false;
        const std::string_view item = text.substr(0, comma);
        // A caller that sets allowEmpty must pass empty too. The flag tells a blank item from a
        // written 0, since out is 0 for both.
        if (allowEmpty && item.empty()) {
            empty[i] = true;
            out[i] = 0;
        } else {
            const auto value = decimal ? DecimalNumber(item) : WholeNumber(item);
            if (!value)
                return false;
            out[i] = *value;
            if (empty)
                empty[i] = false;
        }
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }
    return true;
}

// The result is false every time, so a parser can record the error and refuse in one return
// statement. error must not be null.
bool Fail(RequestError *error, int status, std::string reason)
{
    *error = {status, std::move(reason)};
    return false;
}

bool ParseRegion(std::string_view text, Region *region, RequestError *error)
{
    if (text == "full") {
        // The keywords set the kind alone; x, y, w and h keep the zeros ParseImageRequest put
        // there.
        region->kind = RegionKind::Full;
        return true;
    }
    if (text == "square") {
        region->kind = RegionKind::Square;
        return true;
    }
    double n[4];
    const bool percent = text.starts_with("pct:");
    // percent also picks the number form: decimals are taken after "pct:" and refused in plain
    // pels.
    if (!SplitNumbers(percent ? text.substr(4) : text, percent, n))
        return Fail(error, 400, "the region is none of full, square, x,y,w,h and pct:x,y,w,h");
    if (n[2] <= 0 || n[3] <= 0)
        return Fail(error, 400, "the region has no width or no height");
    // The bound is on each number alone, not on x + w: "pct:50,0,80,100" passes here and
    // ResolveRequest clips it to the right half.
    if (percent && (n[0] > 100 || n[1] > 100 || n[2] > 100 || n[3] > 100))
        return Fail(error, 400, "a region's percentage is over 100");
    *region = {percent ? RegionKind::Percent : RegionKind::Pels, n[0], n[1], n[2], n[3]};
    return true;
}

bool ParseSize(std::string_view text, Size *size, RequestError *error)
{
    *size = Size{};
    // "^" comes off before "!", so "^!200,200" parses, while "!^200,200" leaves "^200" where a
    // number belongs and is refused.
    if (text.starts_with("^")) {
        size->upscale = true;
        text.remove_prefix(1);
    }
    if (text == "max") {
        size->kind = SizeKind::Max;
        return true;
    }
    if (text.starts_with("pct:")) {
        const auto n = DecimalNumber(text.substr(4));
        if (!n)
            return Fail(error, 400, "the size's percentage is not a number");
        if (*n <= 0)
            return Fail(error, 400, "the size's percentage is not above 0");
        if (*n > 100 && !size->upscale)
            return Fail(error, 400, "a size over 100 percent needs the ^ form");
        // h stays 0: ResolveRequest scales both sides by the one percentage in w.
        size->kind = SizeKind::Percent;
        size->w = *n;
        return true;
    }
    const bool confined = text.starts_with("!");
    if (confined)
        text.remove_prefix(1);
    double n[2];
    bool empty[2];
    // Blank items are allowed only without "!", which lets "300," and ",200" through; a lone ","
    // has both blank and fails the second test. SplitNumbers must run first, as it is what fills
    // empty.
    if (!SplitNumbers(text, false, n, !confined, empty) || (!confined && empty[0] && empty[1]))
        return Fail(error, 400, "the size is none of max, w,, ,h, pct:n, w,h and !w,h");
    if ((!empty[0] && n[0] == 0) || (!empty[1] && n[1] == 0) || (confined && (n[0] == 0 || n[1] == 0)))
        return Fail(error, 400, "the size has no width or no height");
    // The order of the tests decides the kind: "!" first, then the blank side. "300," has empty[1]
    // set and becomes Width, ",200" has empty[0] set and becomes Height.
    size->kind = confined   ? SizeKind::Confined
                 : empty[1] ? SizeKind::Width
                 : empty[0] ? SizeKind::Height
                            : SizeKind::Exact;
    if (confined)
        empty[0] = empty[1] = false;
    size->w = n[0];
    size->h = n[1];
    return true;
}

bool ParseRotation(std::string_view text, ImageRequest *request, RequestError *error)
{
    request->mirror = text.starts_with("!");
    if (request->mirror)
        text.remove_prefix(1);
    const auto degrees = DecimalNumber(text);
    // DecimalNumber takes no sign, so the lower end needs no test.
    if (!degrees || *degrees > 360)
        return Fail(error, 400, "the rotation is not a number of degrees from 0 to 360");
    // Only whole quarter turns go on: 45 / 90 is 0.5 and gets the 501, while "90.0" gives 1 and
    // passes.
    const double turns = *degrees / 90;
    if (turns != std::floor(turns))
        return Fail(error, 501, "rotation by other than a multiple of 90 degrees is not offered");
    // The remainder turns 360 into 0, so degrees is one of the four values Turn handles.
    request->degrees = static_cast<int>(*degrees) % 360;
    return true;
}

bool ParseQualityFormat(std::string_view text, ImageRequest *request, RequestError *error)
{
    // The last dot divides the segment, so an earlier one stays in the quality and makes it
    // unknown. The quality is judged first: a bad quality with "gif" is a 400, not a 501.
    const std::size_t dot = text.rfind('.');
    if (dot == std::string_view::npos)
        return Fail(error, 400, "the last segment is not quality.format");
    const std::string_view quality = text.substr(0, dot), format = text.substr(dot + 1);
    if (quality == "default")
        request->quality = Quality::Default;
    else if (quality == "gray")
        request->quality = Quality::Gray;
    else if (quality == "bitonal")
        request->quality = Quality::Bitonal;
    else if (quality == "color")
        return Fail(error, 400, "quality color is not offered: the sheets are bilevel");
    else
        return Fail(error, 400, "the quality is none of default, gray and bitonal");
    if (format == "jpg")
        request->format = ImageFormat::Jpg;
    else if (format == "png")
        request->format = ImageFormat::Png;
    else if (format == "tif")
        request->format = ImageFormat::Tif;
    else if (format == "gif" || format == "jp2" || format == "pdf" || format == "webp")
        return Fail(error, 501, "format " + std::string(format) + " is not offered: jpg, png and tif are");
    else
        return Fail(error, 400, "the format is none of jpg, png and tif");
    return true;
}

// Halves round up, 2.5 to 3, and a side that would vanish, such as 0.3, stays one pel.
uint32_t AtLeastOne(double value)
{
    return static_cast<uint32_t>(std::max(1.0, std::round(value)));
}

} // namespace

bool ParseImageRequest(std::string_view region, std::string_view size, std::string_view rotation,
                       std::string_view qualityFormat, ImageRequest *request, RequestError *error)
{
    *request = ImageRequest{};
    // The first segment that fails ends the chain, so error describes that one and the later
    // fields of request keep their defaults.
    return ParseRegion(region, &request->region, error) && ParseSize(size, &request->size, error) &&
           ParseRotation(rotation, request, error) && ParseQualityFormat(qualityFormat, request, error);
}

bool ResolveRequest(const ImageRequest &request, uint32_t width, uint32_t height, const Limits &limits, ImagePlan *plan,
                    RequestError *error)
{
    *plan = ImagePlan{};
    if (width == 0 || height == 0)
        return Fail(error, 400, "the picture has no pels");
    const Region &r = request.region;
    double x = 0, y = 0, w = width, h = height;
    switch (r.kind) {
    case RegionKind::Full:
        break;
    case RegionKind::Square:
        // The square is centred and an odd remainder goes to the right or bottom: 4001 x 3000
        // gives a side of 3000 with x = floor(1001 / 2) = 500.
        w = h = std::min(width, height);
        x = std::floor((width - w) / 2);
        y = std::floor((height - h) / 2);
        break;
    case RegionKind::Pels:
        x = r.x, y = r.y, w = r.w, h = r.h;
        break;
    case RegionKind::Percent:
        // Rounding can push a corner onto the far edge: 99.96 percent of 1000 is 999.6, which
        // becomes 1000 and is refused below as outside.
        x = std::round(r.x * width / 100), y = std::round(r.y * height / 100);
        // A share above 0 is at least a pel.
        w = std::max(1.0, std::round(r.w * width / 100)), h = std::max(1.0, std::round(r.h * height / 100));
        break;
    }
    // This must precede the clipping, which subtracts x and y from the picture's size. With x =
    // 900 and w = 200 in a width of 1000, w is then cut to 100.
    if (x >= width || y >= height)
        return Fail(error, 400,
                    "the region lies outside the picture (" + std::to_string(width) + " x " + std::to_string(height) +
                        ")");
    w = std::min(w, width - x);
    h = std::min(h, height - y);
    // The divisions by w and h below rely on both being at least 1.
    if (w < 1 || h < 1)
        return Fail(error, 400, "the region has no pels");
    plan->x = static_cast<uint32_t>(x), plan->y = static_cast<uint32_t>(y);
    plan->w = static_cast<uint32_t>(w), plan->h = static_cast<uint32_t>(h);

    const Size &s = request.size;
    double ow = w, oh = h;
    // The largest scale the limits allow for the region.
    double fit = limits.maxArea ? std::sqrt(static_cast<double>(limits.maxArea) / (w * h)) : INFINITY;
    // fit ends as the smallest of the bounds that are set, so one scale keeps to each of them.
    if (limits.maxWidth)
        fit = std::min(fit, limits.maxWidth / w);
    if (limits.maxHeight)
        fit = std::min(fit, limits.maxHeight / h);
    switch (s.kind) {
    case SizeKind::Max: {
        // Rounding down keeps the result within the limit. A region of 6000 x 4000 under a maxArea
        // of 16777216 has a fit of about 0.836 and comes out as 5016 x 3344.
        const double scale = s.upscale ? fit : std::min(1.0, fit);
        if (scale < 1 || s.upscale) {
            ow = std::max(1.0, std::floor(w * scale));
            oh = std::max(1.0, std::floor(h * scale));
        }
        break;
    }
    case SizeKind::Width:
        // The other side follows the clipped region's shape: "1000," on 4000 x 3000 gives 3000 *
        // 1000 / 4000 = 750.
        ow = s.w, oh = AtLeastOne(h * s.w / w);
        break;
    case SizeKind::Height:
        oh = s.h, ow = AtLeastOne(w * s.h / h);
        break;
    case SizeKind::Percent:
        ow = AtLeastOne(w * s.w / 100), oh = AtLeastOne(h * s.w / 100);
        break;
    case SizeKind::Exact:
        ow = s.w, oh = s.h;
        break;
    case SizeKind::Confined: {
        // The smaller ratio makes both sides fit the box: 4000 x 3000 in "!1000,1000" takes 0.25
        // and gives 1000 x 750. Without "^" a region smaller than the box keeps its own size
        // instead of being refused.
        double scale = std::min(s.w / w, s.h / h);
        if (!s.upscale)
            scale = std::min(scale, 1.0);
        ow = std::min(s.w, static_cast<double>(AtLeastOne(w * scale)));
        oh = std::min(s.h, static_cast<double>(AtLeastOne(h * scale)));
        break;
    }
    }
    // Max and Confined hold their scale to 1 without "^", so this is for the sizes a request names
    // outright.
    if (!s.upscale && (ow > w || oh > h))
        return Fail(error, 400,
                    "the size is larger than the region (" + std::to_string(plan->w) + " x " + std::to_string(plan->h) +
                        "): that needs the ^ form");
    if ((limits.maxArea && ow * oh > static_cast<double>(limits.maxArea)) ||
        (limits.maxWidth && ow > limits.maxWidth) || (limits.maxHeight && oh > limits.maxHeight))
        return Fail(error, 400, "the size is over the limit of " + std::to_string(limits.maxArea) + " pels");
    // These are the sides before turning; for 90 and 270 degrees Turn swaps them later.
    plan->outWidth = static_cast<uint32_t>(ow);
    plan->outHeight = static_cast<uint32_t>(oh);
    plan->mirror = request.mirror;
    plan->degrees = request.degrees;
    plan->quality = request.quality;
    plan->format = request.format;
    return true;
}

std::string CanonicalPath(const ImagePlan &plan, uint32_t width, uint32_t height)
{
    std::string path;
    // width and height must be the ones the plan was resolved against, or "full" would name
    // another region.
    if (plan.x == 0 && plan.y == 0 && plan.w == width && plan.h == height)
        path = "full";
    else
        path = std::to_string(plan.x) + "," + std::to_string(plan.y) + "," + std::to_string(plan.w) + "," +
               std::to_string(plan.h);
    path += '/';
    // "max" stands only for unscaled output. A "max" request that the limits shrank is written
    // with its actual sides, and an enlarged one gets "^".
    if (plan.FullScale())
        path += "max";
    else
        path += (plan.outWidth > plan.w || plan.outHeight > plan.h ? "^" : "") + std::to_string(plan.outWidth) + "," +
                std::to_string(plan.outHeight);
    path += '/';
    path += (plan.mirror ? "!" : "") + std::to_string(plan.degrees);
    path += '/';
    path += QualityName(plan.quality);
    path += '.';
    path += FormatName(plan.format);
    return path;
}

// The names must stay those ParseQualityFormat reads, so that a canonical path parses again. The
// default branch serves Jpg.
const char *FormatName(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Png:
        return "png";
    case ImageFormat::Tif:
        return "tif";
    default:
        return "jpg";
    }
}

const char *QualityName(Quality quality)
{
    switch (quality) {
    case Quality::Gray:
        return "gray";
    case Quality::Bitonal:
        return "bitonal";
    default:
        return "default";
    }
}

const char *MediaType(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Png:
        return "image/png";
    case ImageFormat::Tif:
        return "image/tiff";
    default:
        return "image/jpeg";
    }
}

} // namespace iiif
