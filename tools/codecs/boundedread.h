// A compressed stream read whole into memory, up to the most bytes a valid
// image of its size can need: the Group 4 decoder's and libtiff's Group 3
// and 4 decoders read their data this way.
#ifndef QEL_TOOLS_CODECS_BOUNDEDREAD_H
#define QEL_TOOLS_CODECS_BOUNDEDREAD_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "raster/raster.h"

namespace raster {

// Room for compressed bytes at first; it doubles while the reader fills
// it, so the buffer follows the data's length (a 26 KB stream takes 64 KiB).
inline constexpr std::size_t kBoundedFirstRead = std::size_t{64} << 10;

// Reads read's bytes until it ends or limit of them are held.  grow(n)
// gives room for at least n bytes in all, the bytes held kept, and returns
// where they begin (null when there is no memory).  *have: the bytes read;
// *clipped: whether the stream holds more than limit (one byte more is
// asked for to know).  False, with the reason, when a read fails or there
// is no memory.
template <class Grow>
bool ReadBounded(ByteReader &read, uint64_t limit, Grow grow, uint64_t *have, bool *clipped, std::string *error)
{
    uint8_t *data = nullptr;
    uint64_t room = 0;
    *have = 0;
    *clipped = false;
    for (;;) {
        if (*have == limit) {
            uint8_t probe;
            const int64_t more = read(&probe, 1);
            if (more < 0) {
                *error = "reading the compressed data failed";
                return false;
            }
            *clipped = more > 0;
            return true;
        }
        if (*have >= room) {
            room = *have + std::min<uint64_t>(*have == 0 ? kBoundedFirstRead : 2 * *have, limit - *have);
            if ((data = grow(room)) == nullptr) {
                *error = "out of memory reading the compressed data";
                return false;
            }
        }
        const int64_t got = read(data + *have, static_cast<std::size_t>(room - *have));
        if (got < 0) {
            *error = "reading the compressed data failed";
            return false;
        }
        *have += static_cast<uint64_t>(got);
        if (got == 0)
            return true;
    }
}

} // namespace raster

#endif
