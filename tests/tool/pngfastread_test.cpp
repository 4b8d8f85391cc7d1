// Our own PNG reader against libpng: PNG files built here chunk by chunk
// (every filter, widths around byte edges, the image data split oddly,
// faults with their CRCs right and wrong), each read by both.
#include "codecs/pngfastread.h"
#include "raster/raster.h"
#include "rasterfiles.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pngreference.h"
#include "tempdir.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes *out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(static_cast<uint8_t>(v >> shift));
}

void Chunk(Bytes *out, const char *type, const Bytes &data)
{
    Put32(out, static_cast<uint32_t>(data.size()));
    const std::size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), data.begin(), data.end());
    Put32(out, static_cast<uint32_t>(crc32(0, out->data() + start, static_cast<uInt>(out->size() - start))));
}

struct Spec {
    uint32_t width = 0, height = 0;
    uint8_t depth = 1;
    std::vector<uint8_t> filters; // one per row, repeated; empty: random ones
    std::size_t split = 0;        // bytes per IDAT chunk; 0: one chunk
    uint32_t claimedHeight = 0;   // what IHDR says, when not height
    int level = 6;
};

// A PNG of random filtered rows (so every filter meets every prior row).
Bytes MakePng(const Spec &s, uint32_t seed, Bytes *raw = nullptr)
{
    std::mt19937 random(seed);
    const std::size_t rowBytes = (std::size_t{s.width} * s.depth + 7) / 8;
    Bytes filtered;
    for (uint32_t y = 0; y < s.height; ++y) {
        filtered.push_back(s.filters.empty() ? static_cast<uint8_t>(random() % 5) : s.filters[y % s.filters.size()]);
        for (std::size_t i = 0; i < rowBytes; ++i)
            filtered.push_back(random() % 4 == 0 ? static_cast<uint8_t>(random()) : 0); // runs, and changes
    }
    if (raw)
        *raw = filtered;
    uLongf size = compressBound(static_cast<uLong>(filtered.size()));
    Bytes z(size);
    EXPECT_EQ(compress2(z.data(), &size, filtered.data(), static_cast<uLong>(filtered.size()), s.level), Z_OK);
    z.resize(size);

    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    Put32(&ihdr, s.width);
    Put32(&ihdr, s.claimedHeight ? s.claimedHeight : s.height);
    ihdr.insert(ihdr.end(), {s.depth, 0, 0, 0, 0});
    Chunk(&out, "IHDR", ihdr);
    Bytes phys;
    Put32(&phys, 11811); // 300 dpi
    Put32(&phys, 11811);
    phys.push_back(1);
    Chunk(&out, "pHYs", phys);
    const std::string text = std::string("srcdocid") + '\0' + "A-123";
    Chunk(&out, "tEXt", Bytes(text.begin(), text.end()));
    const std::size_t step = s.split ? s.split : z.size();
    for (std::size_t at = 0; at < z.size(); at += step)
        Chunk(&out, "IDAT",
              Bytes(z.begin() + static_cast<long>(at), z.begin() + static_cast<long>(std::min(z.size(), at + step))));
    Chunk(&out, "IEND", {});
    return out;
}

struct Outcome {
    bool declined = false;
    bool opened = false;
    uint32_t rows = 0; // given
    std::string error;
};

// Reads bytes with our reader and with libpng; every row both give must
// be the same.  Returns what ours did.
Outcome Compare(const TempDir &dir, const Bytes &bytes, int threshold, uint32_t *libpngRows)
{
    const std::string path = dir.file("x.png");
    WriteFileBytes(path, bytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    Outcome o;
    raster::TextRecords records;
    auto fast = raster::OpenPngFastReader(fd, threshold, 0, &records, &o.declined, &o.error);
    ::close(fd);
    pngref::Reader ref(bytes);
    const bool refStarted = ref.Start();
    *libpngRows = 0;
    if (!fast)
        return o;
    o.opened = true;
    EXPECT_TRUE(refStarted);
    EXPECT_EQ(fast->info().width, ref.width);
    EXPECT_EQ(fast->info().length, ref.height);
    EXPECT_NEAR(fast->info().dpi, 300, 0.01);
    EXPECT_EQ(records, (raster::TextRecords{{"srcdocid", "A-123"}}));
    Bytes row(raster::RowBytes(ref.width));
    bool refOk = refStarted;
    for (uint32_t y = 0; y < ref.height; ++y) {
        refOk = refOk && ref.Next();
        if (refOk)
            ++*libpngRows;
        if (!fast->ReadRow(row.data())) {
            o.error = fast->error();
            break;
        }
        ++o.rows;
        EXPECT_TRUE(refOk) << "row " << y << " given where libpng fails";
        if (!refOk)
            break;
        EXPECT_EQ(row, ref.Bilevel(threshold)) << "row " << y;
    }
    return o;
}

TEST(PngFastRead, RowsEqualLibpngsForEveryFilterWidthAndSplit)
{
    TempDir dir;
    const std::vector<std::vector<uint8_t>> filterSets = {{0}, {1}, {2}, {3}, {4}, {}};
    for (const uint8_t depth : {uint8_t{1}, uint8_t{8}})
        for (const uint32_t width : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 301u})
            for (const auto &filters : filterSets)
                for (const std::size_t split :
                     {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{1000}}) {
                    SCOPED_TRACE("depth " + std::to_string(depth) + ", width " + std::to_string(width) + ", filter " +
                                 (filters.empty() ? std::string("mixed") : std::to_string(filters[0])) + ", split " +
                                 std::to_string(split));
                    const Spec s{width, 23, depth, filters, split};
                    uint32_t libpng = 0;
                    const Outcome o = Compare(dir, MakePng(s, width * 31 + split), depth == 8 ? 128 : -1, &libpng);
                    ASSERT_TRUE(o.opened) << o.error;
                    EXPECT_EQ(o.rows, 23u) << o.error;
                    EXPECT_EQ(libpng, 23u);
                }
}

