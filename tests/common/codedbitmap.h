// A Bitmap coded to Group 4 by our coder, for tests that need a sheet's
// stream; the test fails where the coder does.
#ifndef QEL_TESTS_COMMON_CODEDBITMAP_H
#define QEL_TESTS_COMMON_CODEDBITMAP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bitmap.h"
#include "codecs/g4encoder.h"

inline std::vector<uint8_t> EncodeG4(const Bitmap &b)
{
    std::vector<uint8_t> out;
    std::string error;
    auto sink = raster::OpenG4Encoder(
        raster::Info{b.width, b.length, 0},
        [&out](const void *data, std::size_t n) {
            const auto *p = static_cast<const uint8_t *>(data);
            out.insert(out.end(), p, p + n);
            return true;
        },
        &error);
    EXPECT_TRUE(sink) << error;
    for (uint32_t y = 0; sink && y < b.length; ++y)
        EXPECT_TRUE(sink->WriteRow(b.row(y))) << sink->error();
    EXPECT_TRUE(sink && sink->Finish()) << (sink ? sink->error() : error);
    return out;
}

#endif
