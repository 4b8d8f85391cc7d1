// Fuzz target: the input is a page size (two 16-bit numbers) and then a
// Group 4 stream.  Our decoder must give exactly libtiff's rows and fail
// where libtiff fails, with the same message; the decode-only scan must
// agree with the decoder; what follows the image must be told the same
// way by both of ours.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzzinput.h"
#include "codecs/g4decoder.h"
#include "codecs/g4scan.h"
#include "raster/raster.h"

namespace {

struct Decoded {
    bool complete = false;
    std::vector<uint8_t> rows;
    uint32_t rowCount = 0;
    std::string error;
    bool trailing = false;
    uint32_t zeroLengthRun = 0;
};

raster::ByteReader ReadFrom(const uint8_t *data, std::size_t size, std::size_t piece)
{
    auto pos = std::make_shared<std::size_t>(0);
    return [=](void *buffer, std::size_t count) -> int64_t {
        const std::size_t n = std::min({count, piece, size - *pos});
        if (n > 0)
            std::memcpy(buffer, data + *pos, n);
        *pos += n;
        return static_cast<int64_t>(n);
    };
}

template <class Open, class Trailing>
Decoded Decode(Open open, Trailing trailing, const raster::Info &info, const uint8_t *data, std::size_t size)
{
    Decoded d;
    auto decoder = open(info, ReadFrom(data, size, 1 << 20), &d.error);
    if (!decoder)
        return d;
    std::vector<uint8_t> row(raster::RowBytes(info.width));
    for (uint32_t y = 0; y < info.length; ++y) {
        if (!decoder->ReadRow(row.data())) {
            d.error = decoder->error();
            return d;
        }
        d.rows.insert(d.rows.end(), row.begin(), row.end());
        ++d.rowCount;
    }
    d.complete = true;
    d.zeroLengthRun = raster::G4FirstZeroLengthRun(*decoder);
    d.trailing = trailing(*decoder);
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    // Mostly narrow pages, which the stream's few bytes can fill; now and
    // then a wide or tall one.
    const uint16_t w = in.u16(), l = in.u16();
    const raster::Info info{1u + (w & 0x8000 ? w & 0x3fffu : w % 96u), 1u + (l & 0x8000 ? l & 0xfffu : l % 64u), 0};
    const uint8_t *stream = data + (size - in.remaining());
    const std::size_t bytes = in.remaining();

    const Decoded ours = Decode(raster::OpenG4Decoder, raster::G4HasTrailingData, info, stream, bytes);
    const Decoded theirs = Decode(raster::OpenTiffG4Decoder, raster::TiffG4HasTrailingData, info, stream, bytes);
    FUZZ_CHECK(ours.error == theirs.error);
    FUZZ_CHECK(ours.complete == theirs.complete);
    FUZZ_CHECK(ours.rowCount == theirs.rowCount);
    FUZZ_CHECK(ours.rows == theirs.rows);

    raster::G4Scan scan;
    const bool scanned = raster::ScanG4(info, ReadFrom(stream, bytes, 97), &scan);
    FUZZ_CHECK(scanned == ours.complete && scan.complete == ours.complete);
    FUZZ_CHECK(scan.rows == ours.rowCount);
    FUZZ_CHECK(scan.error == (ours.complete ? "" : ours.error));
    FUZZ_CHECK(scan.trailingData == ours.trailing);
    FUZZ_CHECK(!ours.complete || scan.firstZeroLengthRun == ours.zeroLengthRun);
    return 0;
}