// Faults: what libpng would refuse or read otherwise goes to libpng
// (declined); what it reads as we do fails at the same row.
TEST(PngFastRead, FaultsAreDeclinedOrFailLikeLibpng)
{
    TempDir dir;
    const Spec plain{40, 30, 1, {}, 100};
    const Bytes good = MakePng(plain, 1);

    Bytes badCrc = good;
    badCrc[badCrc.size() - 20] ^= 1; // in the last IDAT
    Bytes truncated(good.begin(), good.end() - 30);
    Bytes grey8 = MakePng(Spec{40, 30, 8, {}, 0}, 2);
    Bytes interlaced = good;
    interlaced[8 + 8 + 12] = 1;
    { // the IHDR's CRC made right again: libpng refuses it as interlaced data
        const uint32_t c = static_cast<uint32_t>(crc32(0, interlaced.data() + 12, 17));
        for (int i = 0; i < 4; ++i)
            interlaced[29 + i] = static_cast<uint8_t>(c >> (24 - 8 * i));
    }
    struct Declined {
        const char *name;
        const Bytes &bytes;
        int threshold;
    };
    const Declined declined[] = {{"bad CRC", badCrc, -1},
                                 {"truncated", truncated, -1},
                                 {"8-bit without a threshold", grey8, -1},
                                 {"interlaced", interlaced, -1}};
    for (const Declined &d : declined) {
        SCOPED_TRACE(d.name);
        uint32_t libpng = 0;
        const Outcome o = Compare(dir, d.bytes, d.threshold, &libpng);
        EXPECT_TRUE(o.declined);
        EXPECT_FALSE(o.opened);
    }

    // Fewer rows than the header claims: both fail at row 31.
    Spec shortData = plain;
    shortData.claimedHeight = 35;
    uint32_t libpng = 0;
    Outcome o = Compare(dir, MakePng(shortData, 3), -1, &libpng);
    ASSERT_TRUE(o.opened) << o.error;
    EXPECT_EQ(o.rows, 30u);
    EXPECT_EQ(libpng, 30u);
    EXPECT_EQ(o.error, "undecodable data at row 31: Not enough image data");

    // A filter type past Paeth, rightly coded: both fail at that row.
    Bytes raw;
    MakePng(plain, 4, &raw);
    raw[std::size_t{12} * (1 + 5)] = 5; // row 13's filter byte
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes z(size);
    ASSERT_EQ(compress2(z.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6), Z_OK);
    z.resize(size);
    Bytes badFilter(good.begin(), good.begin() + 33); // signature and IHDR
    Chunk(&badFilter, "pHYs", {0, 0, 0x2e, 0x23, 0, 0, 0x2e, 0x23, 1});
    const std::string text = std::string("srcdocid") + '\0' + "A-123";
    Chunk(&badFilter, "tEXt", Bytes(text.begin(), text.end()));
    Chunk(&badFilter, "IDAT", z);
    Chunk(&badFilter, "IEND", {});
    o = Compare(dir, badFilter, -1, &libpng);
    ASSERT_TRUE(o.opened) << o.error;
    EXPECT_EQ(o.rows, 12u);
    EXPECT_EQ(libpng, 12u);
    EXPECT_EQ(o.error, "undecodable data at row 13: bad adaptive filter value");

    // Deflate data broken with the CRC right: no row past the fault.
    Bytes broken = badFilter;
    const std::size_t idat = 33 + 21 + 12 + text.size() + 8;
    for (std::size_t i = idat + 40; i < idat + 60; ++i)
        broken[i] = 0xff;
    const uint32_t length = static_cast<uint32_t>(z.size());
    const uint32_t c = static_cast<uint32_t>(crc32(0, broken.data() + idat - 4, length + 4));
    for (int i = 0; i < 4; ++i)
        broken[idat + length + i] = static_cast<uint8_t>(c >> (24 - 8 * i));
    o = Compare(dir, broken, -1, &libpng);
    ASSERT_TRUE(o.opened);
    EXPECT_LT(o.rows, 30u);
    EXPECT_NE(o.error.find("undecodable data at row"), std::string::npos);
}

// The tool's reader takes the fast path where it can and libpng's
// otherwise, with the same refusals.
TEST(PngFastRead, ToolReaderRefusesAsBefore)
{
    TempDir dir;
    const std::string path = dir.file("big.png");
    WriteFileBytes(path, MakePng(Spec{40, 30, 1, {}, 0}, 5));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string error;
    EXPECT_FALSE(raster::OpenPngReaderFd(fd, -1, 1000, nullptr, &error));
    EXPECT_EQ(error, "the image has 1200 pels, more than --max-pels allows (1000)");
    ::close(fd);

    Spec huge{40, 30, 1, {}, 0};
    huge.claimedHeight = 2000000000;
    WriteFileBytes(path, MakePng(huge, 6));
    EXPECT_FALSE(raster::OpenPngReader(path, -1, &error));
    EXPECT_NE(error.find("more than the file's"), std::string::npos) << error;

    WriteFileBytes(path, MakePng(Spec{40, 30, 8, {}, 0}, 7));
    EXPECT_FALSE(raster::OpenPngReader(path, -1, &error));
    EXPECT_NE(error.find("not a bilevel image"), std::string::npos) << error;
}

} // namespace
