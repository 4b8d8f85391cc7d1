// Whole bitmaps held in tests, row sources over them, and the per-pel
// reference of what each TIFF orientation shows, for the tests of the row
// transforms.
#ifndef QEL_TESTS_ROWFIXTURES_H
#define QEL_TESTS_ROWFIXTURES_H

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "orientfixture.h"
#include "raster/raster.h"

namespace rowfixtures {

struct Bitmap {
    uint32_t width = 0, length = 0;
    std::vector<uint8_t> bits; // RowBytes(width) per row, 1 = black

    Bitmap() = default;
    Bitmap(uint32_t w, uint32_t l) : width(w), length(l), bits(raster::RowBytes(w) * l) {}
    std::size_t stride() const { return raster::RowBytes(width); }
    const uint8_t *row(uint32_t y) const { return bits.data() + y * stride(); }
    uint8_t *row(uint32_t y) { return bits.data() + y * stride(); }
    bool pel(uint32_t x, uint32_t y) const { return (row(y)[x / 8] >> (7 - x % 8)) & 1; }
    void set(uint32_t x, uint32_t y, bool black = true)
    {
        const uint8_t bit = uint8_t(0x80 >> (x % 8));
        row(y)[x / 8] = black ? row(y)[x / 8] | bit : row(y)[x / 8] & ~bit;
    }
    bool operator==(const Bitmap &) const = default;
};

// Pels black with the given chance, from a fixed seed.
inline Bitmap Random(uint32_t width, uint32_t length, double black = 0.5, unsigned seed = 1)
{
    Bitmap b(width, length);
    std::mt19937 random(seed + width * 7919u + length);
    std::bernoulli_distribution coin(black);
    for (uint32_t y = 0; y < length; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (coin(random))
                b.set(x, y);
    return b;
}

inline Bitmap TurnNaively(const Bitmap &stored, int orientation)
{
    const bool across = orientation >= 5;
    Bitmap out(across ? stored.length : stored.width, across ? stored.width : stored.length);
    for (uint32_t y = 0; y < out.length; ++y)
        for (uint32_t x = 0; x < out.width; ++x) {
            const auto [sx, sy] = StoredPel(orientation, stored.width, stored.length, x, y);
            if (stored.pel(sx, sy))
                out.set(x, y);
        }
    return out;
}

// Rows of a bitmap; with failAt > 0, reading row failAt (from 1) fails.
class BitmapSource final : public raster::RowSource {
public:
    explicit BitmapSource(Bitmap bitmap, uint32_t failAt = 0, double dpi = 300)
        : bitmap_(std::move(bitmap)), info_{bitmap_.width, bitmap_.length, dpi}, failAt_(failAt)
    {
    }
    const raster::Info &info() const override { return info_; }
    bool ReadRow(uint8_t *row) override
    {
        if (next_ + 1 == failAt_) {
            error_ = "undecodable data at row " + std::to_string(failAt_);
            return false;
        }
        if (next_ >= bitmap_.length) {
            error_ = "read past the end";
            return false;
        }
        std::copy_n(bitmap_.row(next_++), bitmap_.stride(), row);
        return true;
    }
    uint32_t rowsRead() const override { return next_; }
    const std::string &error() const override { return error_; }

private:
    Bitmap bitmap_;
    raster::Info info_;
    uint32_t failAt_, next_ = 0;
    std::string error_;
};

inline std::unique_ptr<raster::RowSource> Rows(Bitmap bitmap, uint32_t failAt = 0)
{
    return std::make_unique<BitmapSource>(std::move(bitmap), failAt);
}

} // namespace rowfixtures

#endif
