// Grey previews: sizes, the area average against a reference computed in
// floating point, mean tone, thin lines, solid sheets, scale 1, streaming,
// orientation, and failures of the sheet's rows.
#include "transforms/preview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orientation.h"
#include "rowfixtures.h"
#include "transforms/upright.h"

namespace {

using namespace rowfixtures;

// Pels are stored row by row, one byte each with no padding between rows, 0 for black and 255 for
// white. The defaulted comparison takes in the size as well, so two images with the same bytes but
// different shapes are not equal.
struct Grey {
    uint32_t width = 0, length = 0;
    std::vector<uint8_t> pels;
    uint8_t at(uint32_t x, uint32_t y) const { return pels[std::size_t{y} * width + x]; }
    bool operator==(const Grey &) const = default;
};

// Reads the source to its end through ReadRow, each row straight into its place in one buffer. A
// failed row is recorded with the source's error but does not stop the loop, so the caller gets a
// Grey of the announced size either way.
Grey ReadAll(raster::GreySource &source)
{
    Grey g{source.info().width, source.info().length, {}};
    g.pels.resize(std::size_t{g.width} * g.length);
    for (uint32_t y = 0; y < g.length; ++y) {
        EXPECT_TRUE(source.ReadRow(g.pels.data() + std::size_t{y} * g.width)) << source.error();
    }
    // The source's own count has to agree with the rows asked for.
    EXPECT_EQ(source.rowsRead(), g.length);
    return g;
}

// Goes through OpenPreview with a limit of 0, which must not refuse anything: the orientation test
// turns whole images through here. A failed open is recorded and gives an empty Grey, so the size
// checks of the caller fail instead of a null pointer being read.
Grey Preview(const Bitmap &sheet, uint32_t pixels, Orientation orientation = Orientation::TopLeft)
{
    std::string error;
    auto preview = raster::OpenPreview(Rows(sheet), orientation, pixels, 0, &error);
    EXPECT_TRUE(preview) << error;
    return preview ? ReadAll(*preview) : Grey{};
}

// Each preview pel as the white share of the sheet area it covers, in
// floating point, pel by pel.
Grey AverageNaively(const Bitmap &sheet, uint32_t width, uint32_t length)
{
    Grey g{width, length, std::vector<uint8_t>(std::size_t{width} * length)};
    // Sheet pels to one preview pel, separately for each axis, since the rounded short side has a
    // slightly different ratio. 37 x 23 at 10 becomes 10 x 6, so sx is 3.7 and sy is 3.83.
    const double sx = double(sheet.width) / width, sy = double(sheet.length) / length;
    for (uint32_t y = 0; y < length; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // The covered rectangle in sheet coordinates. With sx 3.7, x = 1 covers 3.7 to 7.4:
            // sheet columns 3 to 7 with widths 0.3, 1, 1, 1 and 0.4, which add up to 3.7 again.
            const double x0 = x * sx, x1 = (x + 1) * sx, y0 = y * sy, y1 = (y + 1) * sy;
            double white = 0;
            // Starts at the sheet row that holds y0 and ends before the first one at or past y1.
            // The test against the sheet's length keeps the last preview row inside the sheet if
            // y1 comes out a little too large in floating point.
            for (uint32_t py = uint32_t(y0); py < sheet.length && py < y1; ++py)
                for (uint32_t px = uint32_t(x0); px < sheet.width && px < x1; ++px) {
                    const double overlap = (std::min(x1, px + 1.0) - std::max(x0, double(px))) *
                                           (std::min(y1, py + 1.0) - std::max(y0, double(py)));
                    if (!sheet.pel(px, py))
                        white += overlap;
                }
            // The white area over the whole covered area, rounded to the nearest grey level.
            g.pels[std::size_t{y} * width + x] = uint8_t(std::lround(255 * white / (sx * sy)));
        }
    return g;
}

TEST(Preview, SizeIsTheSheetScaledToTheLongerSide)
{
    // The longer side becomes the number of pixels asked for, and the shorter one is scaled by the
    // same ratio and rounded to the nearest whole, but not below 1.
    const struct {
        uint32_t width, length, pixels, outWidth, outLength;
    } cases[] = {
        {13600, 17600, 1024, 791, 1024}, // E-size: 791.27
        {17600, 13600, 1024, 1024, 791},
        {2550, 3300, 100, 77, 100}, // 77.27
        {1000, 3, 10, 10, 1},       // a short side rounding to 0 stays 1
        {3, 1000, 7, 1, 7},
        {25, 10, 10, 10, 4}, // 4.0
        {30, 20, 4, 4, 3},   // 2.67
        {20, 10, 4, 4, 2},
        {7, 5, 2, 2, 1},   // 1.43
        {9, 3, 6, 6, 2},   // 2.0
        {11, 5, 2, 2, 1},  // 0.91
        {5, 3, 5, 5, 3},   // the longer side already: scale 1
        {5, 3, 500, 5, 3}, // never enlarged
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.length) + " at " + std::to_string(c.pixels));
        const raster::Info size = raster::PreviewSize({c.width, c.length, 400}, c.pixels);
        EXPECT_EQ(size.width, c.outWidth);
        EXPECT_EQ(size.length, c.outLength);
    }
    // The density shrinks with the sheet, so that the preview keeps its physical size: 2000 pels
    // to 500 is a quarter, and 400 dpi becomes 100. Where the sheet is not enlarged, it keeps its
    // 400.
    EXPECT_DOUBLE_EQ(raster::PreviewSize({2000, 1000, 400}, 500).dpi, 100);
    EXPECT_DOUBLE_EQ(raster::PreviewSize({2000, 1000, 400}, 5000).dpi, 400);
}

