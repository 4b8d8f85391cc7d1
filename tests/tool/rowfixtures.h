// Random bitmaps and row sources over them, for the tests of the row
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

#include "bitmap.h"
#include "raster/raster.h"

namespace rowfixtures {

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
