// Cutting, scaling and turning the pels of a request.

#include "serve/render.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>

namespace serve {

namespace {

// One source pel's part in an output pel.
struct Tap {
    uint32_t index;
    float weight;
};

// Each byte of bits as eight grey pels (black 0, white 255), in order.
struct ExpandTable {
    uint64_t of[256];
    constexpr ExpandTable() : of()
    {
        for (int v = 0; v < 256; ++v) {
            uint64_t pels = 0;
            for (int bit = 0; bit < 8; ++bit) {
                if (!((v >> (7 - bit)) & 1))
                    pels |= uint64_t{0xff} << (8 * bit); // little-endian: pel 0 in the lowest byte
            }
            of[v] = pels;
        }
    }
};
constexpr ExpandTable Expand;
static_assert(std::endian::native == std::endian::little, "pels are laid out from the lowest byte");

// White pels in each pair of a byte's bits, a byte each, the first pair
// in the lowest: two rows add up without carrying.
struct PairTable {
    uint32_t of[256];
    constexpr PairTable() : of()
    {
        for (int v = 0; v < 256; ++v) {
            uint32_t counts = 0;
            for (int pair = 0; pair < 4; ++pair) {
                const int bits = (v >> (6 - 2 * pair)) & 3;
                counts |= static_cast<uint32_t>(2 - ((bits & 1) + (bits >> 1))) << (8 * pair);
            }
            of[v] = counts;
        }
    }
};
constexpr PairTable Pairs;

// Grey pels [x0, x1) of a packed row into out (out[0] is pel x0).
void Unpack(const uint8_t *bits, uint32_t x0, uint32_t x1, uint8_t *out)
{
    uint32_t x = x0;
    for (; x < x1 && (x & 7); ++x)
        *out++ = ((bits[x >> 3] >> (7 - (x & 7))) & 1) ? 0 : 255;
    for (; x + 8 <= x1; x += 8, out += 8)
        std::memcpy(out, &Expand.of[bits[x >> 3]], 8);
    for (; x < x1; ++x)
        *out++ = ((bits[x >> 3] >> (7 - (x & 7))) & 1) ? 0 : 255;
}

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
        Unpack(sheet_.bits.data() + y * sheet_.stride(), x0, x1, row_.data() + x0);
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
        Unpack(sheet.bits.data() + (plan.y + y) * sheet.stride(), plan.x, plan.x + plan.w,
               out.grey.data() + std::size_t{y} * plan.w);
    }
    return out;
}

// Whole source pels k x l to an output pel, the region starting on one:
// each output pel the mean of its block.  Most tiles a viewer asks for are
// these, at a level's own scale (k = l = 1) or twice the sheet's.
Picture Blocks(const Sheet &sheet, const GreyLevel *level, const iiif::ImagePlan &plan, uint32_t k, uint32_t l)
{
    const uint32_t f = level ? level->factor : 1;
    const uint32_t x0 = plan.x / f, y0 = plan.y / f;
    Picture out{plan.outWidth, plan.outHeight, std::vector<uint8_t>(std::size_t{plan.outWidth} * plan.outHeight)};
    std::vector<uint32_t> sum(plan.outWidth);
    std::vector<uint8_t> pels(level ? 0 : std::size_t{plan.outWidth} * k);
    const uint32_t area = k * l;
    for (uint32_t y = 0; y < plan.outHeight; ++y) {
        uint8_t *row = out.grey.data() + std::size_t{y} * plan.outWidth;
        if (level && k == 1 && l == 1) {
            std::copy_n(level->grey.data() + std::size_t{y0 + y} * level->width + x0, plan.outWidth, row);
            continue;
        }
        if (!level && k == 2 && l == 2 && x0 % 8 == 0 && plan.outWidth % 4 == 0) {
            // Twice the sheet's scale: each output pel two bits of two rows.
            static constexpr uint8_t grey[5] = {0, 64, 128, 191, 255};
            const uint8_t *a = sheet.bits.data() + (y0 + y * 2) * sheet.stride() + x0 / 8;
            const uint8_t *b = a + sheet.stride();
            for (uint32_t x = 0; x < plan.outWidth; x += 4) {
                const uint32_t counts = Pairs.of[a[x / 4]] + Pairs.of[b[x / 4]];
                row[x] = grey[counts & 0xff];
                row[x + 1] = grey[(counts >> 8) & 0xff];
                row[x + 2] = grey[(counts >> 16) & 0xff];
                row[x + 3] = grey[counts >> 24];
            }
            continue;
        }
        std::fill(sum.begin(), sum.end(), 0);
        for (uint32_t dy = 0; dy < l; ++dy) {
            const uint32_t sy = y0 + y * l + dy;
            if (level) {
                const uint8_t *src = level->grey.data() + std::size_t{sy} * level->width + x0;
                for (uint32_t x = 0; x < plan.outWidth; ++x)
                    for (uint32_t dx = 0; dx < k; ++dx)
                        sum[x] += src[x * k + dx];
            } else {
                Unpack(sheet.bits.data() + sy * sheet.stride(), x0, x0 + plan.outWidth * k, pels.data());
                for (uint32_t x = 0; x < plan.outWidth; ++x)
                    for (uint32_t dx = 0; dx < k; ++dx)
                        sum[x] += pels[x * k + dx];
            }
        }
        for (uint32_t x = 0; x < plan.outWidth; ++x)
            row[x] = static_cast<uint8_t>((sum[x] + area / 2) / area);
    }
    return out;
}

