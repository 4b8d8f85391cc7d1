// Our Group 4 coder against libtiff's, byte for byte, on a table of
// bitmaps, coded whole and in bands of several sizes on several threads;
// and a large drawn page decoded by GraphicsMagick.
#include "bitmap.h"
#include "codecs/g4encoder.h"
#include "raster/raster.h"
#include "rasterfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tempdir.h"

namespace {

using raster::Info;
using raster::RowBytes;

using Pattern = std::function<bool(uint32_t x, uint32_t y, std::mt19937 &random)>;

Bitmap Make(uint32_t width, uint32_t length, const Pattern &black, unsigned seed = 1)
{
    Bitmap b(width, length);
    std::mt19937 random(seed * 7919u + width);
    for (uint32_t y = 0; y < length; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (black(x, y, random))
                b.set(x, y);
    return b;
}

// Lines, a circle, bursts of noise and runs past the longest make-up code.
bool Drawn(uint32_t x, uint32_t y, std::mt19937 &random, uint32_t width, uint32_t length)
{
    const double d = std::hypot(x - width / 2.0, y - length / 2.0);
    const double r = std::min(width, length) / 3.0;
    return x == y % width || y % 16 == 3 || x % 50 == 49 || (d > r - 2 && d < r + 2) ||
           (y % 11 == 5 && random() % 3 == 0) || (y % 37 == 20 && x > 7 && x < width - 3);
}

raster::ByteWriter AppendTo(std::vector<uint8_t> *out)
{
    return [out](const void *data, std::size_t n) {
        const auto *p = static_cast<const uint8_t *>(data);
        out->insert(out->end(), p, p + n);
        return true;
    };
}

std::vector<uint8_t> Encode(const Bitmap &b, std::unique_ptr<raster::RowSink> sink, std::vector<uint8_t> *out)
{
    EXPECT_TRUE(sink);
    if (!sink)
        return {};
    for (uint32_t y = 0; y < b.length; ++y)
        EXPECT_TRUE(sink->WriteRow(b.row(y))) << sink->error();
    EXPECT_TRUE(sink->Finish()) << sink->error();
    return *out;
}

std::vector<uint8_t> Libtiff(const Bitmap &b)
{
    std::vector<uint8_t> out;
    std::string error;
    return Encode(b, raster::OpenTiffG4Encoder(Info{b.width, b.length, 0}, AppendTo(&out), &error), &out);
}

std::vector<uint8_t> Ours(const Bitmap &b, raster::G4EncoderOptions options)
{
    std::vector<uint8_t> out;
    std::string error;
    return Encode(b, raster::OpenG4BandEncoder(Info{b.width, b.length, 0}, AppendTo(&out), options, &error), &out);
}

// Ours whole on one thread, in bands of 1, 3 and 17 rows on 3 threads,
// and with the default options, all libtiff's bytes.
void ExpectLibtiffBytes(const Bitmap &b)
{
    const std::vector<uint8_t> theirs = Libtiff(b);
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(Ours(b, {1, 0}), theirs) << "whole";
    for (uint32_t bandRows : {1u, 3u, 17u})
        EXPECT_EQ(Ours(b, {3, bandRows}), theirs) << "bands of " << bandRows;
    EXPECT_EQ(Ours(b, {}), theirs) << "defaults";
}

const struct {
    const char *name;
    Pattern black;
} kPatterns[] = {
    {"white", [](uint32_t, uint32_t, std::mt19937 &) { return false; }},
    {"black", [](uint32_t, uint32_t, std::mt19937 &) { return true; }},
    {"checkerboard", [](uint32_t x, uint32_t y, std::mt19937 &) { return (x + y) % 2 == 1; }},
    {"noise", [](uint32_t, uint32_t, std::mt19937 &r) { return r() % 2 == 0; }},
    {"sparse noise", [](uint32_t, uint32_t, std::mt19937 &r) { return r() % 50 == 0; }},
    {"stripes", [](uint32_t x, uint32_t y, std::mt19937 &) { return (x / 3 + y / 5) % 2 == 0; }},
    {"diagonals",
     [](uint32_t x, uint32_t y, std::mt19937 &) { return (x + 2 * y) % 9 < 2 || (x + 40 - y % 40) % 13 == 0; }},
    // Every row the same: each codes against an identical reference.
    {"identical rows", [](uint32_t x, uint32_t, std::mt19937 &) { return x % 7 == 2 || x % 11 == 0; }},
};

TEST(G4Encoder, EveryWidthUpTo64CodesAsLibtiffDoes)
{
    for (const auto &pattern : kPatterns)
        for (uint32_t width = 1; width <= 64; ++width) {
            SCOPED_TRACE(std::string(pattern.name) + ", width " + std::to_string(width));
            ExpectLibtiffBytes(Make(width, 23, pattern.black));
        }
}

TEST(G4Encoder, LargeWidthsCodeAsLibtiffDoes)
{
    for (uint32_t width : {65u, 127u, 1728u, 2545u, 2624u, 2625u, 5185u, 13600u}) {
        const uint32_t length = width > 4000 ? 40 : 130;
        for (const auto &pattern : kPatterns) {
            SCOPED_TRACE(std::string(pattern.name) + ", width " + std::to_string(width));
            ExpectLibtiffBytes(Make(width, length, pattern.black));
        }
        SCOPED_TRACE("drawn, width " + std::to_string(width));
        ExpectLibtiffBytes(Make(
            width, length, [&](uint32_t x, uint32_t y, std::mt19937 &r) { return Drawn(x, y, r, width, length); }));
    }
}

TEST(G4Encoder, SinglePelsCodeAsLibtiffDoes)
{
    for (uint32_t width : {1u, 8u, 63u, 64u, 65u, 200u})
        for (uint32_t at : {0u, 1u, width / 2, width - 1}) {
            SCOPED_TRACE("width " + std::to_string(width) + ", pel " + std::to_string(at));
            ExpectLibtiffBytes(
                Make(width, 5, [&](uint32_t x, uint32_t y, std::mt19937 &) { return y == 2 && x == at; }));
        }
}

// Rows that alternate between copies of the row above and new noise, so
// that bands start on rows of every kind.
TEST(G4Encoder, BandsOfEverySizeJoinToLibtiffBytes)
{
    const Bitmap b = Make(333, 60, [](uint32_t x, uint32_t y, std::mt19937 &r) {
        return y % 4 == 0 ? r() % 3 == 0 : (x * 5 + y / 4) % 17 < 3;
    });
    const std::vector<uint8_t> theirs = Libtiff(b);
    for (uint32_t bandRows = 1; bandRows <= 61; ++bandRows)
        for (unsigned threads : {1u, 2u, 5u})
            EXPECT_EQ(Ours(b, {threads, bandRows}), theirs) << bandRows << " rows on " << threads << " threads";
}

// The band coder straight: a band coded from the row above it, appended
// to a string that does not end on a byte boundary, shifts into place.
TEST(G4Encoder, BandBitsJoinAtAnyBitOffset)
{
    const Bitmap b = Make(100, 30, [](uint32_t, uint32_t, std::mt19937 &r) { return r() % 4 == 0; });
    const std::size_t stride = raster::G4PaddedRowBytes(b.width);
    std::vector<uint8_t> rows(stride * b.length, 0xff); // pad bytes are never read
    for (uint32_t y = 0; y < b.length; ++y)
        std::memcpy(rows.data() + y * stride, b.row(y), RowBytes(b.width));
    raster::BitString whole;
    raster::G4EncodeBand(b.width, nullptr, rows.data(), stride, b.length, &whole);
    for (uint32_t cut = 1; cut < b.length; ++cut) {
        raster::BitString joined, second;
        raster::G4EncodeBand(b.width, nullptr, rows.data(), stride, cut, &joined);
        raster::G4EncodeBand(b.width, rows.data() + (cut - 1) * stride, rows.data() + cut * stride, stride,
                             b.length - cut, &second);
        joined.Append(second);
        EXPECT_EQ(joined.size(), whole.size()) << "cut at " << cut;
        EXPECT_EQ(joined.bytes(), whole.bytes()) << "cut at " << cut;
    }
    raster::BitString ended = whole;
    ended.PutEndOfBlock();
    EXPECT_EQ(ended.bytes(), Libtiff(b));
}

// Bits taken from any bit of a byte string land after any partial byte,
// as the same bits put one at a time, the last byte's spare bits zero.
TEST(G4Encoder, BitsAppendFromAnyOffsetToAny)
{
    std::mt19937 random(7);
    std::vector<uint8_t> source(40);
    for (uint8_t &c : source)
        c = static_cast<uint8_t>(random());
    const auto bit = [&](uint64_t i) { return (source[i >> 3] >> (7 - (i & 7))) & 1u; };
    for (unsigned partial = 0; partial < 8; ++partial)
        for (uint64_t from = 0; from < 16; ++from)
            for (const uint64_t count : {0u, 1u, 7u, 8u, 9u, 56u, 63u, 64u, 65u, 127u, 129u, 200u}) {
                const uint64_t to = std::min<uint64_t>(from + count, 8 * source.size());
                raster::BitString appended, expected;
                for (unsigned i = 0; i < partial; ++i) {
                    appended.Put(i & 1, 1);
                    expected.Put(i & 1, 1);
                }
                // Only the bytes the bits lie in are there to be read.
                const uint64_t firstByte = from / 8, endByte = (to + 7) / 8;
                const std::vector<uint8_t> span(source.begin() + firstByte, source.begin() + endByte);
                appended.AppendBits(span.data(), from - 8 * firstByte, to - 8 * firstByte);
                for (uint64_t i = from; i < to; ++i)
                    expected.Put(bit(i), 1);
                ASSERT_EQ(appended.size(), expected.size()) << partial << " " << from << " " << count;
                ASSERT_EQ(appended.bytes(), expected.bytes()) << partial << " " << from << " " << count;
            }
}

TEST(G4Encoder, RefusesAnEmptyImageAndReportsRowCounts)
{
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(raster::OpenG4BandEncoder(Info{0, 5, 0}, AppendTo(&out), {}, &error));
    EXPECT_EQ(error, "the image has no pels (width 0, length 5)");
    const Bitmap b = Make(64, 40, [](uint32_t x, uint32_t, std::mt19937 &) { return x % 3 == 0; });
    auto sink = raster::OpenG4BandEncoder(Info{64, 40, 0}, AppendTo(&out), {4, 3}, &error);
    ASSERT_TRUE(sink) << error;
    for (uint32_t y = 0; y < 40; ++y)
        ASSERT_TRUE(sink->WriteRow(b.row(y)));
    EXPECT_FALSE(sink->WriteRow(b.row(0)));
    EXPECT_EQ(sink->error(), "more rows than the 40 of the image");
    // A sink dropped with bands in flight stops its threads.
    auto dropped = raster::OpenG4BandEncoder(Info{64, 40, 0}, AppendTo(&out), {4, 1}, &error);
    ASSERT_TRUE(dropped) << error;
    for (uint32_t y = 0; y < 20; ++y)
        ASSERT_TRUE(dropped->WriteRow(b.row(y)));
    dropped.reset();
}

// A peer decodes a large drawn page that we coded in parallel bands.
TEST(G4Encoder, GraphicsMagickDecodesALargePage)
{
    const uint32_t width = 3400, length = 4400;
    const Bitmap b =
        Make(width, length, [&](uint32_t x, uint32_t y, std::mt19937 &r) { return Drawn(x, y, r, width, length); });
    const std::vector<uint8_t> g4 = Ours(b, {4, 0});
    TempDir dir;
    std::string error;
    ASSERT_TRUE(raster::WriteTiffG4(dir.file("page.tif"), Info{width, length, 300}, g4, &error)) << error;
    const std::string command = "gm convert '" + dir.file("page.tif") + "' '" + dir.file("page.pbm") + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<unsigned char> pbm = ReadFileBytes(dir.file("page.pbm"));
    const std::string header = "P4\n" + std::to_string(width) + " " + std::to_string(length) + "\n";
    ASSERT_GE(pbm.size(), header.size() + b.bits.size());
    EXPECT_EQ(std::string(pbm.begin(), pbm.begin() + static_cast<std::ptrdiff_t>(header.size())), header);
    EXPECT_TRUE(std::equal(b.bits.begin(), b.bits.end(), pbm.end() - static_cast<std::ptrdiff_t>(b.bits.size())));
}

} // namespace
