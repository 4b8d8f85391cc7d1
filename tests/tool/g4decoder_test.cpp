// Our Group 4 decoder against libtiff's on the same bytes: the same rows,
// the same refusals with the same messages, over the fixtures, the sample,
// other tools' CALS files, sheets coded here, and those streams cut,
// damaged and extended; over streams of random codes, which reach the
// corners valid data never does (zero-length runs, full run lists, codes
// past the row's end); and the decode-only scan against the decoder.
#include "bitmap.h"
#include "codecs/g4decoder.h"
#include "codecs/g4encoder.h"
#include "codecs/g4scan.h"
#include "raster/raster.h"
#include "codedbitmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

using raster::Info;
using raster::RowBytes;

raster::ByteReader ReadFrom(const std::vector<uint8_t> &bytes, std::size_t piece = 1 << 20)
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

// All that decoding a stream gave.
struct Decoded {
    bool opened = false;
    bool complete = false;
    std::vector<uint8_t> rows;
    uint32_t rowCount = 0;
    std::string error;
    bool trailing = false;
    uint32_t zeroLengthRun = 0;
};

using Opener = std::function<std::unique_ptr<raster::RowSource>(const Info &, raster::ByteReader, std::string *)>;
using TrailTest = std::function<bool(raster::RowSource &)>;

