// The per-pel reference of what each TIFF orientation shows, for every test
// that compares a turned sheet with the stored raster: worked out pel by
// pel, independently of the tool's transforms.  The transform tests check
// it against GraphicsMagick's own reading of the tag.
#ifndef QEL_TESTS_COMMON_ORIENTATION_H
#define QEL_TESTS_COMMON_ORIENTATION_H

#include <cstdint>
#include <ostream>
#include <utility>

#include "bitmap.h"
#include "format/orientation.h"

// Every orientation, in TIFF's order, for tests that go through them all.
inline constexpr Orientation AllOrientations[] = {
    Orientation::TopLeft, Orientation::TopRight, Orientation::BottomRight, Orientation::BottomLeft,
    Orientation::LeftTop, Orientation::RightTop, Orientation::RightBottom, Orientation::LeftBottom,
};

// An orientation by its TIFF number, for tables of cases; the number must
// name one.
inline Orientation Tiff(int number)
{
    return OrientationFromTiff(number).value();
}

// How a failed expectation names an orientation.
inline void PrintTo(Orientation orientation, std::ostream *os)
{
    *os << "orientation " << TiffNumber(orientation);
}

// Where upright pel (x, y) lies in the stored raster of w x l pels, by the
// meaning of TIFF's Orientation: 1 row 0 at the top, column 0 at the left;
// 2 column 0 at the right; 3 row 0 at the bottom, column 0 at the right;
// 4 row 0 at the bottom; 5 row 0 at the left, column 0 at the top; 6 row 0
// at the right, column 0 at the top; 7 row 0 at the right, column 0 at the
// bottom; 8 row 0 at the left, column 0 at the bottom.
inline std::pair<uint32_t, uint32_t> StoredPel(int orientation, uint32_t w, uint32_t l, uint32_t x, uint32_t y)
{
    switch (orientation) {
    case 2:
        return {w - 1 - x, y};
    case 3:
        return {w - 1 - x, l - 1 - y};
    case 4:
        return {x, l - 1 - y};
    case 5:
        return {y, x};
    case 6:
        return {y, l - 1 - x};
    case 7:
        return {w - 1 - y, l - 1 - x};
    case 8:
        return {w - 1 - y, x};
    default:
        return {x, y};
    }
}

// The sheet as it is seen: each upright pel taken from where the
// orientation puts it in the stored raster (pad bits white).
inline Bitmap UprightNaively(const Bitmap &stored, int orientation)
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

inline Bitmap UprightNaively(const Bitmap &stored, Orientation orientation)
{
    return UprightNaively(stored, TiffNumber(orientation));
}

#endif
