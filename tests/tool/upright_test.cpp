// Turning stored rows upright: every TIFF orientation against the per-pel
// reference and against GraphicsMagick's reading of the Orientation tag,
// the banded transposer on a page of several bands, the limits and the
// failures of the stored source.
#include "transforms/upright.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "orientation.h"
#include "rowfixtures.h"
#include "tempdir.h"

namespace {

using namespace rowfixtures;

// Every row of source, or a failure naming the row.
::testing::AssertionResult ReadAll(raster::RowSource &source, Bitmap *out)
{
    *out = Bitmap(source.info().width, source.info().length);
    for (uint32_t y = 0; y < out->length; ++y)
        if (!source.ReadRow(out->row(y)))
            return ::testing::AssertionFailure() << "row " << y << ": " << source.error();
    return ::testing::AssertionSuccess();
}

Bitmap Upright(const Bitmap &stored, Orientation orientation)
{
    std::string error;
    auto upright = raster::OpenUpright(Rows(stored), orientation, 0, &error);
    EXPECT_TRUE(upright) << error;
    Bitmap out;
    if (upright) {
        EXPECT_TRUE(ReadAll(*upright, &out));
        EXPECT_EQ(upright->rowsRead(), out.length);
        EXPECT_EQ(upright->info().dpi, 300);
    }
    return out;
}

// Sizes with partial bytes and partial groups of eight rows, a single pel,
// whole bytes, and more columns than one band of the transposer holds.
TEST(Upright, EveryOrientationShowsWhatTheTagMeans)
{
    const struct {
        uint32_t width, length;
    } sizes[] = {{13, 7}, {64, 3}, {1, 1}, {65, 130}, {8, 8}, {3, 17}, {1030, 9}};
    for (const auto &size : sizes) {
        const Bitmap stored = Random(size.width, size.length);
        for (const Orientation orientation : AllOrientations) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.length) + " orientation " +
                         std::to_string(TiffNumber(orientation)));
            // Whole rows compared, pad bits included.
            EXPECT_EQ(Upright(stored, orientation), UprightNaively(stored, orientation));
        }
    }
}

// A page of several bands with a partial last band, a partial last byte
// and a partial last group of rows, mostly white as drawings are.
TEST(Upright, LargePageTurnsExactly)
{
    const Bitmap stored = Random(4003, 3001, 0.05);
    for (const int number : {3, 5, 6, 7, 8}) {
        const Orientation orientation = Tiff(number);
        SCOPED_TRACE("orientation " + std::to_string(number));
        const Bitmap upright = Upright(stored, orientation);
        EXPECT_TRUE(upright == UprightNaively(stored, orientation));
    }
}

// Writes stored as an uncompressed bilevel TIFF carrying the tag.
void WriteTiff(const std::string &path, const Bitmap &stored, int orientation)
{
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, stored.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, stored.length);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, stored.length);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    std::vector<uint8_t> row(stored.stride());
    for (uint32_t y = 0; y < stored.length; ++y) {
        row.assign(stored.row(y), stored.row(y) + stored.stride());
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    }
    TIFFClose(tif);
}

// A P4 file as a bitmap (header without comments, as GraphicsMagick
// writes it).
Bitmap ReadP4(const std::string &path)
{
    const std::vector<unsigned char> bytes = ReadFileBytes(path);
    unsigned width = 0, length = 0;
    int header = 0;
    const std::string text(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 64));
    if (std::sscanf(text.c_str(), "P4 %u %u%n", &width, &length, &header) != 2)
        return {};
    Bitmap b(width, length);
    if (bytes.size() != header + 1 + b.bits.size())
        return {};
    std::copy(bytes.begin() + header + 1, bytes.end(), b.bits.begin());
    return b;
}

TEST(Upright, AgreesWithGraphicsMagicksAutoOrient)
{
    if (std::system("gm version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "GraphicsMagick is not installed";
    TempDir dir;
    const Bitmap stored = Random(13, 7, 0.4, 5);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const std::string tif = dir.file("o" + std::to_string(orientation) + ".tif");
        const std::string pbm = dir.file("o" + std::to_string(orientation) + ".pbm");
        WriteTiff(tif, stored, orientation);
        ASSERT_EQ(std::system(("gm convert -auto-orient '" + tif + "' 'pbm:" + pbm + "'").c_str()), 0);
        EXPECT_EQ(Upright(stored, Tiff(orientation)), ReadP4(pbm));
    }
}

TEST(Upright, RefusesOrientationsOutsideTheTable)
{
    // Only a cast makes such a value: what comes from outside is refused
    // where it is read.
    for (int orientation : {0, 9, 255}) {
        std::string error;
        EXPECT_FALSE(raster::OpenUpright(Rows(Random(4, 4)), static_cast<Orientation>(orientation), 0, &error));
        EXPECT_EQ(error, "orientation " + std::to_string(orientation) + " is not one of 1 to 8");
    }
}

// The limit is on what is held: a sheet beyond it still streams when it
// needs no holding, and the others are refused before any row is read.
TEST(Upright, PelLimitRefusesHoldingSheetsBeyondIt)
{
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        std::string error;
        auto upright = raster::OpenUpright(Rows(Random(100, 50)), Tiff(orientation), 4999, &error);
        if (orientation <= 2) {
            EXPECT_TRUE(upright) << error;
            continue;
        }
        EXPECT_FALSE(upright);
        EXPECT_EQ(error, "cannot turn a 100 x 50 sheet upright: its 5000 pels are more than the limit of 4999");
    }
    std::string error;
    EXPECT_TRUE(raster::OpenUpright(Rows(Random(100, 50)), Orientation::RightTop, 5000, &error)) << error;
}

TEST(Upright, FailureOfTheStoredRowsComesThrough)
{
    for (int orientation : {1, 2, 3, 4, 6, 8}) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        std::string error;
        auto upright = raster::OpenUpright(Rows(Random(21, 10), 6), Tiff(orientation), 0, &error);
        ASSERT_TRUE(upright) << error;
        std::vector<uint8_t> row(raster::RowBytes(upright->info().width));
        uint32_t delivered = 0;
        while (upright->ReadRow(row.data()))
            ++delivered;
        // Streaming orientations deliver the rows before the bad one;
        // held ones deliver none.
        EXPECT_EQ(delivered, orientation <= 2 ? 5u : 0u);
        EXPECT_EQ(upright->error(), "undecodable data at row 6");
        EXPECT_FALSE(upright->ReadRow(row.data()));
    }
}

// Pad bits set in the input must not reach the mirrored row.
TEST(Upright, MirrorRowKeepsPadBitsClear)
{
    for (uint32_t width : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u}) {
        SCOPED_TRACE("width " + std::to_string(width));
        Bitmap one = Random(width, 1, 0.5, width), mirrored(width, 1), back(width, 1);
        one.row(0)[one.stride() - 1] |= uint8_t(0xFF >> (width % 8 == 0 ? 8 : width % 8)); // pad bits set
        raster::MirrorRow(one.row(0), mirrored.row(0), width);
        EXPECT_EQ(mirrored, UprightNaively(one, 2));
        raster::MirrorRow(mirrored.row(0), back.row(0), width);
        EXPECT_EQ(back, UprightNaively(mirrored, 2));
    }
}

} // namespace
