// The cals tool end to end: conversions between CALS, TIFF, PNG and PBM.

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <tiffio.h>
#include <unistd.h>

#include "tempdir.h"
#include "toolfixtures.h"

namespace {

// A CALS file is a 2048-byte header followed by the compressed image, so the data start at byte
// 2048. The input must hold at least 2048 bytes, or the start iterator would lie past the end.
std::vector<uint8_t> DataOf(const std::vector<uint8_t> &cals)
{
    return {cals.begin() + 2048, cals.end()};
}

// Header records are 128 bytes each and k counts from 0, so record 8 covers bytes 1024 to 1151.
std::string RecordOf(const std::vector<uint8_t> &cals, int k)
{
    std::string text(cals.begin() + k * 128, cals.begin() + (k + 1) * 128);
    // Cuts the blanks that pad a record. For a record of blanks alone find_last_not_of gives npos,
    // which wraps to 0 with the + 1, and the result is an empty string.
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Each test starts with drawing.cal and scratch.tif in a directory of its own, and with the bitmap
// and Group 4 data that outputs are compared to.
class Convert : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 203 is 25 * 8 + 3, so the last byte of a row holds 3 pixels and 5 pad bits, which brings
        // mistakes at the row end to light.
        drawing = MakeDrawing(203, 151); // a width that is no multiple of 8
        // This coding is the reference for data that must be carried over unchanged. The scratch
        // file stays behind and shows up in later directory listings.
        g4 = EncodeG4(drawing, dir.file("scratch.tif"));
        WriteFileBytes(dir.file("drawing.cal"), MakeCals(drawing, 200, dir.file("scratch.tif")));
    }
    TempDir dir;
    Bitmap drawing;
    std::vector<uint8_t> g4;
};