Decoded Decode(const Opener &open, const TrailTest &trailing, const Info &info, const std::vector<uint8_t> &bytes)
{
    Decoded d;
    auto decoder = open(info, ReadFrom(bytes, 4093), &d.error);
    if (!decoder)
        return d;
    d.opened = true;
    // Not zeroed: a row too wide to decode takes no memory here.
    const std::size_t rowBytes = RowBytes(info.width);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[rowBytes]);
    const std::span<uint8_t> row(buffer.get(), rowBytes);
    for (uint32_t y = 0; y < info.length; ++y) {
        if (!decoder->ReadRow(row.data())) {
            d.error = decoder->error();
            d.zeroLengthRun = raster::G4FirstZeroLengthRun(*decoder);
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

Decoded Ours(const Info &info, const std::vector<uint8_t> &bytes)
{
    return Decode(raster::OpenG4Decoder, raster::G4HasTrailingData, info, bytes);
}

Decoded Libtiffs(const Info &info, const std::vector<uint8_t> &bytes)
{
    return Decode(raster::OpenTiffG4Decoder, raster::TiffG4HasTrailingData, info, bytes);
}

// The same rows as libtiff's, the same refusal, and the scan agreeing.
// Trailing data are not compared: there we part from libtiff on purpose
// (zero fill before an end of block is none, a row after it is), as the
// tests of trailing data below and in raster_test show.
Decoded ExpectAsLibtiff(const Info &info, const std::vector<uint8_t> &bytes)
{
    const Decoded ours = Ours(info, bytes), theirs = Libtiffs(info, bytes);
    EXPECT_EQ(ours.opened, theirs.opened) << ours.error << " / " << theirs.error;
    EXPECT_EQ(ours.error, theirs.error);
    EXPECT_EQ(ours.rowCount, theirs.rowCount);
    EXPECT_TRUE(ours.rows == theirs.rows) << "rows differ";
    EXPECT_EQ(ours.complete, theirs.complete);

    raster::G4Scan scan;
    const bool scanned = raster::ScanG4(info, ReadFrom(bytes, 777), &scan);
    EXPECT_EQ(scanned, ours.complete);
    EXPECT_EQ(scan.complete, ours.complete);
    EXPECT_EQ(scan.rows, ours.rowCount);
    EXPECT_EQ(scan.error, ours.complete ? "" : ours.error);
    EXPECT_EQ(scan.trailingData, ours.trailing);
    EXPECT_EQ(scan.firstZeroLengthRun, ours.zeroLengthRun);

    // The same pass over bytes held in memory, decoded where they lie.
    raster::G4Scan over;
    EXPECT_EQ(raster::ScanG4Over(info, bytes.data(), bytes.size(), &over), scanned);
    EXPECT_EQ(over.complete, scan.complete);
    EXPECT_EQ(over.rows, scan.rows);
    EXPECT_EQ(over.error, scan.error);
    EXPECT_EQ(over.trailingData, scan.trailingData);
    EXPECT_EQ(over.firstZeroLengthRun, scan.firstZeroLengthRun);
    return ours;
}

std::vector<uint8_t> ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A CALS file's size and Group 4 data (the header's rpelcnt record).
struct CalsSheet {
    Info info;
    std::vector<uint8_t> g4;
};

CalsSheet ReadCals(const std::string &path)
{
    const std::vector<uint8_t> file = ReadFile(path);
    EXPECT_GT(file.size(), 2048u) << path;
    CalsSheet sheet;
    if (file.size() <= 2048)
        return sheet;
    const std::string header(file.begin(), file.begin() + 2048);
    const std::size_t at = header.find("rpelcnt:");
    EXPECT_NE(at, std::string::npos) << path;
    unsigned width = 0, length = 0;
    EXPECT_EQ(std::sscanf(header.c_str() + at + 8, " %u , %u", &width, &length), 2) << path;
    sheet.info = Info{width, length, 0};
    sheet.g4.assign(file.begin() + 2048, file.end());
    return sheet;
}

// Lines, a circle, bursts of noise and runs past the longest make-up code.
Bitmap Drawn(uint32_t width, uint32_t length, unsigned seed)
{
    Bitmap b(width, length);
    std::mt19937 random(seed * 7919u + width);
    const double r = std::min(width, length) / 3.0;
    for (uint32_t y = 0; y < length; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const double d = std::hypot(x - width / 2.0, y - length / 2.0);
            if (x == y % width || y % 16 == 3 || x % 50 == 49 || (d > r - 2 && d < r + 2) ||
                (y % 11 == 5 && random() % 3 == 0) || (y % 37 == 20 && x > 7 && x + 3 < width) ||
                (y % 29 > 20 && random() % 2 == 0))
                b.set(x, y);
        }
    return b;
}

std::vector<CalsSheet> Fixtures()
{
    std::vector<CalsSheet> sheets;
    for (const char *name :
         {"gdal.cal", "gdal-text.cal", "graphicsmagick.cal", "graphicsmagick-150dpi.cal", "graphicsmagick-text.cal",
          "imagemagick.cal", "imagemagick-300dpi.cal", "imagemagick-righttop.cal"})
        sheets.push_back(ReadCals(std::string(QEL_SOURCE_DIR) + "/tests/data/peers/" + name));
    sheets.push_back(ReadCals(std::string(QEL_SOURCE_DIR) + "/samples/drawing.cal"));
    for (uint32_t width : {1u, 7u, 31u, 32u, 33u, 64u, 65u, 1728u, 2625u, 5185u}) {
        const Bitmap b = Drawn(width, width > 2000 ? 60 : 150, width);
        sheets.push_back({Info{b.width, b.length, 0}, EncodeG4(b)});
    }
    return sheets;
}

TEST(G4Decoder, FixturesDecodeAsLibtiffDecodesThem)
{
    for (const CalsSheet &sheet : Fixtures()) {
        SCOPED_TRACE(std::to_string(sheet.info.width) + " x " + std::to_string(sheet.info.length));
        const Decoded d = ExpectAsLibtiff(sheet.info, sheet.g4);
        EXPECT_TRUE(d.complete) << d.error;
        EXPECT_FALSE(d.trailing);
        EXPECT_EQ(d.zeroLengthRun, 0u) << "no coder here or there writes zero-length runs";
    }
}

// Cut anywhere, bits flipped, bytes overwritten, junk or zeros appended,
// the length claimed wrong: the same rows and the same refusal.
TEST(G4Decoder, DamagedStreamsFailAsLibtiffFails)
{
    std::mt19937 random(23);
    unsigned failures = 0, cases = 0;
    for (const CalsSheet &sheet : Fixtures()) {
        const std::vector<uint8_t> &g4 = sheet.g4;
        SCOPED_TRACE(std::to_string(sheet.info.width) + " x " + std::to_string(sheet.info.length));
        for (int n = 0; n < 40; ++n) {
            std::vector<uint8_t> bytes = g4;
            Info info = sheet.info;
            switch (n % 5) {
            case 0: // cut
                bytes.resize(random() % g4.size());
                break;
            case 1: // one bit flipped
                bytes[random() % bytes.size()] ^= uint8_t(1u << (random() % 8));
                break;
            case 2: // a run of bytes overwritten
                for (std::size_t i = random() % bytes.size(), k = 0; i < bytes.size() && k < 6; ++i, ++k)
                    bytes[i] = static_cast<uint8_t>(random());
                break;
            case 3: // something after the image
                for (int k = 0, count = 1 + random() % 40; k < count; ++k)
                    bytes.push_back(n % 2 ? 0 : static_cast<uint8_t>(random()));
                break;
            case 4: // a wrong length
                info.length = n % 2 ? info.length + 1 + random() % 5 : std::max(1u, info.length / 2);
                break;
            }
            SCOPED_TRACE("case " + std::to_string(n));
            const Decoded d = ExpectAsLibtiff(info, bytes);
            failures += d.complete ? 0 : 1;
            ++cases;
            if (::testing::Test::HasFailure())
                return;
        }
    }
    EXPECT_GT(failures, cases / 4) << "the damage is real";
}

// Streams of valid codes in a random order: pass modes, vertical codes on
// or across a0, horizontal modes with runs of 0, make-up codes, runs past
// the row's end, end-of-line codes.
std::vector<uint8_t> RandomCodes(std::mt19937 &random, unsigned count)
{
    raster::BitString bits;
    static const struct {
        uint32_t code;
        unsigned length;
    } modes[] = {{1, 1}, {3, 3}, {2, 3}, {1, 4}, {3, 6}, {2, 6}, {3, 7}, {2, 7}};
    // Terminating codes for runs 0..3 and a make-up code of 64.
    static const struct {
        uint32_t code;
        unsigned length;
    } white[] = {{0x35, 8}, {0x7, 6}, {0x7, 4}, {0x8, 4}, {0x1b, 5}},
      black[] = {{0x37, 10}, {0x2, 3}, {0x3, 2}, {0x2, 2}, {0xf, 10}};
    for (unsigned i = 0; i < count; ++i) {
        const unsigned pick = random() % 100;
        if (pick < 70) {
            const auto &m = modes[random() % 8];
            bits.Put(m.code, m.length);
        } else if (pick < 97) {
            bits.Put(1, 3); // horizontal
            for (int k = 0; k < 2; ++k) {
                const auto *table = random() % 2 ? white : black;
                const unsigned pickRun = random() % 5;
                bits.Put(table[pickRun].code, table[pickRun].length);
                if (pickRun == 4) { // a make-up code, then its terminating code
                    const unsigned term = random() % 4;
                    bits.Put(table[term].code, table[term].length);
                }
            }
        } else {
            bits.Put(1, 12); // end of line
        }
    }
    if (random() % 2)
        bits.PutEndOfBlock();
    return bits.bytes();
}

TEST(G4Decoder, StreamsOfRandomCodesDecodeAsLibtiffDecodesThem)
{
    std::mt19937 random(5);
    unsigned complete = 0, zeroRuns = 0;
    for (int n = 0; n < 3000; ++n) {
        const uint32_t width = 1 + random() % 40, length = 1 + random() % 12;
        const std::vector<uint8_t> bytes = RandomCodes(random, 4 + random() % 120);
        if (bytes.empty())
            continue;
        SCOPED_TRACE("case " + std::to_string(n) + ", " + std::to_string(width) + " x " + std::to_string(length));
        const Decoded d = ExpectAsLibtiff(Info{width, length, 0}, bytes);
        complete += d.complete;
        zeroRuns += d.zeroLengthRun != 0;
        if (::testing::Test::HasFailure())
            return;
    }
    EXPECT_GT(complete, 100u) << "the streams reach the end of the image";
    EXPECT_GT(zeroRuns, 20u) << "and hold zero-length runs";
}

// One row H(white 4, black 0) H(white 4, black 16) V0, seven rows V0 V0
// V0, 32 pels wide: a zero-length black run after the row's first run.
// libtiff reads the first row as 8 white pels, 16 black, 8 white; the
// rows below take the zero-length run's two changes as b1 and the one
// after, so they come out 4 white, 20 black, 8 white.
TEST(G4Decoder, ZeroLengthRunsAreReadAsLibtiffReadsThemAndReported)
{
    raster::BitString bits;
    const auto horizontal = [&](uint32_t whiteCode, unsigned whiteLength, uint32_t blackCode, unsigned blackLength) {
        bits.Put(1, 3), bits.Put(whiteCode, whiteLength), bits.Put(blackCode, blackLength);
    };
    horizontal(0xb, 4, 0x37, 10); // white 4, black 0
    horizontal(0xb, 4, 0x17, 10); // white 4, black 16
    bits.Put(1, 1);               // V0: a1 on b1, the end of the row
    for (int y = 1; y < 8; ++y)
        bits.Put(7, 3); // V0 V0 V0
    ASSERT_LE(bits.bytes().size(), 10u);
    const Info info{32, 8, 0};
    const Decoded d = ExpectAsLibtiff(info, bits.bytes());
    ASSERT_TRUE(d.complete) << d.error;
    EXPECT_EQ(d.zeroLengthRun, 1u);
    for (uint32_t y = 0; y < 8; ++y) {
        const uint8_t *row = d.rows.data() + 4 * y;
        EXPECT_EQ(row[0], y == 0 ? 0x00 : 0x0f) << "row " << y;
        EXPECT_EQ(row[1], 0xff) << "row " << y;
        EXPECT_EQ(row[2], 0xff) << "row " << y;
        EXPECT_EQ(row[3], 0x00) << "row " << y;
    }
}

// Zero bits between the last row and the end-of-block code are fill, not
// data past the image, however many there are.
TEST(G4Decoder, ZeroFillBeforeTheEndOfBlockIsNoTrailingData)
{
    const Bitmap b = Drawn(200, 30, 3);
    for (unsigned fill : {0u, 1u, 3u, 4u, 7u, 8u, 13u, 40u}) {
        SCOPED_TRACE(std::to_string(fill) + " fill bits");
        std::vector<uint8_t> padded(raster::G4PaddedRowBytes(b.width) * b.length);
        for (uint32_t y = 0; y < b.length; ++y)
            std::memcpy(padded.data() + y * raster::G4PaddedRowBytes(b.width), b.row(y), RowBytes(b.width));
        raster::BitString bits;
        raster::G4EncodeBand(b.width, nullptr, padded.data(), raster::G4PaddedRowBytes(b.width), b.length, &bits);
        for (unsigned i = 0; i < fill; ++i)
            bits.Put(0, 1);
        bits.PutEndOfBlock();
        const Decoded d = ExpectAsLibtiff(Info{b.width, b.length, 0}, bits.bytes());
        ASSERT_TRUE(d.complete) << d.error;
        EXPECT_FALSE(d.trailing);
        // Bytes after the end of block still are, whether they decode
        // as a row or not.
        for (uint8_t after : {0x5a, 0x80, 0xff}) {
            std::vector<uint8_t> junk = bits.bytes();
            junk.push_back(after);
            EXPECT_TRUE(Ours(Info{b.width, b.length, 0}, junk).trailing) << int{after};
        }
    }
}

// Run lists whose size libtiff cannot count for a row this wide: both
// refuse at the first row, without taking the memory such a row would
// need.
TEST(G4Decoder, RowsTooWideForTheRunListsAreRefusedAsLibtiffRefusesThem)
{
    const std::vector<uint8_t> bytes(64, 0xff);
    for (uint32_t width : {(uint32_t{1} << 30) - 32}) {
        SCOPED_TRACE(width);
        const Decoded d = ExpectAsLibtiff(Info{width, 3, 0}, bytes);
        EXPECT_FALSE(d.complete);
        EXPECT_EQ(d.error, "undecodable data at row 1");
    }
}

} // namespace