// Ratios whole and not, one output row or column, rows that straddle two
// preview rows, and a preview as tall as a single sheet row.
TEST(Preview, EachPelIsTheWhiteShareOfWhatItCovers)
{
    // 40 x 20 at 10 has the whole ratio 4, and 1000 x 3 at 10 gives a single row whose pels each
    // average 100 x 3 sheet pels. 65 x 130 at 64 gives 32 x 64 with a ratio of 2.03, so nearly all
    // edges fall inside a sheet pel.
    const struct {
        uint32_t width, length, pixels;
    } cases[] = {{37, 23, 10}, {100, 100, 33}, {13, 7, 5},     {65, 130, 64},    {1000, 3, 10},
                 {3, 200, 7},  {40, 20, 10},   {500, 300, 37}, {2000, 1500, 211}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.length) + " at " + std::to_string(c.pixels));
        const Bitmap sheet = Random(c.width, c.length, 0.3);
        const Grey preview = Preview(sheet, c.pixels);
        const raster::Info size = raster::PreviewSize({c.width, c.length, 0}, c.pixels);
        ASSERT_EQ(preview.width, size.width);
        ASSERT_EQ(preview.length, size.length);
        const Grey reference = AverageNaively(sheet, size.width, size.length);
        // A difference of one grey level passes, so the test does not pin how a value near a half
        // is rounded; two levels fail.
        for (std::size_t i = 0; i < preview.pels.size(); ++i)
            ASSERT_LE(std::abs(int(preview.pels[i]) - int(reference.pels[i])), 1) << "pel " << i;
    }
}

// The preview's pels all cover equal areas, so their plain mean has to be the tone of the sheet
// apart from rounding, whatever the ratio. At 10 pixels the sheet comes down to 8 x 10, and the
// mean of those 80 pels is still held to one level.
TEST(Preview, MeanToneIsTheSheets)
{
    const Bitmap sheet = Random(1700, 2200, 0.1, 3);
    std::size_t black = 0;
    for (uint32_t y = 0; y < sheet.length; ++y)
        for (uint32_t x = 0; x < sheet.width; ++x)
            black += sheet.pel(x, y);
    const double white = 255.0 * (1.0 - double(black) / (double(sheet.width) * sheet.length));
    for (uint32_t pixels : {256u, 97u, 10u}) {
        SCOPED_TRACE("at " + std::to_string(pixels));
        const Grey preview = Preview(sheet, pixels);
        double sum = 0;
        for (uint8_t g : preview.pels)
            sum += g;
        EXPECT_NEAR(sum / preview.pels.size(), white, 1.0);
    }
}