// Taps of every output pel, laid out flat.
struct FlatTaps {
    std::vector<uint32_t> first, count; // per output pel: where its taps start, how many
    std::vector<uint32_t> index;
    std::vector<float> weight;
    std::vector<float> inverse; // 1 / the sum of the pel's weights
};

FlatTaps Flatten(const std::vector<std::vector<Tap>> &taps)
{
    FlatTaps flat;
    for (const std::vector<Tap> &pel : taps) {
        flat.first.push_back(static_cast<uint32_t>(flat.index.size()));
        flat.count.push_back(static_cast<uint32_t>(pel.size()));
        float total = 0;
        for (const Tap &tap : pel) {
            flat.index.push_back(tap.index);
            flat.weight.push_back(tap.weight);
            total += tap.weight;
        }
        flat.inverse.push_back(1.0f / total);
    }
    return flat;
}

Picture Scale(const Sheet &sheet, const iiif::ImagePlan &plan, std::size_t *madeBytes)
{
    const double factor =
        std::min(static_cast<double>(plan.w) / plan.outWidth, static_cast<double>(plan.h) / plan.outHeight);
    const GreyLevel *level = sheet.LevelAtMost(factor, madeBytes);
    const uint32_t f = level ? level->factor : 1;
    if (plan.x % f == 0 && plan.y % f == 0 && plan.w % (f * plan.outWidth) == 0 && plan.h % (f * plan.outHeight) == 0)
        return Blocks(sheet, level, plan, plan.w / (f * plan.outWidth), plan.h / (f * plan.outHeight));
    GreyRows source(sheet, level);
    const FlatTaps across =
        Flatten(Taps(double(plan.x) / f, double(plan.x + plan.w) / f, plan.outWidth, source.width()));
    const auto down = Taps(double(plan.y) / f, double(plan.y + plan.h) / f, plan.outHeight, source.height());
    const uint32_t x0 = across.index.front(), x1 = across.index.back() + 1;
    Picture out{plan.outWidth, plan.outHeight, std::vector<uint8_t>(std::size_t{plan.outWidth} * plan.outHeight)};
    std::vector<float> sum(plan.outWidth);
    for (uint32_t y = 0; y < plan.outHeight; ++y) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        float area = 0;
        for (const Tap &dy : down[y]) {
            const uint8_t *row = source.Row(dy.index, x0, x1);
            for (uint32_t x = 0; x < plan.outWidth; ++x) {
                const uint32_t *index = across.index.data() + across.first[x];
                const float *weight = across.weight.data() + across.first[x];
                float s = 0;
                for (uint32_t t = 0; t < across.count[x]; ++t)
                    s += weight[t] * row[index[t]];
                sum[x] += dy.weight * s;
            }
            area += dy.weight;
        }
        const float rowInverse = 1.0f / area;
        uint8_t *row = out.grey.data() + std::size_t{y} * plan.outWidth;
        for (uint32_t x = 0; x < plan.outWidth; ++x) {
            const float v = sum[x] * across.inverse[x] * rowInverse + 0.5f;
            row[x] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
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
