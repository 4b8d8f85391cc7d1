// Rows taken from the fuzzer's input and coded by our Group 4 coder, for
// the targets that need valid streams to build on: each row new bytes of
// the input or, at the input's say, the row above again.
#ifndef QEL_FUZZ_CODEDROWS_H
#define QEL_FUZZ_CODEDROWS_H

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/g4encoder.h"
#include "fuzzinput.h"
#include "raster/raster.h"

inline std::vector<uint8_t> CodedRows(FuzzInput &in, const raster::Info &info)
{
    std::vector<uint8_t> stream;
    std::string error;
    auto encoder = raster::OpenG4Encoder(
        info,
        [&stream](const void *bytes, std::size_t count) {
            const auto *p = static_cast<const uint8_t *>(bytes);
            stream.insert(stream.end(), p, p + count);
            return true;
        },
        &error);
    FUZZ_CHECK(encoder != nullptr);
    std::vector<uint8_t> row(raster::RowBytes(info.width));
    for (uint32_t y = 0; y < info.length; ++y) {
        if (in.flag()) // else the row above again
            in.take(row.data(), row.size());
        FUZZ_CHECK(encoder->WriteRow(row.data()));
    }
    FUZZ_CHECK(encoder->Finish());
    return stream;
}

#endif