// Compares the coded bytes and not just the picture, so a conversion that decoded and coded again
// with other bytes would fail although the image looked the same.
TEST_F(Convert, CalsToTiffAndBackKeepsTheGroup4DataByteForByte)
{
    ToolResult toTiff = RunCals({"convert", dir.file("drawing.cal"), dir.file("drawing.tif")});
    ASSERT_EQ(toTiff.status, 0) << toTiff.err;
    const TiffFacts facts = ReadTiffFacts(dir.file("drawing.tif"));
    // Together with the strip count of 1 this shows that the whole image lies in one strip, equal
    // to the CALS data.
    EXPECT_EQ(facts.strip0, g4);
    EXPECT_EQ(facts.strips, 1u);
    EXPECT_EQ(facts.compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(facts.photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_EQ(facts.fillOrder, FILLORDER_MSB2LSB);
    EXPECT_EQ(facts.unit, RESUNIT_INCH);
    EXPECT_FLOAT_EQ(facts.xres, 200);
    EXPECT_FLOAT_EQ(facts.yres, 200);
    EXPECT_EQ(facts.width, 203u);
    EXPECT_EQ(facts.length, 151u);

    ToolResult back = RunCals({"convert", dir.file("drawing.tif"), dir.file("back.cal")});
    ASSERT_EQ(back.status, 0) << back.err;
    const std::vector<uint8_t> cals = ReadFileBytes(dir.file("back.cal"));
    EXPECT_EQ(DataOf(cals), g4);
    // Sizes are written with six digits and the density with four: 203 becomes 000203 and 200
    // becomes 0200.
    EXPECT_EQ(RecordOf(cals, 8), "rpelcnt: 000203,000151");
    EXPECT_EQ(RecordOf(cals, 9), "rdensty: 0200");
}

TEST_F(Convert, CalsToCalsRewritesTheHeaderOnly)
{
    // The density asked for differs from the input's 200, so record 9 shows that the option took
    // effect while the size and the data stay as they were.
    ToolResult result = RunCals({"convert", "--dpi", "400", dir.file("drawing.cal"), dir.file("copy.cal")});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<uint8_t> cals = ReadFileBytes(dir.file("copy.cal"));
    EXPECT_EQ(DataOf(cals), g4);
    EXPECT_EQ(RecordOf(cals, 9), "rdensty: 0400");
    EXPECT_EQ(RecordOf(cals, 8), "rpelcnt: 000203,000151");
}

// Compares against the bitmap the fixture started from, through one output without density (PBM)
// and one with it (PNG).
TEST_F(Convert, DecodingGivesTheBitmapTheFixtureWasCodedFrom)
{
    ToolResult pbm = RunCals({"convert", dir.file("drawing.cal"), dir.file("drawing.pbm")});
    ASSERT_EQ(pbm.status, 0) << pbm.err;
    EXPECT_EQ(ReadPbm(dir.file("drawing.pbm")), drawing);

    ToolResult png = RunCals({"convert", dir.file("drawing.cal"), dir.file("drawing.png")});
    ASSERT_EQ(png.status, 0) << png.err;
    double dpi = 0;
    EXPECT_EQ(ReadPng(dir.file("drawing.png"), &dpi), drawing);
    // PNG stores density as whole pixels per metre: 200 dpi is 7874.02, stored as 7874, which
    // reads back as 199.9996. Hence the tolerance.
    EXPECT_NEAR(dpi, 200, 0.5);
}

// Every kind of bilevel input is decoded and coded as Group 4: the CALS
// file decodes to the same bitmap.
TEST_F(Convert, EveryBilevelInputBecomesTheSameCalsImage)
{
    // The entries vary compression, strips, photometric meaning and bit order over one drawing.
    // The name in each entry becomes the file name, so names must differ.
    const TiffVariant variants[] = {
        {"uncompressed", COMPRESSION_NONE, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 0},
        {"group3", COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 0},
        {"lzw", COMPRESSION_LZW, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 0},
        {"packbits", COMPRESSION_PACKBITS, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 0},
        {"strips", COMPRESSION_NONE, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 16},
        {"g4strips", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 40},
        {"minisblack", COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, FILLORDER_MSB2LSB, 0},
        {"fillorder2", COMPRESSION_NONE, PHOTOMETRIC_MINISWHITE, FILLORDER_LSB2MSB, 0},
        {"g4fillorder2", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_LSB2MSB, 0},
    };
    std::vector<std::string> inputs;
    for (const TiffVariant &variant : variants) {
        inputs.push_back(dir.file(std::string(variant.name) + ".tif"));
        WriteTiff(inputs.back(), drawing, variant, 300);
    }
    inputs.push_back(dir.file("plain.pbm"));
    WritePbm(inputs.back(), drawing);
    inputs.push_back(dir.file("bilevel.png"));
    WritePng(inputs.back(), drawing, 1);

    for (const std::string &input : inputs) {
        SCOPED_TRACE(input);
        // The suffix goes after the whole input name: plain.pbm is decoded to plain.pbm.pbm, so an
        // output cannot collide with the input it came from.
        const std::string cal = input + ".cal", pbm = input + ".pbm";
        // PBM carries no density, so --dpi is given for all inputs alike, and the same density
        // record can be expected from each.
        ToolResult coded = RunCals({"convert", "--dpi", "300", input, cal});
        ASSERT_EQ(coded.status, 0) << coded.err;
        ToolResult decoded = RunCals({"convert", cal, pbm});
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        EXPECT_EQ(ReadPbm(pbm), drawing);
        EXPECT_EQ(RecordOf(ReadFileBytes(cal), 9), "rdensty: 0300");
    }
}

// The grey input is tried twice, without and with --threshold, and then a two-page TIFF is read by
// page number.
TEST_F(Convert, GreyNeedsAThresholdAndPagesAreChosenByNumber)
{
    WritePng(dir.file("grey.png"), drawing, 8);
    ToolResult refused = RunCals({"convert", dir.file("grey.png"), dir.file("grey.cal")});
    // Status 1 stands for an input or output the tool refuses; wrong usage gives 2, as in the runs
    // without a format.
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("grey.png: "), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("threshold"), std::string::npos) << refused.err;
    // The refused run adds no file, neither grey.cal nor a temporary. The comparison depends on
    // ListDir giving the names in sorted order.
    EXPECT_TRUE(ListDir(dir.path()) == std::vector<std::string>({"drawing.cal", "grey.png", "scratch.tif"}));

    // The output name is the one refused before. No --force is needed, because that run left no
    // file.
    ToolResult accepted = RunCals({"convert", "--threshold", "128", dir.file("grey.png"), dir.file("grey.cal")});
    ASSERT_EQ(accepted.status, 0) << accepted.err;
    ASSERT_EQ(RunCals({"convert", dir.file("grey.cal"), dir.file("grey.pbm")}).status, 0);
    // The grey file was made from a bilevel drawing, so the threshold brings back the exact
    // bitmap.
    EXPECT_EQ(ReadPbm(dir.file("grey.pbm")), drawing);

    // Page 2 of this TIFF is the inverse of page 1.
    WriteTiff(dir.file("pages.tif"), drawing,
              {"g4", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 0}, 200, 2);
    ToolResult second = RunCals({"convert", "--page", "2", dir.file("pages.tif"), dir.file("second.pbm")});
    ASSERT_EQ(second.status, 0) << second.err;
    Bitmap inverse = ReadPbm(dir.file("second.pbm"));
    // Inverting page 2 should give page 1, but it flips the pad bits along with the pixels.
    for (uint8_t &b : inverse.bits)
        b = static_cast<uint8_t>(~b);
    // Clears the 5 pad bits in the last byte of each row; 0xe0 keeps the 3 pixels left over from
    // 203. Another width in SetUp needs another mask.
    for (uint32_t y = 0; y < inverse.length; ++y) // pad bits stay 0
        inverse.bits[y * inverse.stride() + inverse.stride() - 1] &= 0xe0;
    EXPECT_EQ(inverse, drawing);
    // One past the last page: the message has to state how many pages there are.
    ToolResult third = RunCals({"convert", "--page", "3", dir.file("pages.tif"), dir.file("third.cal")});
    EXPECT_EQ(third.status, 1);
    EXPECT_NE(third.err.find("2 pages"), std::string::npos) << third.err;
}

TEST_F(Convert, StandardInputAndOutput)
{
    // The second argument of RunCals is the file fed to standard input. With "-" as output there
    // is no file name to show the format, so --to states it.
    ToolResult piped = RunCals({"convert", "--to", "pbm", "-", "-"}, dir.file("drawing.cal"));
    ASSERT_EQ(piped.status, 0) << piped.err;
    WriteFileBytes(dir.file("piped.pbm"), std::vector<uint8_t>(piped.out.begin(), piped.out.end()));
    EXPECT_EQ(ReadPbm(dir.file("piped.pbm")), drawing);

    // A TIFF on standard input, CALS on standard output.
    WriteTiff(dir.file("in.tif"), drawing, {"lzw", COMPRESSION_LZW, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 0}, 200);
    // Only the output format is named; that the input is a TIFF has to be found from its content.
    ToolResult coded = RunCals({"convert", "--to", "cal", "-", "-"}, dir.file("in.tif"));
    ASSERT_EQ(coded.status, 0) << coded.err;
    // More than the 2048 header bytes, so image data follow the header.
    ASSERT_GT(coded.out.size(), 2048u);
    EXPECT_EQ(coded.out.compare(0, 9, "srcdocid:"), 0);

    ToolResult info = RunCals({"info", "-"}, dir.file("drawing.cal"));
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("203 x 151"), std::string::npos) << info.out;

    // With neither --to nor a file name the output format is unknown, which counts as wrong usage.
    ToolResult noFormat = RunCals({"convert", "-", "-"}, dir.file("drawing.cal"));
    EXPECT_EQ(noFormat.status, 2);
}

