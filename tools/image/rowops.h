// Whole-row byte operations for the image readers and writers, sixteen
// bytes at a time.
//
// PNG grey 0 is black and our rows have 1 = black, so every PNG row is
// inverted on the way in and out; the PNG writer also takes the byte-wise
// difference to the row above (the Up filter).  A plain byte loop over a
// row is not vectorised by GCC at -O2, and these loops run over every byte
// of a page, so they are written over 16-byte vectors (one SSE2 or NEON
// register; the compiler falls back to scalar code elsewhere).
#ifndef QEL_TOOLS_ROWOPS_H
#define QEL_TOOLS_ROWOPS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace raster {
namespace rowops {

typedef uint8_t Bytes16 __attribute__((vector_size(16)));

inline Bytes16 Load(const uint8_t *p)
{
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store(uint8_t *p, Bytes16 v) { std::memcpy(p, &v, sizeof v); }

// The mask that keeps the pels of the last byte of a row of width pels and
// clears its pad bits (0xff when the width is a multiple of 8).
inline uint8_t LastByteMask(uint32_t width) { return static_cast<uint8_t>(0xff << ((8 - width % 8) % 8)); }

} // namespace rowops

// dst[i] = ~src[i] for count bytes; dst may be src.
inline void InvertBytes(uint8_t *dst, const uint8_t *src, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16)
        rowops::Store(dst + i, ~rowops::Load(src + i));
    for (; i < count; ++i)
        dst[i] = static_cast<uint8_t>(~src[i]);
}

// A bilevel row of width pels, inverted, with its pad bits cleared.
inline void InvertRow(uint8_t *dst, const uint8_t *src, uint32_t width)
{
    const std::size_t bytes = (std::size_t{width} + 7) / 8;
    if (bytes == 0)
        return;
    InvertBytes(dst, src, bytes - 1);
    dst[bytes - 1] = static_cast<uint8_t>(~src[bytes - 1] & rowops::LastByteMask(width));
}

// The Up filter of a row given as it is (invert false) or inverted (invert
// true): with row = src or ~src, out[i] = row[i] - prior[i] (mod 256), and
// prior[i] becomes row[i] for the next row.  keepLast masks the last byte
// of row (the pad bits of a bilevel row).  out must not overlap the others.
inline void UpFilter(uint8_t *out, const uint8_t *src, uint8_t *prior, std::size_t count, bool invert,
                     uint8_t keepLast)
{
    if (count == 0)
        return;
    const std::size_t body = count - 1;
    std::size_t i = 0;
    if (invert) {
        for (; i + 16 <= body; i += 16) {
            const rowops::Bytes16 row = ~rowops::Load(src + i);
            rowops::Store(out + i, row - rowops::Load(prior + i));
            rowops::Store(prior + i, row);
        }
    } else {
        for (; i + 16 <= body; i += 16) {
            const rowops::Bytes16 row = rowops::Load(src + i);
            rowops::Store(out + i, row - rowops::Load(prior + i));
            rowops::Store(prior + i, row);
        }
    }
    for (; i < count; ++i) {
        uint8_t row = invert ? static_cast<uint8_t>(~src[i]) : src[i];
        if (i == body)
            row &= keepLast;
        out[i] = static_cast<uint8_t>(row - prior[i]);
        prior[i] = row;
    }
}

} // namespace raster

#endif
