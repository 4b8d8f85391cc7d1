// Cutting, scaling and turning the pels of a request.

#include "serve/render.h"

#include <algorithm>
#include <cmath>

namespace serve {

namespace {

// One source pel's part in an output pel.
struct Tap {
    uint32_t index;
    float weight;
};

// For each of count output pels spanning [from, to) in source units (a
// source of extent pels), the source pels it covers and by how much.
std::vector<std::vector<Tap>> Taps(double from, double to, uint32_t count, uint32_t extent)
{
    std::vector<std::vector<Tap>> taps(count);
    const double step = (to - from) / count;
    for (uint32_t i = 0; i < count; ++i) {
        const double a = from + step * i, b = std::min<double>(from + step * (i + 1), extent);
        for (uint32_t s = static_cast<uint32_t>(a); s < extent && s < b; ++s) {
            const double part = std::min<double>(b, s + 1) - std::max<double>(a, s);
            if (part > 1e-12)
                taps[i].push_back({s, static_cast<float>(part)});
        }
    }
    return taps;
}

// Rows of grey from the bits (black 0, white 255) or from a level.
class GreyRows {
public:
    GreyRows(const Sheet &sheet, const GreyLevel *level) : sheet_(sheet), level_(level)
    {
        if (!level)
            row_.resize(sheet.width);
    }
    uint32_t width() const { return level_ ? level_->width : sheet_.width; }
    uint32_t height() const { return level_ ? level_->height : sheet_.height; }
    // Row y, valid for columns [x0, x1).
    const uint8_t *Row(uint32_t y, uint32_t x0, uint32_t x1)
    {
        if (level_)
            return level_->grey.data() + std::size_t{y} * level_->width;
        const uint8_t *bits = sheet_.bits.data() + y * sheet_.stride();
        for (uint32_t x = x0; x < x1; ++x)
            row_[x] = (bits[x >> 3] >> (7 - (x & 7)) & 1) ? 0 : 255;
        return row_.data();
    }

private:
    const Sheet &sheet_;
    const GreyLevel *level_;
    std::vector<uint8_t> row_;
};

// The region at its own scale: the sheet's pels.
Picture Cut(const Sheet &sheet, const iiif::ImagePlan &plan)
{
    Picture out{plan.w, plan.h, std::vector<uint8_t>(std::size_t{plan.w} * plan.h)};
    for (uint32_t y = 0; y < plan.h; ++y) {
        const uint8_t *bits = sheet.bits.data() + (plan.y + y) * sheet.stride();
        uint8_t *row = out.grey.data() + std::size_t{y} * plan.w;
        for (uint32_t x = 0; x < plan.w; ++x) {
            const uint32_t sx = plan.x + x;
            row[x] = (bits[sx >> 3] >> (7 - (sx & 7)) & 1) ? 0 : 255;
        }
    }
    return out;
}

Picture Scale(const Sheet &sheet, const iiif::ImagePlan &plan, std::size_t *madeBytes)
{
    const double factor = std::min(static_cast<double>(plan.w) / plan.outWidth,
                                   static_cast<double>(plan.h) / plan.outHeight);
    const GreyLevel *level = sheet.LevelAtMost(factor, madeBytes);
    const double f = level ? level->factor : 1;
    GreyRows source(sheet, level);
    const auto across = Taps(plan.x / f, (plan.x + plan.w) / f, plan.outWidth, source.width());
    const auto down = Taps(plan.y / f, (plan.y + plan.h) / f, plan.outHeight, source.height());
    const uint32_t x0 = across.front().front().index, x1 = across.back().back().index + 1;
    Picture out{plan.outWidth, plan.outHeight, std::vector<uint8_t>(std::size_t{plan.outWidth} * plan.outHeight)};
    std::vector<float> sum(plan.outWidth);
    for (uint32_t y = 0; y < plan.outHeight; ++y) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        float area = 0;
        for (const Tap &dy : down[y]) {
            const uint8_t *row = source.Row(dy.index, x0, x1);
            for (uint32_t x = 0; x < plan.outWidth; ++x) {
                float s = 0;
                for (const Tap &dx : across[x])
                    s += dx.weight * row[dx.index];
                sum[x] += dy.weight * s;
            }
            area += dy.weight;
        }
        uint8_t *row = out.grey.data() + std::size_t{y} * plan.outWidth;
        for (uint32_t x = 0; x < plan.outWidth; ++x) {
            float width = 0;
            for (const Tap &dx : across[x])
                width += dx.weight;
            row[x] = static_cast<uint8_t>(std::clamp(std::lround(sum[x] / (width * area)), 0L, 255L));
        }
    }
    return out;
}

// Mirrored left to right (first), then turned clockwise.
Picture Turn(Picture in, bool mirror, int degrees)
{
    if (mirror) {
        for (uint32_t y = 0; y < in.height; ++y) {
            uint8_t *row = in.grey.data() + std::size_t{y} * in.width;
            std::reverse(row, row + in.width);
        }
    }
    if (degrees == 0)
        return in;
    if (degrees == 180) {
        std::reverse(in.grey.begin(), in.grey.end());
        return in;
    }
    Picture out{in.height, in.width, std::vector<uint8_t>(in.grey.size())};
    for (uint32_t y = 0; y < in.height; ++y) {
        const uint8_t *row = in.grey.data() + std::size_t{y} * in.width;
        for (uint32_t x = 0; x < in.width; ++x) {
            // 90 clockwise: (x, y) goes to (height - 1 - y, x); 270: (y, width - 1 - x).
            const uint32_t ox = degrees == 90 ? in.height - 1 - y : y;
            const uint32_t oy = degrees == 90 ? x : in.width - 1 - x;
            out.grey[std::size_t{oy} * out.width + ox] = row[x];
        }
    }
    return out;
}

} // namespace

Picture Render(const Sheet &sheet, const iiif::ImagePlan &plan, std::size_t *madeBytes)
{
    *madeBytes = 0;
    Picture picture = plan.FullScale() ? Cut(sheet, plan) : Scale(sheet, plan, madeBytes);
    return Turn(std::move(picture), plan.mirror, plan.degrees);
}

std::vector<uint8_t> Bitonal(const Picture &picture)
{
    const std::size_t stride = (std::size_t{picture.width} + 7) / 8;
    std::vector<uint8_t> bits(stride * picture.height);
    for (uint32_t y = 0; y < picture.height; ++y) {
        const uint8_t *row = picture.grey.data() + std::size_t{y} * picture.width;
        uint8_t *out = bits.data() + y * stride;
        for (uint32_t x = 0; x < picture.width; ++x) {
            if (row[x] < 128)
                out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
    }
    return bits;
}

} // namespace serve