TEST_F(Convert, AFailedConversionLeavesNoFileAndAnExistingOneIsKept)
{
    // The data end after a few rows.
    std::vector<uint8_t> cut = ReadFileBytes(dir.file("drawing.cal"));
    // The header stays whole and still claims 151 rows, but only 40 bytes of data remain.
    cut.resize(2048 + 40);
    WriteFileBytes(dir.file("cut.cal"), cut);
    // The CALS output is called cut2.cal because cut.cal is the input.
    for (const char *out : {"cut.png", "cut.pbm", "cut.tif", "cut2.cal"}) {
        SCOPED_TRACE(out);
        // Decoded, or carried over and decoded beside the copy: either way
        // the data's end fails the file.
        ToolResult failed = RunCals({"convert", dir.file("cut.cal"), dir.file(out)});
        EXPECT_EQ(failed.status, 1);
        EXPECT_NE(failed.err.find("cut.cal: "), std::string::npos) << failed.err;
        EXPECT_NE(failed.err.find("row"), std::string::npos) << failed.err;
        EXPECT_EQ(access(dir.file(out).c_str(), F_OK), -1);
    }
    // An existing output survives a failed --force conversion untouched.
    WriteFileBytes(dir.file("kept.png"), {'o', 'l', 'd'});
    // The option allows replacing the file, but the old bytes may go only once the new output is
    // complete.
    ToolResult failed = RunCals({"convert", "--force", dir.file("cut.cal"), dir.file("kept.png")});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(ReadFileBytes(dir.file("kept.png")), std::vector<uint8_t>({'o', 'l', 'd'}));
    // After five failed runs no name with the temporary marker may be left.
    for (const std::string &name : ListDir(dir.path()))
        EXPECT_EQ(name.find(".cals-"), std::string::npos) << name;
}

