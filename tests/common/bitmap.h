// A bilevel sheet held whole, for tests: rows packed one bit per pel, most
// significant first, 1 = black, each row starting on a byte (the layout of
// the tool's rows, of PBM and of uncompressed bilevel TIFF).
#ifndef QEL_TESTS_COMMON_BITMAP_H
#define QEL_TESTS_COMMON_BITMAP_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct Bitmap {
    uint32_t width = 0, length = 0;
    std::vector<uint8_t> bits; // stride() bytes per row

    Bitmap() = default;
    // All white.
    Bitmap(uint32_t w, uint32_t l) : width(w), length(l), bits(StrideOf(w) * l) {}
    // These rows (stride() bytes each).
    Bitmap(uint32_t w, uint32_t l, std::vector<uint8_t> rows) : width(w), length(l), bits(std::move(rows)) {}

    static std::size_t StrideOf(uint32_t w) { return (std::size_t{w} + 7) / 8; }
    std::size_t stride() const { return StrideOf(width); }
    const uint8_t *row(uint32_t y) const { return bits.data() + y * stride(); }
    uint8_t *row(uint32_t y) { return bits.data() + y * stride(); }
    bool pel(uint32_t x, uint32_t y) const { return (row(y)[x / 8] >> (7 - x % 8)) & 1; }
    void set(uint32_t x, uint32_t y, bool black = true)
    {
        const uint8_t bit = uint8_t(0x80 >> (x % 8));
        row(y)[x / 8] = black ? row(y)[x / 8] | bit : row(y)[x / 8] & ~bit;
    }
    // Whole rows compared, pad bits included.
    bool operator==(const Bitmap &) const = default;
};

// Whether the pels agree (pad bits aside); else how many differ and where
// the first is.
inline ::testing::AssertionResult SamePels(const Bitmap &got, const Bitmap &want)
{
    if (got.width != want.width || got.length != want.length)
        return ::testing::AssertionFailure()
               << got.width << " x " << got.length << " pels, not " << want.width << " x " << want.length;
    std::size_t differ = 0;
    std::string first;
    for (uint32_t y = 0; y < got.length; ++y)
        for (uint32_t x = 0; x < got.width; ++x)
            if (got.pel(x, y) != want.pel(x, y) && differ++ == 0)
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
    if (differ == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differ << " pels differ, the first at " << first;
}

#endif
