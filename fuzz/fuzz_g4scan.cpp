// Fuzz target: a size, then a Group 4 stream (the input's bytes as they
// are, or rows drawn from the input and coded by our coder, with or
// without the end-of-block code, and the rest of the input after them).
// The decode-only pass must find what decoding with pels finds, in our
// decoder and in libtiff's (the reference ours reads every stream as):
// the same rows and the same reason when it stops short; and as ours
// finds, the same word on data past the image and the same first
// zero-length run.  A stream our coder wrote whole must pass with no
// zero-length run, and with only zero bytes after it no trailing data.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codedrows.h"
#include "fuzzinput.h"
#include "codecs/g4decoder.h"
#include "codecs/g4scan.h"
#include "raster/raster.h"

namespace {

using raster::RowBytes;

raster::ByteReader ReadFrom(const std::vector<uint8_t> &bytes, std::size_t piece)
{
    auto pos = std::make_shared<std::size_t>(0);
    return [&bytes, pos, piece](void *buffer, std::size_t count) -> int64_t {
        const std::size_t n = std::min({count, piece, bytes.size() - *pos});
        if (n > 0)
            std::memcpy(buffer, bytes.data() + *pos, n);
        *pos += n;
        return static_cast<int64_t>(n);
    };
}

// What decoding with pels gives: rows until the first failure, its
// reason, and trailing data when every row came.
struct Painted {
    bool opened = false;
    uint32_t rows = 0;
    std::string error;
    bool trailing = false;
    uint32_t zeroLengthRun = 0;
};

template <class Open, class Trailing>
Painted DecodeWithPels(Open open, Trailing trailing, const raster::Info &info, const std::vector<uint8_t> &stream)
{
    Painted p;
    auto decoder = open(info, ReadFrom(stream, 1 << 20), &p.error);
    if (!decoder)
        return p;
    p.opened = true;
    std::vector<uint8_t> row(RowBytes(info.width));
    for (uint32_t y = 0; y < info.length; ++y) {
        if (!decoder->ReadRow(row.data())) {
            p.error = decoder->error();
            p.rows = y;
            return p;
        }
    }
    p.rows = info.length;
    p.trailing = trailing(*decoder);
    p.zeroLengthRun = raster::G4FirstZeroLengthRun(*decoder);
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    const uint8_t how = in.byte();
    const uint32_t width = how % 8 == 7 ? 65 + in.u16() % 3000 : 1 + in.byte() % 64;
    const uint32_t length = 1 + in.byte() % 64;
    const raster::Info info{width, length, 0};
    const unsigned mode = in.byte() % 3; // 0: raw bytes; 1: coded rows, then the rest; 2: the same, no end-of-block
    std::vector<uint8_t> stream;
    std::size_t coded = 0;
    if (mode != 0) {
        stream = CodedRows(in, info);
        if (mode == 2)
            stream.resize(stream.size() - 3); // the end-of-block code and its fill
        coded = stream.size();
    }
    stream.insert(stream.end(), data + (size - in.remaining()), data + size);

    raster::G4Scan scan;
    const bool passed = raster::ScanG4(info, ReadFrom(stream, 1 + size % 4096), &scan);
    FUZZ_CHECK(passed == scan.complete);
    FUZZ_CHECK(passed ? scan.rows == length && scan.error.empty() : scan.rows < length && !scan.error.empty());

    const Painted painted = DecodeWithPels(raster::OpenG4Decoder, raster::G4HasTrailingData, info, stream);
    const Painted reference = DecodeWithPels(raster::OpenTiffG4Decoder, raster::TiffG4HasTrailingData, info, stream);
    for (const Painted *p : {&painted, &reference}) {
        FUZZ_CHECK(scan.rows == p->rows);
        FUZZ_CHECK(passed == (p->opened && p->rows == length));
        if (!passed)
            FUZZ_CHECK(scan.error == p->error);
    }
    // What follows the image is ours to tell (libtiff's codec stops at
    // the last row); so are zero-length runs.
    if (passed) {
        FUZZ_CHECK(scan.trailingData == painted.trailing);
        FUZZ_CHECK(scan.firstZeroLengthRun == painted.zeroLengthRun);
    }

    if (mode == 1 &&
        std::all_of(stream.begin() + static_cast<long>(coded), stream.end(), [](uint8_t c) { return c == 0; })) {
        FUZZ_CHECK(passed);
        FUZZ_CHECK(!scan.trailingData);
        FUZZ_CHECK(scan.firstZeroLengthRun == 0);
    }
    return 0;
}