// A header with no image data after it: the input is at fault, whether the
// data are decoded or carried over.
TEST_F(Convert, AHeaderWithoutDataIsReportedAgainstTheInput)
{
    std::vector<uint8_t> header = ReadFileBytes(dir.file("drawing.cal"));
    // Cut exactly at the end of the header: every record is there, with zero bytes of data behind
    // them.
    header.resize(2048);
    WriteFileBytes(dir.file("nodata.cal"), header);
    for (const char *out : {"nodata.tif", "nodata.png", "nodata.pbm"}) {
        SCOPED_TRACE(out);
        ToolResult failed = RunCals({"convert", dir.file("nodata.cal"), dir.file(out)});
        EXPECT_EQ(failed.status, 1);
        EXPECT_NE(failed.err.find("nodata.cal: there is no compressed data"), std::string::npos) << failed.err;
        EXPECT_EQ(access(dir.file(out).c_str(), F_OK), -1);
    }
}

// The same conversion is run twice, so --force alone decides between keeping the old bytes and
// writing the new image.
TEST_F(Convert, AnExistingOutputIsReplacedOnlyWithForce)
{
    WriteFileBytes(dir.file("out.pbm"), {'o', 'l', 'd'});
    ToolResult refused = RunCals({"convert", dir.file("drawing.cal"), dir.file("out.pbm")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("out.pbm: exists already; use --force"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadFileBytes(dir.file("out.pbm")), std::vector<uint8_t>({'o', 'l', 'd'}));

    ToolResult forced = RunCals({"convert", "--force", dir.file("drawing.cal"), dir.file("out.pbm")});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(ReadPbm(dir.file("out.pbm")), drawing);
}

// An E-size drawing at 400 dpi converts; a header that claims the largest
// page over a few bytes fails at once.
TEST_F(Convert, PageSizesAreLimitedByARowOnly)
{
    // 34 by 44 inches at 400 dpi is 13600 by 17600 pixels, about 30 MB as an unpacked bitmap.
    const Bitmap large = MakeDrawing(13600, 17600);
    WriteFileBytes(dir.file("e.cal"), MakeCals(large, 400, dir.file("scratch.tif")));
    ToolResult converted = RunCals({"convert", dir.file("e.cal"), dir.file("e.png")});
    ASSERT_EQ(converted.status, 0) << converted.err;
    double dpi = 0;
    EXPECT_EQ(ReadPng(dir.file("e.png"), &dpi), large);

    // 999999 is the largest number six digits can hold. Unpacked, such a page would take 125000
    // bytes a row, about 125 GB in all, so the failure must come before the rows are written out.
    std::vector<uint8_t> huge = HeaderOf(StandardRecords(999999, 999999, 200));
    // A few bytes of data keep this case apart from the one where the header has nothing after it.
    huge.insert(huge.end(), {0x00, 0x10, 0x01, 0x00});
    WriteFileBytes(dir.file("huge.cal"), huge);
    ToolResult refused = RunCals({"convert", dir.file("huge.cal"), dir.file("huge.pbm")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("huge.cal: "), std::string::npos) << refused.err;
    EXPECT_EQ(access(dir.file("huge.pbm").c_str(), F_OK), -1);
}

// Killed while it writes, a conversion leaves nothing in the directory:
// the output is unnamed until it is complete.  A signal that lands after
// the output got its name finds it whole.
TEST_F(Convert, AnInterruptedConversionLeavesNothing)
{
    // A large page keeps the conversion busy long enough for the signals to have a chance of
    // landing in the middle of it.
    const Bitmap large = MakeDrawing(13600, 17600);
    WritePbm(dir.file("big.pbm"), large);
    // The outputs get a directory apart from the input, so that a listing shows only what the
    // conversion left.
    TempDir out;
    for (const int delayMs : {5, 20, 40}) {
        const pid_t pid = SpawnCals({"convert", dir.file("big.pbm"), out.file("big.png")});
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        kill(pid, SIGTERM);
        const int status = WaitCals(pid);
        // Where the signal lands depends on the machine, so both ends are accepted: 0 if the
        // conversion finished first, or 128 + 15 = 143 if it was killed.
        EXPECT_TRUE(status == 0 || status == 128 + SIGTERM) << status;
        const std::vector<std::string> left = ListDir(out.path());
        if (left.empty())
            continue;
        // If anything is left it must be the final name alone, and it must read as a full PNG.
        EXPECT_EQ(left, std::vector<std::string>{"big.png"}) << delayMs << " ms";
        double dpi = 0;
        EXPECT_EQ(ReadPng(out.file("big.png"), &dpi).length, large.length);
        // The next round needs an empty directory, since an existing big.png would be refused
        // without --force.
        std::remove(out.file("big.png").c_str());
    }
}

} // namespace
