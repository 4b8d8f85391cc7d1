// Text regions of a drawing: letter-sized parts grouped into words and
// lines, which way each reads, the line art (rules touching the text,
// frames, solid areas, specks) left out, reading order, and each region
// cut out alone.
#include "ocr/textregions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using raster::RegionReading;
using raster::TextRegion;

constexpr uint32_t kWidth = 1600, kLength = 1000;
constexpr double kDpi = 300;

struct Sheet {
    std::vector<uint8_t> grey = std::vector<uint8_t>(std::size_t{kWidth} * kLength, 255);
    void Fill(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1)
    {
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = x0; x < x1; ++x)
                grey[std::size_t{y} * kWidth + x] = 0;
    }
    // count letters of w x h, gap apart, along x (across) or down.
    void Word(uint32_t x, uint32_t y, int count, bool across, uint32_t w = 16, uint32_t h = 28, uint32_t gap = 6)
    {
        for (int i = 0; i < count; ++i) {
            if (across)
                Fill(x + i * (w + gap), y, x + i * (w + gap) + w, y + h);
            else
                Fill(x, y + i * (w + gap), x + h, y + i * (w + gap) + w);
        }
    }
};

struct Want {
    uint32_t x0, y0, x1, y1;
    RegionReading reading;
};

TEST(TextRegions, WordsAndLinesWithoutTheLineArt)
{
    Sheet sheet;
    // Across: two words of a line a space apart, sitting on a rule that
    // runs on far to the right; a line below, a line's height apart.
    sheet.Word(100, 100, 5, true);
    sheet.Word(100 + 5 * 22 + 14, 100, 4, true);
    sheet.Fill(100, 128, 900, 131);
    sheet.Word(100, 190, 6, true);
    // Turned: letters one above the other against a long upright rule.
    sheet.Word(1300, 200, 6, false);
    sheet.Fill(1297, 100, 1300, 700);
    // Title letters, over 0.4 in high: their strokes are no rules.
    sheet.Word(100, 300, 3, true, 40, 130, 20);
    // A lone letter: no telling which way it reads.
    sheet.Word(700, 850, 1, true);
    // Line art: a frame, a solid block, specks, a long diagonal.
    sheet.Fill(300, 400, 700, 402);
    sheet.Fill(300, 698, 700, 700);
    sheet.Fill(300, 400, 302, 700);
    sheet.Fill(698, 400, 700, 700);
    sheet.Fill(800, 400, 1000, 600);
    for (uint32_t x = 1050; x < 1250; x += 9)
        sheet.Fill(x, 950, x + 1, 951);
    for (uint32_t i = 0; i < 300; ++i)
        sheet.Fill(1000 + i / 3, 620 + i, 1001 + i / 3, 621 + i);

    const std::vector<TextRegion> regions = raster::FindTextRegions(sheet.grey.data(), kWidth, kLength, kDpi);
    const std::vector<Want> want = {
        {100, 100, 306, 128, RegionReading::Across},   {100, 190, 226, 218, RegionReading::Across},
        {1300, 200, 1328, 326, RegionReading::Upward}, {100, 300, 260, 430, RegionReading::Either},
        {700, 850, 716, 878, RegionReading::Either},
    };
    ASSERT_EQ(regions.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(regions[i].x0, want[i].x0);
        EXPECT_EQ(regions[i].y0, want[i].y0);
        EXPECT_EQ(regions[i].x1, want[i].x1);
        EXPECT_EQ(regions[i].y1, want[i].y1);
        EXPECT_EQ(regions[i].reading, want[i].reading);
    }

    // Cut out alone: its letters where they were, the rule under them gone
    // beside them, a white margin around.
    const TextRegion &line = regions[0];
    ASSERT_EQ(line.grey.size(), std::size_t{line.width} * line.length);
    const auto at = [&](uint32_t x, uint32_t y) {
        return line.grey[std::size_t(y - line.top) * line.width + (x - line.left)];
    };
    EXPECT_LE(line.left, 100 - 8);
    EXPECT_LE(line.top, 100 - 8);
    EXPECT_GE(line.left + line.width, 306 + 8);
    EXPECT_GE(line.top + line.length, 128 + 8);
    EXPECT_EQ(at(105, 110), 0);
    EXPECT_EQ(at(119, 110), 255); // between two letters
    EXPECT_EQ(at(326, 129), 255); // the rule, past the last letter
    EXPECT_EQ(at(line.left, line.top), 255);
}

// Words level with each other read from the left, whichever stands taller.
TEST(TextRegions, ReadingOrderIsByRowThenFromTheLeft)
{
    Sheet sheet;
    sheet.Word(700, 500, 4, true, 16, 36);
    sheet.Word(100, 508, 4, true);
    sheet.Word(400, 300, 4, true);
    const std::vector<TextRegion> regions = raster::FindTextRegions(sheet.grey.data(), kWidth, kLength, kDpi);
    ASSERT_EQ(regions.size(), 3u);
    EXPECT_EQ(regions[0].x0, 400u);
    EXPECT_EQ(regions[1].x0, 100u);
    EXPECT_EQ(regions[2].x0, 700u);
}

// Blank, solid and noise (a checkerboard of single pels, the most runs a
// sheet can make) hold no text.
TEST(TextRegions, BlankSolidAndNoiseSheetsHaveNone)
{
    Sheet blank;
    EXPECT_TRUE(raster::FindTextRegions(blank.grey.data(), kWidth, kLength, kDpi).empty());
    Sheet solid;
    solid.Fill(0, 0, kWidth, kLength);
    EXPECT_TRUE(raster::FindTextRegions(solid.grey.data(), kWidth, kLength, kDpi).empty());
    Sheet noise;
    for (uint32_t y = 0; y < kLength; ++y)
        for (uint32_t x = y % 2; x < kWidth; x += 2)
            noise.Fill(x, y, x + 1, y + 1);
    noise.Word(100, 100, 5, true);
    EXPECT_TRUE(raster::FindTextRegions(noise.grey.data(), kWidth, kLength, kDpi).empty());
}

} // namespace
