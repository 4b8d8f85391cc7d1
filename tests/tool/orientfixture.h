// The per-pel reference of what each TIFF orientation shows, shared by
// every test that compares a turned sheet with the stored raster.  The
// transform tests check it against GraphicsMagick's own reading of the tag.
#ifndef QEL_TESTS_ORIENTFIXTURE_H
#define QEL_TESTS_ORIENTFIXTURE_H

#include <cstdint>
#include <utility>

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

#endif
