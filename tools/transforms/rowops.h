// Whole-row byte operations for the image readers and writers, sixteen
// bytes at a time.
//
// PNG grey 0 is black and our rows have 1 = black, so every PNG row is
// inverted on the way in and out; the PNG writer also takes the byte-wise
// difference to the row above (the Up filter) and counts changes of value
// along a row, and the PNG reader adds it back.  A plain byte loop over a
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

inline void Store(uint8_t *p, Bytes16 v)
{
    std::memcpy(p, &v, sizeof v);
}

// The mask that keeps the pels of the last byte of a row of width pels and
// clears its pad bits (0xff when the width is a multiple of 8).
inline uint8_t LastByteMask(uint32_t width)
{
    return static_cast<uint8_t>(0xff << ((8 - width % 8) % 8));
}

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

// The Up filter: out[i] = row[i] - prior[i] (mod 256), and prior becomes
// row for the next one.  out must not overlap the others.
inline void UpFilter(uint8_t *out, const uint8_t *row, uint8_t *prior, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const rowops::Bytes16 now = rowops::Load(row + i);
        rowops::Store(out + i, now - rowops::Load(prior + i));
        rowops::Store(prior + i, now);
    }
    for (; i < count; ++i) {
        out[i] = static_cast<uint8_t>(row[i] - prior[i]);
        prior[i] = row[i];
    }
}

// Undoing the Up filter: row[i] += diff[i] (mod 256), where row holds the
// row above and becomes the row itself.
inline void AddBytes(uint8_t *row, const uint8_t *diff, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16)
        rowops::Store(row + i, rowops::Load(row + i) + rowops::Load(diff + i));
    for (; i < count; ++i)
        row[i] = static_cast<uint8_t>(row[i] + diff[i]);
}

// How many bytes differ from the byte before them, over count bytes: a
// cheap estimate of what a row costs deflate, which codes a run of equal
// bytes as one match.
inline std::size_t ByteChanges(const uint8_t *p, std::size_t count)
{
    std::size_t total = 0, i = 1;
    while (i + 16 <= count) {
        // Per-lane counts of up to 255 changes, then summed.
        rowops::Bytes16 lanes = {};
        for (int k = 0; k < 255 && i + 16 <= count; ++k, i += 16)
            lanes -= reinterpret_cast<rowops::Bytes16>(rowops::Load(p + i) != rowops::Load(p + i - 1));
        for (int j = 0; j < 16; ++j)
            total += lanes[j];
    }
    for (; i < count; ++i)
        total += p[i] != p[i - 1];
    return total;
}

} // namespace raster

#endif
