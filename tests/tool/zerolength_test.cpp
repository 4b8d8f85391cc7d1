// Group 4 data with zero-length runs, which this tool (and libtiff) read
// one way and the common PDF viewers another: check warns with the first
// row; a PDF gets the data coded again, so that poppler and MuPDF render
// it pel for pel as the tool's PNG; TIFF and CALS keep the bytes, with
// the warning.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "codecs/g4codes.h"
#include "shell.h"
#include "tempdir.h"
#include "toolfixtures.h"

namespace {

using namespace raster::g4codes;

// Bits first to last, most significant first in each byte.
class Bits {
public:
    void Put(uint32_t code, unsigned length)
    {
        for (unsigned i = length; i-- > 0;) {
            if (used_ % 8 == 0)
                bytes_.push_back(0);
            if ((code >> i) & 1)
                bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
            ++used_;
        }
    }
    void Put(Code c) { Put(c.bits, c.length); }
    void Run(bool white, uint32_t n)
    {
        while (n >= 64) {
            const uint32_t k = std::min<uint32_t>(n / 64, kLongestMakeup / 64);
            Put(white ? kWhiteMakeup[k] : kBlackMakeup[k]);
            n -= 64 * k;
        }
        Put(white ? kWhiteTerminating[n] : kBlackTerminating[n]);
    }
    // A row of runs (white first) in horizontal modes alone, which do not
    // depend on the row above.
    void HorizontalRow(std::vector<uint32_t> runs)
    {
        if (runs.size() % 2 != 0)
            runs.push_back(0);
        for (std::size_t i = 0; i < runs.size(); i += 2) {
            Put(kHorizontal);
            Run(true, runs[i]);
            Run(false, runs[i + 1]);
        }
    }
    std::vector<uint8_t> Finish()
    {
        Put(kEndOfLine);
        Put(kEndOfLine);
        return bytes_;
    }

private:
    std::vector<uint8_t> bytes_;
    uint64_t used_ = 0;
};

// How many V0 codes a row takes, coded with nothing else below a
// reference row of these runs, as libtiff reads them (a change at a0 on
// the reference row is passed over with the one after it); the row's
// runs come back in *row.
unsigned V0Row(const std::vector<uint32_t> &ref, uint32_t width, std::vector<uint32_t> *row)
{
    std::vector<uint32_t> r = ref;
    r.resize(r.size() + 4, 0);
    row->clear();
    int64_t a0 = 0, b1 = r[0];
    std::size_t pb = 1;
    unsigned codes = 0;
    while (a0 < width) {
        if (!row->empty())
            while (b1 <= a0 && b1 < width) {
                b1 += r[pb] + r[pb + 1];
                pb += 2;
            }
        row->push_back(static_cast<uint32_t>(b1 - a0));
        a0 = b1;
        b1 += r[pb++];
        ++codes;
    }
    return codes;
}

// A binary PGM (P5, maxval 255) with black below 128.
Bitmap ReadPgm(const std::string &path)
{
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    unsigned w = 0, l = 0, max = 0;
    int used = 0;
    const std::string head(bytes.begin(), bytes.begin() + static_cast<long>(std::min<std::size_t>(bytes.size(), 64)));
    if (std::sscanf(head.c_str(), "P5 %u %u %u%n", &w, &l, &max, &used) != 3)
        return {};
    Bitmap b(w, l);
    for (uint32_t y = 0; y < l; ++y)
        for (uint32_t x = 0; x < w; ++x)
            if (bytes[static_cast<std::size_t>(used) + 1 + y * w + x] < 128)
                b.set(x, y);
    return b;
}

struct Sheet {
    std::string name;
    uint32_t width, length;
    std::vector<uint8_t> g4;
    uint32_t zeroRow; // the first row with a zero-length run, from 1
};

// The 10-byte case: one row H(white 4, black 0) H(white 4, black 16) V0,
// seven rows V0 V0 V0, 32 pels wide.
Sheet TenBytes()
{
    Bits bits;
    bits.HorizontalRow({4, 0, 4, 16});
    bits.Put(kVertical[3]);
    for (int y = 1; y < 8; ++y)
        for (int k = 0; k < 3; ++k)
            bits.Put(kVertical[3]);
    std::vector<uint8_t> g4 = bits.Finish();
    g4.resize(10); // the end of block is not needed
    return {"ten-bytes", 32, 8, g4, 1};
}

// A generated sheet: rows of random runs, one row from row 31 on with
// zero-length runs inside it, and the rows below it coded against it in
// V0 codes alone, which is where the readings part.
Sheet Generated()
{
    const uint32_t width = 301, length = 90;
    std::mt19937 random(41);
    Bits bits;
    std::vector<uint32_t> runs;
    for (uint32_t y = 0; y < 30; ++y) {
        runs.clear();
        for (uint32_t x = 0; x < width;) {
            const uint32_t n = std::min<uint32_t>(width - x, 1 + random() % (y % 3 == 0 ? 150 : 20));
            runs.push_back(n);
            x += n;
        }
        bits.HorizontalRow(runs);
    }
    std::vector<uint32_t> zeroRow = {12, 0, 9, 30, 40, 0, 0, 25, 60, 7};
    uint32_t used = 0;
    for (uint32_t r : zeroRow)
        used += r;
    zeroRow.push_back(width - used);
    bits.HorizontalRow(zeroRow);
    std::vector<uint32_t> ref = zeroRow, row;
    if (ref.size() % 2 != 0)
        ref.push_back(0);
    ref.push_back(0);
    for (uint32_t y = 31; y < length; ++y) {
        const unsigned codes = V0Row(ref, width, &row);
        for (unsigned k = 0; k < codes; ++k)
            bits.Put(kVertical[3]);
        ref = row;
        ref.push_back(0);
    }
    return {"generated", width, length, bits.Finish(), 31};
}

class ZeroLengthRuns : public ::testing::Test {
protected:
    std::string WriteCals(const Sheet &s)
    {
        std::vector<uint8_t> bytes = HeaderOf(StandardRecords(s.width, s.length, 200));
        bytes.insert(bytes.end(), s.g4.begin(), s.g4.end());
        const std::string path = dir.file(s.name + ".cal");
        WriteFileBytes(path, bytes);
        return path;
    }
    TempDir dir;
};

TEST_F(ZeroLengthRuns, CheckWarnsWithTheFirstRow)
{
    for (const Sheet &s : {TenBytes(), Generated()}) {
        SCOPED_TRACE(s.name);
        const std::string cal = WriteCals(s);
        const ToolResult check = RunCals({"check", "--json", cal});
        EXPECT_EQ(check.status, 0) << check.err;
        const nlohmann::json line = nlohmann::json::parse(check.out);
        EXPECT_EQ(line.at("status"), "warning") << check.out;
        ASSERT_EQ(line.at("findings").size(), 1u) << check.out;
        const nlohmann::json &f = line.at("findings")[0];
        EXPECT_EQ(f.at("code"), "zero-length-run");
        EXPECT_NE(f.at("message").get<std::string>().find("from row " + std::to_string(s.zeroRow) + ","),
                  std::string::npos)
            << f.dump();
    }
    // A sheet coded by libtiff has none: its runs of 0 come only at a
    // row's end.
    WriteFileBytes(dir.file("plain.cal"), MakeCals(MakeDrawing(83, 57), 200, dir.file("s.tif")));
    const ToolResult plain = RunCals({"check", "--json", dir.file("plain.cal")});
    EXPECT_EQ(nlohmann::json::parse(plain.out).at("status"), "ok") << plain.out;
}

// The PDF renders in poppler (at four times the density, then the centre
// of each pel: its Splash smooths images drawn at their own size) and in
// MuPDF (at the density) as the tool's PNG shows the sheet.
TEST_F(ZeroLengthRuns, PdfIsCodedAgainAndRendersAsThePng)
{
    for (const Sheet &s : {TenBytes(), Generated()}) {
        SCOPED_TRACE(s.name);
        const std::string cal = WriteCals(s);
        const std::string png = dir.file(s.name + ".png"), pdf = dir.file(s.name + ".pdf");
        ASSERT_EQ(RunCals({"convert", cal, png}).status, 0);
        double dpi = 0;
        const Bitmap sheet = ReadPng(png, &dpi);
        ASSERT_EQ(sheet.width, s.width);

        const ToolResult convert = RunCals({"convert", cal, pdf});
        ASSERT_EQ(convert.status, 0) << convert.err;
        EXPECT_NE(convert.err.find("zero-length runs from row " + std::to_string(s.zeroRow) + ","), std::string::npos)
            << convert.err;
        EXPECT_NE(convert.err.find("coded again"), std::string::npos) << convert.err;

        int status = -1;
        Shell("pdftoppm -r 800 -mono '" + pdf + "' '" + dir.file(s.name + "-p") + "' 2>&1", &status);
        ASSERT_EQ(status, 0);
        Shell("mutool draw -q -A 0 -r 200 -c gray -o '" + dir.file(s.name + "-m.pgm") + "' '" + pdf + "' 2>&1",
              &status);
        ASSERT_EQ(status, 0);
        const Bitmap poppler = ReadPbm(dir.file(s.name + "-p-1.pbm"));
        const Bitmap mupdf = ReadPgm(dir.file(s.name + "-m.pgm"));
        ASSERT_EQ(poppler.width, 4 * s.width);
        ASSERT_EQ(poppler.length, 4 * s.length);
        ASSERT_EQ(mupdf.width, s.width);
        ASSERT_EQ(mupdf.length, s.length);
        unsigned popplerDiffers = 0, mupdfDiffers = 0;
        for (uint32_t y = 0; y < s.length; ++y)
            for (uint32_t x = 0; x < s.width; ++x) {
                popplerDiffers += poppler.pel(4 * x + 2, 4 * y + 2) != sheet.pel(x, y);
                mupdfDiffers += mupdf.pel(x, y) != sheet.pel(x, y);
            }
        EXPECT_EQ(popplerDiffers, 0u);
        EXPECT_EQ(mupdfDiffers, 0u);
    }
}

// A joined PDF codes such a sheet again as a single one does, and says so
// for that sheet alone.
TEST_F(ZeroLengthRuns, JoinedPdfCodesSuchSheetsAgain)
{
    const Sheet s = TenBytes();
    const std::string zero = WriteCals(s);
    WriteFileBytes(dir.file("plain.cal"), MakeCals(MakeDrawing(32, 8), 200, dir.file("s.tif")));
    const std::string png = dir.file("z.png"), pdf = dir.file("set.pdf");
    ASSERT_EQ(RunCals({"convert", zero, png}).status, 0);
    double dpi = 0;
    const Bitmap sheet = ReadPng(png, &dpi);
    const ToolResult join = RunCals({"convert", "--join", pdf, dir.file("plain.cal"), zero});
    ASSERT_EQ(join.status, 0) << join.err;
    EXPECT_EQ(join.err.find("plain.cal: zero-length"), std::string::npos) << join.err;
    EXPECT_NE(join.err.find("ten-bytes.cal: zero-length runs from row 1,"), std::string::npos) << join.err;
    int status = -1;
    Shell("mutool draw -q -A 0 -r 200 -c gray -o '" + dir.file("j-%d.pgm") + "' '" + pdf + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    const Bitmap mupdf = ReadPgm(dir.file("j-2.pgm"));
    ASSERT_EQ(mupdf.width, s.width);
    ASSERT_EQ(mupdf.length, s.length);
    unsigned differs = 0;
    for (uint32_t y = 0; y < s.length; ++y)
        for (uint32_t x = 0; x < s.width; ++x)
            differs += mupdf.pel(x, y) != sheet.pel(x, y);
    EXPECT_EQ(differs, 0u);
}

// A joined TIFF keeps such a sheet's bytes and says so for it alone, from
// the decoding of the join's first pass.
TEST_F(ZeroLengthRuns, JoinedTiffKeepsTheBytesWithTheWarning)
{
    const Sheet s = Generated();
    const std::string zero = WriteCals(s);
    WriteFileBytes(dir.file("plain.cal"), MakeCals(MakeDrawing(32, 8), 200, dir.file("s.tif")));
    const std::string tif = dir.file("set.tif");
    const ToolResult join = RunCals({"convert", "--join", tif, zero, dir.file("plain.cal")});
    ASSERT_EQ(join.status, 0) << join.err;
    EXPECT_EQ(join.err.find("plain.cal: zero-length"), std::string::npos) << join.err;
    EXPECT_NE(join.err.find("generated.cal: zero-length runs from row 31,"), std::string::npos) << join.err;
    EXPECT_NE(join.err.find("kept as they are"), std::string::npos) << join.err;
    EXPECT_EQ(ReadTiffFacts(tif).strip0, s.g4);
}

// TIFF and CALS copies keep the bytes as they are, and say so.
TEST_F(ZeroLengthRuns, TiffAndCalsKeepTheBytesWithTheWarning)
{
    const Sheet s = Generated();
    const std::string cal = WriteCals(s);
    const ToolResult tiff = RunCals({"convert", cal, dir.file("g.tif")});
    ASSERT_EQ(tiff.status, 0) << tiff.err;
    EXPECT_NE(tiff.err.find("zero-length runs from row 31,"), std::string::npos) << tiff.err;
    EXPECT_NE(tiff.err.find("kept as they are"), std::string::npos) << tiff.err;
    EXPECT_EQ(ReadTiffFacts(dir.file("g.tif")).strip0, s.g4);

    const ToolResult copy = RunCals({"convert", dir.file("g.tif"), dir.file("copy.cal")});
    ASSERT_EQ(copy.status, 0) << copy.err;
    EXPECT_NE(copy.err.find("zero-length runs from row 31,"), std::string::npos) << copy.err;
    const std::vector<uint8_t> written = ReadFileBytes(dir.file("copy.cal"));
    ASSERT_GT(written.size(), 2048u);
    EXPECT_EQ(std::vector<uint8_t>(written.begin() + 2048, written.end()), s.g4);
}

} // namespace
