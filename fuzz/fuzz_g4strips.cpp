// Fuzz target: a page size, its rows per strip, whether it codes white as
// 1, then each strip's Group 4 stream: the input's bytes as they are, rows
// drawn from the input and coded by our coder (with or without the
// end-of-block code), or codes drawn from the input one by one (zero-length
// runs, pass modes, runs past the row's end among them).  The strips joined
// into the page's one stream (RecodeG4Strips) must decode, in our decoder
// and in libtiff's, to exactly the rows the strips give decoded apart
// (OpenG4StripsReader), and the join must fail exactly when those do.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codedrows.h"
#include "fuzzinput.h"
#include "codecs/g4codes.h"
#include "codecs/g4decoder.h"
#include "codecs/g4encoder.h"
#include "codecs/g4strips.h"
#include "raster/raster.h"

namespace {

using raster::RowBytes;
using namespace raster::g4codes;

raster::ByteReader ReadFrom(const std::vector<uint8_t> &bytes)
{
    auto pos = std::make_shared<std::size_t>(0);
    return [&bytes, pos](void *buffer, std::size_t count) -> int64_t {
        const std::size_t n = std::min(count, bytes.size() - *pos);
        if (n > 0)
            std::memcpy(buffer, bytes.data() + *pos, n);
        *pos += n;
        return static_cast<int64_t>(n);
    };
}

// A run of n pels in the codes of colour (make-up codes, then a
// terminating one).
void PutRun(raster::BitString &bits, const Code *terminating, const Code *makeup, uint32_t n)
{
    while (n >= 64) {
        const uint32_t k = std::min<uint32_t>(n / 64, kLongestMakeup / 64);
        bits.Put(makeup[k].bits, makeup[k].length);
        n -= 64 * k;
    }
    bits.Put(terminating[n].bits, terminating[n].length);
}

std::vector<uint8_t> Strip(FuzzInput &in, uint32_t width, uint32_t rows)
{
    std::vector<uint8_t> stream;
    switch (in.byte() % 4) {
    case 0: { // bytes as they are
        stream.resize(1 + in.byte());
        in.take(stream.data(), stream.size());
        break;
    }
    case 1:
    case 2: { // rows coded by our coder
        stream = CodedRows(in, raster::Info{width, rows, 0});
        if (stream.size() >= 3 && in.flag())
            stream.resize(stream.size() - 3); // the end-of-block code and its fill
        break;
    }
    default: { // codes one by one, white first, tracking only the colour
        raster::BitString bits;
        bool black = false;
        for (unsigned n = 1 + in.byte() % 64; n-- > 0;) {
            const uint8_t code = in.byte();
            switch (code % 4) {
            case 0:
                bits.Put(kPass.bits, kPass.length);
                break;
            case 1: {
                bits.Put(kHorizontal.bits, kHorizontal.length);
                for (int i = 0; i < 2; ++i, black = !black) {
                    const uint32_t run = in.flag() ? in.byte() % 4 : in.u16() % (width + 2);
                    PutRun(bits, black ? kBlackTerminating : kWhiteTerminating, black ? kBlackMakeup : kWhiteMakeup,
                           run);
                }
                break;
            }
            default:
                bits.Put(kVertical[code / 4 % 7].bits, kVertical[code / 4 % 7].length);
                black = !black;
                break;
            }
        }
        if (in.flag())
            bits.PutEndOfBlock();
        stream = bits.bytes();
        break;
    }
    }
    return stream;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    const uint8_t how = in.byte();
    const uint32_t width = how % 8 == 7 ? 65 + in.u16() % 2000 : 1 + in.byte() % 64;
    const uint32_t length = 1 + in.byte() % 48;
    const uint32_t rowsPerStrip = 1 + in.byte() % 16;
    const bool invert = (how & 0x80) != 0;
    const raster::Info info{width, length, 0};
    std::vector<std::vector<uint8_t>> strips;
    for (uint32_t first = 0; first < length; first += rowsPerStrip)
        strips.push_back(Strip(in, width, std::min(rowsPerStrip, length - first)));

    std::vector<uint8_t> joined;
    std::string error;
    const bool ok = raster::RecodeG4Strips(info, strips, rowsPerStrip, invert, &joined, &error);
    FUZZ_CHECK(ok == error.empty());

    // The strips decoded apart.
    std::string apartError;
    auto apart = raster::OpenG4StripsReader(info, strips, rowsPerStrip, invert, &apartError);
    FUZZ_CHECK(apart != nullptr);
    const std::size_t rowBytes = RowBytes(width);
    std::vector<uint8_t> rows(rowBytes * length);
    bool whole = true;
    for (uint32_t y = 0; y < length && whole; ++y)
        whole = apart->ReadRow(rows.data() + y * rowBytes);
    FUZZ_CHECK(ok == whole);
    if (!ok) {
        FUZZ_CHECK(error == apart->error());
        return 0;
    }

    for (const auto open : {raster::OpenG4Decoder, raster::OpenTiffG4Decoder}) {
        auto decoder = open(info, ReadFrom(joined), &error);
        FUZZ_CHECK(decoder != nullptr);
        std::vector<uint8_t> row(rowBytes);
        for (uint32_t y = 0; y < length; ++y) {
            FUZZ_CHECK(decoder->ReadRow(row.data()));
            FUZZ_CHECK(std::memcmp(row.data(), rows.data() + y * rowBytes, rowBytes) == 0);
        }
    }
    return 0;
}