// A line one pel thick, across and down, stays visible at a tenth of the
// size and at a ratio that is not whole, wherever it falls.
TEST(Preview, OnePelLinesStayVisible)
{
    // 100 gives 100 x 80 with ten sheet pels to a side; 97 gives 97 x 78, where a side covers
    // about 10.3.
    for (uint32_t pixels : {100u, 97u}) {
        // The same number places the vertical line's column and the horizontal line's row, so it
        // has to stay below 800, the shorter side.
        for (uint32_t at : {0u, 503u, 799u}) {
            SCOPED_TRACE("at " + std::to_string(pixels) + ", line at " + std::to_string(at));
            Bitmap sheet(1000, 800);
            for (uint32_t y = 0; y < sheet.length; ++y)
                sheet.set(at, y);
            for (uint32_t x = 0; x < sheet.width; ++x)
                sheet.set(x, at);
            const Grey preview = Preview(sheet, pixels);
            std::vector<uint8_t> rowMin(preview.length, 255), columnMin(preview.width, 255);
            for (uint32_t y = 0; y < preview.length; ++y)
                for (uint32_t x = 0; x < preview.width; ++x) {
                    rowMin[y] = std::min(rowMin[y], preview.at(x, y));
                    columnMin[x] = std::min(columnMin[x], preview.at(x, y));
                }
            // Every preview row crosses the vertical line, every column the
            // horizontal one; at a tenth, the line darkens its pels by a
            // tenth: 229.5 rounds to 230.
            for (uint8_t m : rowMin)
                ASSERT_LT(m, 255);
            for (uint8_t m : columnMin)
                ASSERT_LT(m, 255);
            // The two pels looked at lie away from the crossing of the lines. Preview row 30
            // covers sheet rows 300 to 309 and column 25 covers columns 250 to 259, and no line
            // lies at such a position, so each pel has one black line in ten: 255 * 0.9 = 229.5.
            if (pixels == 100) {
                EXPECT_EQ(preview.at(at / 10, 30), 230);
                EXPECT_EQ(preview.at(25, at / 10), 230);
            }
        }
    }
}

TEST(Preview, SolidSheetsStaySolid)
{
    Bitmap black(123, 45);
    std::fill(black.bits.begin(), black.bits.end(), 0xFF);
    for (uint32_t y = 0; y < black.length; ++y)
        black.row(y)[black.stride() - 1] &= 0xF8; // pad bits stay 0
    // Ratios of 12.3 and about 1.6, then scale 1. There is no tolerance here: if the shares of
    // partly covered pels did not add up to the full area, black would come out above 0 or white
    // below 255.
    for (uint32_t pixels : {10u, 77u, 123u}) {
        SCOPED_TRACE("at " + std::to_string(pixels));
        // The loop may run over a member of the returned Grey, because the range reference bound
        // to that member keeps the whole temporary alive until the loop ends.
        for (uint8_t g : Preview(black, pixels).pels)
            ASSERT_EQ(g, 0);
        for (uint8_t g : Preview(Bitmap(123, 45), pixels).pels)
            ASSERT_EQ(g, 255);
    }
}

TEST(Preview, ScaleOneIsTheSheetInGrey)
{
    const Bitmap sheet = Random(61, 19);
    // The longer side itself, one more, and far more: none of them may enlarge the sheet or change
    // a pel.
    for (uint32_t pixels : {61u, 62u, 100000u}) {
        const Grey preview = Preview(sheet, pixels);
        ASSERT_EQ(preview.width, 61u);
        ASSERT_EQ(preview.length, 19u);
        for (uint32_t y = 0; y < sheet.length; ++y)
            for (uint32_t x = 0; x < sheet.width; ++x)
                ASSERT_EQ(preview.at(x, y), sheet.pel(x, y) ? 0 : 255);
    }
}

// Rows are pulled as the preview needs them, not the whole sheet first.
TEST(Preview, StreamsTheSheet)
{
    auto rows = std::make_unique<BitmapSource>(Random(300, 1000));
    // The preview takes over the source on the move below, so this plain pointer is good only as
    // long as the preview lives. It lets the test watch how far the sheet has been read.
    const BitmapSource *sheet = rows.get();
    std::string error;
    auto preview = raster::OpenGreyScaled(std::move(rows), 30, &error); // 9 x 30, 33.3 rows each
    ASSERT_TRUE(preview) << error;
    std::vector<uint8_t> row(preview->info().width);
    ASSERT_TRUE(preview->ReadRow(row.data())) << preview->error();
    // The first preview row ends at sheet row 33.33 and so needs the 34th row. The second ends at
    // 66.67 and needs the 67th; row 34 is shared by both and must not be read again.
    EXPECT_EQ(sheet->rowsRead(), 34u);
    ASSERT_TRUE(preview->ReadRow(row.data())) << preview->error();
    EXPECT_EQ(sheet->rowsRead(), 67u);
}

