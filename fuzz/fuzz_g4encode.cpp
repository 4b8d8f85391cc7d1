// Fuzz target: the input draws a bilevel image (a width, mostly 1..64 and
// sometimes up to a few thousand; rows of noise, runs, copies of the row
// above with a few pels changed, all white, all black) and a way of
// cutting it into bands.  Our Group 4 coder must write exactly libtiff's
// bytes, coded whole, in bands on several threads, and band by band with
// the bands' bits joined here; libtiff must decode ours to the same rows.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzinput.h"
#include "codecs/g4encoder.h"
#include "raster/raster.h"
#include "rasterfiles.h"

namespace {

using raster::RowBytes;

uint32_t PickWidth(FuzzInput &in)
{
    const uint8_t how = in.byte();
    if (how % 8 == 7)
        return 65 + in.u16() % 4000;
    return 1 + in.byte() % 64;
}

void SetPel(uint8_t *row, uint32_t x, bool black)
{
    const auto bit = static_cast<uint8_t>(0x80 >> (x % 8));
    row[x / 8] = static_cast<uint8_t>(black ? row[x / 8] | bit : row[x / 8] & ~bit);
}

// One row drawn from the input; above is the previous row (or white).
void DrawRow(FuzzInput &in, uint32_t width, const uint8_t *above, uint8_t *row)
{
    const std::size_t bytes = RowBytes(width);
    switch (in.byte() % 6) {
    case 0: // noise
        in.take(row, bytes);
        break;
    case 1: // the row above
        std::memcpy(row, above, bytes);
        break;
    case 2: { // the row above, a few pels changed
        std::memcpy(row, above, bytes);
        for (unsigned n = in.byte() % 8; n > 0; --n) {
            const uint32_t x = static_cast<uint32_t>(in.u16() * uint64_t{width} >> 16);
            const uint32_t run = 1 + in.byte() % 8;
            const bool black = in.flag();
            for (uint32_t i = x; i < std::min(width, x + run); ++i)
                SetPel(row, i, black);
        }
        break;
    }
    case 3: { // runs, short and long
        std::memset(row, 0, bytes);
        bool black = in.flag();
        for (uint32_t x = 0; x < width;) {
            const uint8_t r = in.byte();
            const uint32_t run = r < 200 ? r % 12 : (r - 200u) * 61u + in.byte();
            for (uint32_t i = x; i < std::min(width, x + run); ++i)
                SetPel(row, i, black);
            x += run + (run == 0 && !black); // stays finite when all runs are empty
            black = !black;
        }
        break;
    }
    case 4:
        std::memset(row, 0, bytes);
        break;
    default:
        std::memset(row, 0xff, bytes);
        break;
    }
    if (const unsigned spare = static_cast<unsigned>(bytes * 8 - width))
        row[bytes - 1] &= static_cast<uint8_t>(0xff << spare);
}

raster::ByteWriter AppendTo(std::vector<uint8_t> *out)
{
    return [out](const void *data, std::size_t n) {
        const auto *p = static_cast<const uint8_t *>(data);
        out->insert(out->end(), p, p + n);
        return true;
    };
}

void Encode(std::unique_ptr<raster::RowSink> sink, const std::vector<uint8_t> &image, uint32_t width, uint32_t length)
{
    FUZZ_CHECK(sink != nullptr);
    for (uint32_t y = 0; y < length; ++y)
        FUZZ_CHECK(sink->WriteRow(image.data() + y * RowBytes(width)));
    FUZZ_CHECK(sink->Finish());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    const uint32_t width = PickWidth(in);
    const uint32_t length = 1 + in.byte() % 96;
    const uint32_t bandRows = 1 + in.byte() % length;
    const unsigned threads = 2 + in.byte() % 3;
    const std::size_t bytes = RowBytes(width);

    std::vector<uint8_t> image(bytes * length);
    std::vector<uint8_t> white(bytes, 0);
    for (uint32_t y = 0; y < length; ++y)
        DrawRow(in, width, y == 0 ? white.data() : image.data() + (y - 1) * bytes, image.data() + y * bytes);

    const raster::Info info{width, length, 0};
    std::string error;
    std::vector<uint8_t> theirs, whole, banded;
    Encode(raster::OpenTiffG4Encoder(info, AppendTo(&theirs), &error), image, width, length);
    Encode(raster::OpenG4BandEncoder(info, AppendTo(&whole), {1, 0}, &error), image, width, length);
    Encode(raster::OpenG4BandEncoder(info, AppendTo(&banded), {threads, bandRows}, &error), image, width, length);
    FUZZ_CHECK(whole == theirs);
    FUZZ_CHECK(banded == theirs);

    // Band by band through the coder itself, joined here.
    const std::size_t stride = raster::G4PaddedRowBytes(width);
    std::vector<uint8_t> padded(stride * (length + 1), 0xa5); // pad bytes must not matter
    for (uint32_t y = 0; y < length; ++y)
        std::memcpy(padded.data() + y * stride, image.data() + y * bytes, bytes);
    raster::BitString joined;
    for (uint32_t y = 0; y < length; y += bandRows) {
        raster::BitString band;
        raster::G4EncodeBand(width, y == 0 ? nullptr : padded.data() + (y - 1) * stride, padded.data() + y * stride,
                             stride, std::min(bandRows, length - y), &band);
        joined.Append(band);
    }
    joined.PutEndOfBlock();
    FUZZ_CHECK(joined.bytes() == theirs);

    // libtiff reads back the rows.
    std::size_t pos = 0;
    raster::ByteReader read = [&](void *buffer, std::size_t count) -> int64_t {
        const std::size_t n = std::min(count, whole.size() - pos);
        std::memcpy(buffer, whole.data() + pos, n);
        pos += n;
        return static_cast<int64_t>(n);
    };
    auto decoder = raster::OpenG4Decoder(info, read, &error);
    FUZZ_CHECK(decoder != nullptr);
    std::vector<uint8_t> row(bytes);
    for (uint32_t y = 0; y < length; ++y) {
        FUZZ_CHECK(decoder->ReadRow(row.data()));
        FUZZ_CHECK(std::memcmp(row.data(), image.data() + y * bytes, bytes) == 0);
    }
    FUZZ_CHECK(!raster::G4HasTrailingData(*decoder));
    return 0;
}