// Scaling first and turning the small grey image after gives the pels of
// scaling the upright sheet, for every orientation, scaled or not.
TEST(Preview, UprightPreviewIsThePreviewOfTheUprightSheet)
{
    const struct {
        uint32_t width, length, pixels;
    } cases[] = {{37, 23, 10}, {65, 130, 64}, {13, 7, 20}};
    for (const auto &c : cases) {
        const Bitmap stored = Random(c.width, c.length, 0.4);
        for (const Orientation orientation : AllOrientations) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.length) + " at " + std::to_string(c.pixels) +
                         ", orientation " + std::to_string(TiffNumber(orientation)));
            std::string error;
            // The reference turns the bitmap first, with the fixture's plain method, and scales it
            // without any orientation; the other side leaves the turning to OpenPreview. The 13 x
            // 7 case at 20 pixels stays at scale 1.
            auto scaled = raster::OpenGreyScaled(Rows(UprightNaively(stored, orientation)), c.pixels, &error);
            ASSERT_TRUE(scaled) << error;
            // Equality is exact, size included, so scaling and turning have to commute down to the
            // rounding of each pel.
            EXPECT_EQ(Preview(stored, c.pixels, orientation), ReadAll(*scaled));
        }
    }
}

TEST(Preview, RefusesWhatItCannotMake)
{
    std::string error;
    EXPECT_FALSE(raster::OpenPreview(Rows(Random(10, 10)), Orientation::TopLeft, 0, 0, &error));
    EXPECT_EQ(error, "a preview needs at least 1 pixel");
    EXPECT_FALSE(raster::OpenPreview(Rows(Bitmap(0, 10)), Orientation::TopLeft, 10, 0, &error));
    EXPECT_EQ(error, "a 0 x 10 sheet has no pels to preview");
    EXPECT_FALSE(raster::OpenPreview(Rows(Random(10, 10)), static_cast<Orientation>(9), 5, 0, &error));
    EXPECT_EQ(error, "orientation 9 is not one of 1 to 8");
    // The limit is on what is held: the 5 x 3 preview, or at scale 1 the
    // sheet's bitmap.
    EXPECT_FALSE(raster::OpenPreview(Rows(Random(10, 6)), Orientation::RightTop, 5, 14, &error));
    EXPECT_EQ(error, "cannot turn a 5 x 3 grey image upright: its 15 pels are more than the limit of 14");
    // The limit itself is still allowed: 15 pels pass at 15 and were refused at 14.
    EXPECT_TRUE(raster::OpenPreview(Rows(Random(10, 6)), Orientation::RightTop, 5, 15, &error)) << error;
    // Asking for 10 pixels leaves the 10 x 6 sheet at scale 1, so the message speaks of the sheet
    // and its 60 pels, not of a grey image.
    EXPECT_FALSE(raster::OpenPreview(Rows(Random(10, 6)), Orientation::BottomRight, 10, 59, &error));
    EXPECT_EQ(error, "cannot turn a 10 x 6 sheet upright: its 60 pels are more than the limit of 59");
}

TEST(Preview, FailureOfTheSheetsRowsComesThrough)
{
    // Rows as stored, rows mirrored, and rows exchanged with columns, each scaled down at 5 and
    // left at scale 1 at 50, so that the error has to pass through differently built chains.
    for (const Orientation orientation : {Orientation::TopLeft, Orientation::TopRight, Orientation::RightTop}) {
        for (uint32_t pixels : {5u, 50u}) {
            SCOPED_TRACE("orientation " + std::to_string(TiffNumber(orientation)) + " at " + std::to_string(pixels));
            std::string error;
            auto preview = raster::OpenPreview(Rows(Random(40, 20), 7), orientation, pixels, 0, &error);
            // Opening succeeds although row 7 cannot be read; the failure shows when rows are
            // asked for.
            ASSERT_TRUE(preview) << error;
            std::vector<uint8_t> row(preview->info().width);
            // ReadRow's false ends the loop, and the checks after it tell a failure from a normal
            // end: the sheet's message is passed on unchanged, and the count stays below the full
            // length.
            while (preview->ReadRow(row.data())) {}
            EXPECT_EQ(preview->error(), "undecodable data at row 7");
            EXPECT_LT(preview->rowsRead(), preview->info().length);
            // Once failed, the preview stays failed and does not resume with later rows.
            EXPECT_FALSE(preview->ReadRow(row.data()));
        }
    }
}

} // namespace
