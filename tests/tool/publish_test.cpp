// The cals tool publishing sheets: CALS into PDF with the Group 4 data
// untouched (checked by qpdf, poppler and MuPDF), PDF pages back into CALS
// and TIFF, sheets joined into one multi-page TIFF or PDF and split again,
// and grey previews.

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tempdir.h"
#include "toolfixtures.h"
#include "jbig2fixture.h"
#include "orientation.h"
#include "shell.h"

namespace {

// 8-bit grey of any PNG, through libpng's simplified interface.
struct Grey {
    uint32_t width = 0, length = 0;
    std::vector<uint8_t> pels;
    // Summed in floating point, and 0 for an image without pels, which keeps a failed read from
    // dividing by zero.
    double Mean() const
    {
        double sum = 0;
        for (uint8_t v : pels)
            sum += v;
        return pels.empty() ? 0 : sum / static_cast<double>(pels.size());
    }
};
// libpng first reads the header and fills in the size, then converts the pels to the format set in
// between. Any PNG therefore arrives here as 8-bit grey, whatever its own depth or colour. A file
// that cannot be opened is recorded as a failure and gives an empty image.
Grey ReadGrey(const std::string &path)
{
    // The structure has to be zeroed and carry the version before the first call, as libpng
    // requires.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Grey grey;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << path << ": " << image.message;
        return grey;
    }
    image.format = PNG_FORMAT_GRAY;
    grey.width = image.width;
    grey.length = image.height;
    grey.pels.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for rows packed without gaps, which is how the pels are indexed by y
    // * width.
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, grey.pels.data(), 0, nullptr)) << image.message;
    return grey;
}

// A grey PNG or PGM (MuPDF's output) as a bitmap: black below 128.
Bitmap Thresholded(const Grey &grey)
{
    // Only black pels are set, so this relies on a new bitmap being white. Grey 127 becomes black
    // and 128 white.
    Bitmap b = Bitmap(grey.width, grey.length);
    for (uint32_t y = 0; y < grey.length; ++y)
        for (uint32_t x = 0; x < grey.width; ++x)
            if (grey.pels[std::size_t{y} * grey.width + x] < 128)
                b.set(x, y);
    return b;
}
Grey ReadPgm(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    Grey grey;
    int max = 0;
    in >> magic >> grey.width >> grey.length >> max;
    // Exactly one whitespace byte separates the PGM header from the pels. Left in the stream, it
    // would become the first pel and shift the whole image by one.
    in.get();
    grey.pels.resize(std::size_t{grey.width} * grey.length);
    // A file with too few pels leaves the stream failed, which the check after this catches
    // together with a wrong magic.
    in.read(reinterpret_cast<char *>(grey.pels.data()), static_cast<std::streamsize>(grey.pels.size()));
    EXPECT_TRUE(in && magic == "P5") << path;
    return grey;
}

std::vector<uint8_t> Bytes(const std::string &path)
{
    const std::vector<unsigned char> b = ReadFileBytes(path);
    return {b.begin(), b.end()};
}
std::vector<uint8_t> DataOf(const std::vector<uint8_t> &cals)
{
    // The CALS header is 16 records of 128 bytes, 2048 in all, and the image data follows
    // directly. A file shorter than its header gives empty data instead of a range past the end.
    return cals.size() < 2048 ? std::vector<uint8_t>{} : std::vector<uint8_t>(cals.begin() + 2048, cals.end());
}
std::string RecordOf(const std::vector<uint8_t> &cals, int k)
{
    // Records count from 0, so record 7 is bytes 896 to 1023. The file has to be at least (k + 1)
    // * 128 bytes long.
    std::string text(cals.begin() + k * 128, cals.begin() + (k + 1) * 128);
    // Cuts the blanks that pad a record. In a record of nothing but blanks the search gives npos,
    // and npos + 1 wraps to 0, which makes the text empty.
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

// The strip of every page of a TIFF, with each page's orientation.
struct TiffPage {
    // Holds the coded bytes as they are in the file, not decoded rows, so that they can be
    // compared with Group 4 data. Only the first strip is kept: equality with a sheet's whole data
    // thus also shows that the page was written as one strip.
    std::vector<uint8_t> strip;
    uint16_t orientation = 1;
    float xres = 0;
};
std::vector<TiffPage> TiffPages(const std::string &path)
{
    std::vector<TiffPage> pages;
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) {
        ADD_FAILURE() << "cannot read " << path;
        return pages;
    }
    // TIFFOpen has already read the first directory, so a page is taken before moving to the next
    // one. TIFFReadDirectory returns 0 after the last.
    do {
        TiffPage page;
        // The defaulted call gives orientation 1 when the tag is missing; the plain call for the
        // resolution leaves the 0 set in TiffPage.
        TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &page.orientation);
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &page.xres);
        // libtiff sets this to an array of its own that belongs to the current directory, so it is
        // neither freed here nor used after the next directory is read.
        uint64_t *counts = nullptr;
        TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
        page.strip.resize(counts != nullptr ? counts[0] : 0);
        if (!page.strip.empty())
            TIFFReadRawStrip(tif, 0, page.strip.data(), static_cast<tmsize_t>(page.strip.size()));
        pages.push_back(std::move(page));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

// One orientation in both notations: the number of the TIFF tag and the two angles of the CALS
// rorient record.
struct Orientation {
    int tiff;
    const char *rorient;
};
// Two that keep rows as rows (1 and 2) and two that exchange rows and columns (6 and 7), so that a
// mix-up of width and length shows as well as a wrong mirroring.
constexpr Orientation Orientations[] = {{1, "000,270"}, {2, "180,090"}, {6, "270,270"}, {7, "090,090"}};

class Publish : public ::testing::Test {
protected:
    // A CALS file of the bitmap at dpi, with an orientation and records;
    // *g4 gets its Group 4 data.
    std::string Cals(const std::string &name, const Bitmap &b, uint32_t dpi, const char *rorient = "000,270",
                     const std::string &figid = "NONE", std::vector<uint8_t> *g4 = nullptr)
    {
        // Starts from a complete set of records for this size and density and replaces three by
        // index. The file name goes into srcdocid, which lets the tests recognise the sheet again
        // after a conversion.
        std::vector<std::string> records = StandardRecords(b.width, b.length, dpi);
        records[0] = "srcdocid: DOC-" + name;
        records[3] = "figid: " + figid;
        records[7] = std::string("rorient: ") + rorient;
        std::vector<uint8_t> file = HeaderOf(records);
        // The data starts directly after the header. The scratch TIFF is only a means to get it
        // coded and is written anew on each call.
        const std::vector<uint8_t> data = EncodeG4(b, dir.file("scratch.tif"));
        file.insert(file.end(), data.begin(), data.end());
        WriteFileBytes(dir.file(name), file);
        if (g4 != nullptr)
            *g4 = data;
        return dir.file(name);
    }
    // GoogleTest makes a new fixture object for each test, so files of one test are not seen by
    // another.
    TempDir dir;
};

TEST_F(Publish, CalsToPdfCarriesTheGroup4BytesAndRendersAsTheSheet)
{
    // Both sides are odd, and at 144 dpi a point is two pels, so the page ends on half points.
    // Page sizes cut to whole points would not match the sheet.
    const Bitmap sheet = MakeDrawing(403, 251); // 201.5 x 125.5 pt at 144 dpi
    for (const Orientation &o : Orientations) {
        SCOPED_TRACE("orientation " + std::to_string(o.tiff));
        std::vector<uint8_t> g4;
        const std::string cals = Cals("s.cal", sheet, 144, o.rorient, "Sheet 4 of 7", &g4);
        const std::string pdf = dir.file("s.pdf");
        // The output names repeat from one orientation to the next, so the conversions in this
        // loop are run with -f.
        ToolResult run = RunCals({"convert", "-f", cals, pdf});
        ASSERT_EQ(run.status, 0) << run.err;

        int status = -1;
        const std::string check = Shell("qpdf --check '" + pdf + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << check;
        const std::string list = Shell("pdfimages -list '" + pdf + "' 2>&1");
        EXPECT_NE(list.find("ccitt"), std::string::npos) << list;
        // With -ccitt, pdfimages writes out the fax data as embedded. Comparing it with the coded
        // data of the CALS file shows that the image was carried over and not decoded and coded
        // again.
        Shell("pdfimages -ccitt '" + pdf + "' '" + dir.file("img") + "' 2>&1", &status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(Bytes(dir.file("img-000.ccitt")), g4) << "the image's bytes are the CALS data";
        // figid becomes the title and srcdocid the subject. The blanks in the search text are
        // pdfinfo's own column padding and have to match.
        const std::string info = Shell("pdfinfo '" + pdf + "' 2>&1");
        EXPECT_NE(info.find("Title:           Sheet 4 of 7\n"), std::string::npos) << info;
        EXPECT_NE(info.find("Subject:         DOC-s.cal\n"), std::string::npos) << info;

        // The embedded bytes are those of the stored, unturned sheet, so the turning has to come
        // from the way the page draws them. This is what a viewer should then show.
        const Bitmap seen = UprightNaively(sheet, o.tiff);
        // Drawn at the sheet's own 144 dpi and without antialiasing, one pixel comes out for each
        // pel, and the two bitmaps can be compared exactly.
        Shell("mutool draw -q -A 0 -r 144 -c gray -o '" + dir.file("m.pgm") + "' '" + pdf + "' 2>&1", &status);
        ASSERT_EQ(status, 0);
        EXPECT_TRUE(SamePels(Thresholded(ReadPgm(dir.file("m.pgm"))), seen)) << "MuPDF";
        // pdftoppm's Splash smooths images drawn at their own size; its
        // Cairo output does not.
        Shell("pdftocairo -png -singlefile -gray -antialias none -r 144 '" + pdf + "' '" + dir.file("c") + "' 2>&1",
              &status);
        ASSERT_EQ(status, 0);
        EXPECT_TRUE(SamePels(Thresholded(ReadGrey(dir.file("c.png"))), seen)) << "poppler (Cairo)";

        // And back: the same data, orientation and records.
        run = RunCals({"convert", "-f", pdf, dir.file("back.cal")});
        ASSERT_EQ(run.status, 0) << run.err;
        // The trip back must end in the same image bytes and the same four records, though the PDF
        // lies in between; the TIFF after it must carry the orientation as its tag number.
        const std::vector<uint8_t> back = Bytes(dir.file("back.cal"));
        EXPECT_EQ(DataOf(back), g4);
        EXPECT_EQ(RecordOf(back, 7), std::string("rorient: ") + o.rorient);
        EXPECT_EQ(RecordOf(back, 9), "rdensty: 0144");
        EXPECT_EQ(RecordOf(back, 3), "figid: Sheet 4 of 7");
        EXPECT_EQ(RecordOf(back, 0), "srcdocid: DOC-s.cal");
        run = RunCals({"convert", "-f", pdf, dir.file("back.tif")});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<TiffPage> pages = TiffPages(dir.file("back.tif"));
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].strip, g4);
        EXPECT_EQ(pages[0].orientation, o.tiff);
    }
}

// 600 x 300 pels at 300 dpi are 2 x 1 inches, or 144 x 72 points. The pels are compared after the
// way back, since a PBM has no Group 4 bytes to keep.
TEST_F(Publish, RowsAndSheetsWithoutDensityBecomePages)
{
    // A PBM holds rows and no density: coded to Group 4, placed at 300 dpi.
    const Bitmap sheet = MakeDrawing(600, 300);
    WritePbm(dir.file("s.pbm"), sheet);
    ToolResult run = RunCals({"convert", dir.file("s.pbm"), dir.file("s.pdf")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string info = Shell("pdfinfo '" + dir.file("s.pdf") + "' 2>&1");
    EXPECT_NE(info.find("Page size:       144 x 72 pts"), std::string::npos) << info;
    run = RunCals({"convert", dir.file("s.pdf"), dir.file("back.pbm")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(SamePels(ReadPbm(dir.file("back.pbm")), sheet));
}

TEST_F(Publish, JoinAndSplitKeepEverySheetsBytes)
{
    // Three sheets of different sizes, densities and orientations, and a
    // PNG whose rows are coded on the way.
    std::vector<std::vector<uint8_t>> g4(3);
    const std::vector<Bitmap> sheets = {MakeDrawing(203, 151), MakeDrawing(320, 200), MakeDrawing(97, 130)};
    // Each sheet gets its own figid letter, density and orientation, so a page that is swapped
    // with another or loses its own properties can be told by any of them.
    const std::vector<std::string> inputs = {Cals("a.cal", sheets[0], 200, "000,270", "A", &g4[0]),
                                             Cals("b.cal", sheets[1], 300, "270,270", "B", &g4[1]),
                                             Cals("c.cal", sheets[2], 150, "180,090", "C", &g4[2])};
    const Bitmap extra = MakeDrawing(64, 40);
    WritePng(dir.file("d.png"), extra, 1);

    for (const char *name : {"all.tif", "all.pdf"}) {
        SCOPED_TRACE(name);
        const std::string joined = dir.file(name);
        ToolResult run = RunCals({"convert", "--join", joined, inputs[0], inputs[1], inputs[2], dir.file("d.png")});
        ASSERT_EQ(run.status, 0) << run.err;
        if (std::string(name) == "all.tif") {
            // The fourth page was coded by the tool itself, so there are no bytes to expect; it is
            // checked by its pels after the split. The tags 6 and 2 are the CALS angles 270,270
            // and 180,090 of the second and third sheets.
            const std::vector<TiffPage> pages = TiffPages(joined);
            ASSERT_EQ(pages.size(), 4u);
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(pages[i].strip, g4[i]) << "page " << i + 1;
            EXPECT_EQ(pages[1].orientation, 6);
            EXPECT_EQ(pages[2].orientation, 2);
            EXPECT_FLOAT_EQ(pages[2].xres, 150);
        } else {
            int status = -1;
            const std::string check = Shell("qpdf --check '" + joined + "' 2>&1", &status);
            EXPECT_EQ(status, 0) << check;
            EXPECT_NE(Shell("pdfinfo '" + joined + "' 2>&1").find("Pages:           4\n"), std::string::npos);
        }

        // One page by number, and every page beside the target.
        run = RunCals({"convert", "-f", "--page", "2", joined, dir.file("second.cal")});
        // Pages count from 1 and the vector from 0: page 2 is g4[1].
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(DataOf(Bytes(dir.file("second.cal"))), g4[1]);
        // A file name as target needs its directory to exist, and this run must fail without
        // making it. The next run names the same directory with -o, and there it is created.
        run = RunCals({"convert", "-f", "--page", "all", joined, dir.file("split/p.cal")});
        ASSERT_NE(run.status, 0) << "no directory split/";
        ASSERT_EQ(RunCals({"convert", "--page", "all", "--to", "cal", "-o", dir.file("split"), joined}).status, 0);
        // Both names start with the same three letters, so the stem is "all" in either round.
        const std::string stem = std::string(name).substr(0, 3);
        // The split names are the document's stem and the page number in four digits. Comparing
        // the complete listing also shows that nothing else was left in the directory.
        EXPECT_EQ(ListDir(dir.file("split")), (std::vector<std::string>{stem + "-0001.cal", stem + "-0002.cal",
                                                                        stem + "-0003.cal", stem + "-0004.cal"}));
        for (int i = 0; i < 3; ++i) {
            const std::vector<uint8_t> cals =
                Bytes(dir.file("split/" + stem + "-000" + std::to_string(i + 1) + ".cal"));
            EXPECT_EQ(DataOf(cals), g4[i]) << "page " << i + 1;
            // Takes the i-th letter of the literal: the figid of each sheet has to survive both
            // the join and the split.
            EXPECT_EQ(RecordOf(cals, 3), std::string("figid: ") + "ABC"[i]);
        }
        EXPECT_EQ(RecordOf(Bytes(dir.file("split/" + stem + "-0002.cal")), 7), "rorient: 270,270");
        // The page that came from the PNG is turned back into a PNG and compared by its pels.
        ASSERT_EQ(RunCals({"convert", "-f", dir.file("split/" + stem + "-0004.cal"), dir.file("back.png")}).status, 0);
        double dpi = 0;
        EXPECT_TRUE(SamePels(ReadPng(dir.file("back.png"), &dpi), extra));
        // With a file name as target and all pages asked for, the pages are written beside it
        // under numbered names, beside-0003.tif for the third.
        ASSERT_EQ(RunCals({"convert", "-f", "--page", "all", joined, dir.file("beside.tif")}).status, 0);
        EXPECT_EQ(TiffPages(dir.file("beside-0003.tif"))[0].strip, g4[2]);
        // The next round needs the directory gone: its first split must be refused again, and its
        // listing must hold its own files alone.
        std::filesystem::remove_all(dir.file("split"));
    }
    // Joined documents join again, every page of each with --page all.
    ToolResult run = RunCals(
        {"convert", "--page", "all", "--join", dir.file("twice.tif"), dir.file("all.pdf"), dir.file("all.tif")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<TiffPage> pages = TiffPages(dir.file("twice.tif"));
    // Four pages from the PDF come first and then four from the TIFF, in the order of the
    // arguments. Index 2 is therefore the third sheet out of the PDF, and index 4 the first sheet
    // out of the TIFF.
    ASSERT_EQ(pages.size(), 8u);
    EXPECT_EQ(pages[4].strip, g4[0]);
    EXPECT_EQ(pages[2].strip, g4[2]);
}

TEST_F(Publish, ScannedPdfsOfPeersKeepTheirGroup4Bytes)
{
    const Bitmap sheet = MakeDrawing(517, 333);
    WriteTiff(dir.file("s.tif"), sheet, {"g4", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 0},
              150);
    // The bytes to expect are taken from the TIFF itself, as that is the file both PDF makers are
    // given.
    const std::vector<uint8_t> g4 = ReadTiffFacts(dir.file("s.tif")).strip0;
    int status = -1;
    Shell("tiff2pdf -o '" + dir.file("t.pdf") + "' '" + dir.file("s.tif") + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    Shell("img2pdf -o '" + dir.file("i.pdf") + "' '" + dir.file("s.tif") + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    // The two programs build their pages differently, and the tool must find the same image in
    // either one.
    for (const char *name : {"t.pdf", "i.pdf"}) {
        SCOPED_TRACE(name);
        ToolResult run = RunCals({"convert", "-f", dir.file(name), dir.file("s.cal")});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<uint8_t> cals = Bytes(dir.file("s.cal"));
        EXPECT_EQ(DataOf(cals), g4);
        EXPECT_EQ(RecordOf(cals, 8), "rpelcnt: 000517,000333");
        // A PDF image has no density of its own, so it has to follow from the size at which the
        // page draws it: 517 pels at 150 dpi take 248.16 points.
        EXPECT_EQ(RecordOf(cals, 9), "rdensty: 0150");
    }
}

TEST_F(Publish, AJbig2PageIsCodedAsGroup4)
{
    // The scanner's page, its cross-reference table left to qpdf to make.
    const Bitmap sheet = MakeDrawing(300, 200); // 216 x 144 pt at 100 dpi
    // JBIG2 can hold its pels in the same coding as Group 4, called MMR, so the fixture wraps
    // Group 4 data instead of needing a JBIG2 encoder.
    const std::string jbig2 = Jbig2Mmr(300, 200, EncodeG4(sheet, dir.file("scratch.tif")));
    // The matrix stretches the unit square in which PDF draws an image to the full page, 216 x 144
    // points.
    const std::string content = "q 216 0 0 144 0 0 cm /Im0 Do Q";
    // The document is put together in strings, whose sizes count the bytes of the binary data as
    // well, zero bytes included. Each /Length is taken from the string it describes, so the data
    // can change without a number here going wrong.
    const std::string text =
        "%PDF-1.5\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
        "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
        "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 216 144] /Resources << /XObject << /Im0 4 0 R >> >> "
        "/Contents 5 0 R >> endobj\n"
        "4 0 obj << /Type /XObject /Subtype /Image /Width 300 /Height 200 /BitsPerComponent 1 /ColorSpace /DeviceGray "
        "/Filter /JBIG2Decode /Length " +
        std::to_string(jbig2.size()) + " >>\nstream\n" + jbig2 + "\nendstream endobj\n5 0 obj << /Length " +
        std::to_string(content.size()) + " >>\nstream\n" + content +
        "\nendstream endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
    WriteFileBytes(dir.file("raw.pdf"), std::vector<unsigned char>(text.begin(), text.end()));
    // qpdf warns when it has to rebuild the cross-reference table and then does not end with
    // status 0, so the test looks for the output file instead of the status.
    Shell("qpdf '" + dir.file("raw.pdf") + "' '" + dir.file("scan.pdf") + "' 2>&1");
    ASSERT_TRUE(std::filesystem::exists(dir.file("scan.pdf")));

    ToolResult run = RunCals({"convert", dir.file("scan.pdf"), dir.file("scan.cal")});
    // Both kinds of build are tested. Without the decoder the page has to be refused with a
    // message naming it and the reason, and the rest of the test has nothing to work on.
    if (!QEL_WITH_JBIG2) {
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("page 1: JBIG2 needs a build with jbig2dec"), std::string::npos) << run.err;
        return;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<uint8_t> cals = Bytes(dir.file("scan.cal"));
    // 300 pels over 216 points, which are 3 inches, give 100 dpi.
    EXPECT_EQ(RecordOf(cals, 9), "rdensty: 0100");
    run = RunCals({"convert", dir.file("scan.cal"), dir.file("scan.pbm")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(SamePels(ReadPbm(dir.file("scan.pbm")), sheet));
}

// A fax page (Group 3 1-D, an end-of-line code before each row) is
// decoded and coded to Group 4.
TEST_F(Publish, AGroup3PageIsCodedAsGroup4)
{
    const Bitmap sheet = MakeDrawing(300, 200);
    WriteTiff(dir.file("fax.tif"), sheet, {"g3", COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 0},
              200);
    // The raw Group 3 data of the fax TIFF is put into the PDF as it is. /K 0 in the decode
    // parameters says one-dimensional coding, and /Columns is needed because PDF assumes 1728
    // without it.
    const std::vector<uint8_t> strip = ReadTiffFacts(dir.file("fax.tif")).strip0;
    const std::string g3(strip.begin(), strip.end());
    const std::string content = "q 216 0 0 144 0 0 cm /Im0 Do Q";
    const std::string text =
        "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
        "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
        "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 216 144] /Resources << /XObject << /Im0 4 0 R >> >> "
        "/Contents 5 0 R >> endobj\n"
        "4 0 obj << /Type /XObject /Subtype /Image /Width 300 /Height 200 /BitsPerComponent 1 /ColorSpace /DeviceGray "
        "/Filter /CCITTFaxDecode /DecodeParms << /K 0 /Columns 300 /EndOfLine true >> /Length " +
        std::to_string(g3.size()) + " >>\nstream\n" + g3 + "\nendstream endobj\n5 0 obj << /Length " +
        std::to_string(content.size()) + " >>\nstream\n" + content +
        "\nendstream endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
    WriteFileBytes(dir.file("raw.pdf"), std::vector<unsigned char>(text.begin(), text.end()));
    Shell("qpdf '" + dir.file("raw.pdf") + "' '" + dir.file("fax.pdf") + "' 2>&1");
    ASSERT_TRUE(std::filesystem::exists(dir.file("fax.pdf")));

    ToolResult run = RunCals({"convert", dir.file("fax.pdf"), dir.file("fax.cal")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<uint8_t> cals = Bytes(dir.file("fax.cal"));
    // The TIFF was written at 200 dpi, but the PDF holds just its strip. The page draws 300 pels
    // over 216 points, so the density is 100.
    EXPECT_EQ(RecordOf(cals, 9), "rdensty: 0100");
    run = RunCals({"convert", dir.file("fax.cal"), dir.file("fax.pbm")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(SamePels(ReadPbm(dir.file("fax.pbm")), sheet));
}

// Redlines and stamps over a scanned drawing are part of what it shows: a
// page with visible annotations is refused unless they are dropped, with a
// warning; links and annotations that are hidden or not for viewing show
// nothing and are no obstacle.
TEST_F(Publish, VisibleAnnotationsAreRefusedOrDroppedWithAWarning)
{
    const Bitmap sheet = MakeDrawing(64, 40);
    // A row of 64 pels fills 8 bytes exactly, so the bitmap can be used as PDF samples without
    // dealing with pad bits.
    std::string samples(sheet.bits.begin(), sheet.bits.end());
    // In the bitmap a 1 is black, while in DeviceGray a 1 is white, so the bits are inverted.
    for (char &c : samples)
        c = char(~c);
    // Makes a one-page PDF of the sheet with the given annotations and returns its path. The page
    // measures 64 x 40 points, one for each pel. raw.pdf is overwritten by each call, and only
    // qpdf's repaired copy is kept.
    auto page = [&](const std::string &name, const std::string &annots) {
        const std::string content = "q 64 0 0 40 0 0 cm /Im0 Do Q";
        const std::string text =
            "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
            "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
            "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 64 40] /Resources << /XObject << /Im0 4 0 R >> >> "
            "/Contents 5 0 R /Annots [" +
            annots +
            "] >> endobj\n"
            "4 0 obj << /Type /XObject /Subtype /Image /Width 64 /Height 40 /BitsPerComponent 1 /ColorSpace "
            "/DeviceGray /Length " +
            std::to_string(samples.size()) + " >>\nstream\n" + samples + "\nendstream endobj\n5 0 obj << /Length " +
            std::to_string(content.size()) + " >>\nstream\n" + content +
            "\nendstream endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
        WriteFileBytes(dir.file("raw.pdf"), std::vector<unsigned char>(text.begin(), text.end()));
        Shell("qpdf '" + dir.file("raw.pdf") + "' '" + dir.file(name) + "' 2>&1");
        return dir.file(name);
    };
    const std::string square = "<< /Type /Annot /Subtype /Square /Rect [1 1 30 20] /C [1 0 0] >>";
    const std::string stamp = "<< /Type /Annot /Subtype /Stamp /Rect [30 1 60 20] /Name /Approved >>";
    // Three annotations of two kinds, with the square on both sides of the stamp: the message has
    // to count all three but name each kind once.
    const std::string redlined = page("redlined.pdf", square + " " + stamp + " " + square);
    // Four that must not count: a link, a stamp with flag 2 (hidden), a square with flag 32 (no
    // view), and a popup.
    const std::string quiet =
        page("quiet.pdf", "<< /Subtype /Link /Rect [0 0 10 10] >> << /Subtype /Stamp /F 2 /Rect [0 0 9 9] >> "
                          "<< /Subtype /Square /F 32 /Rect [0 0 9 9] >> << /Subtype /Popup /Rect [0 0 9 9] >>");

    ToolResult run = RunCals({"convert", redlined, dir.file("r.cal")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("page 1 is not a single bilevel image: it has 3 annotations (Square, Stamp); "
                           "--drop-annotations converts the image alone"),
              std::string::npos)
        << run.err;
    // A refused page leaves no output file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("r.cal")));

    // The same page is taken with the option, but the warning still has to say what was left out,
    // and the status is 0.
    run = RunCals({"convert", "--drop-annotations", redlined, dir.file("r.pbm")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("page 1: its 3 annotations (Square, Stamp) left out: the image alone is converted"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(SamePels(ReadPbm(dir.file("r.pbm")), sheet));

    run = RunCals({"convert", quiet, dir.file("q.pbm")});
    ASSERT_EQ(run.status, 0) << run.err;
    // Annotations that show nothing are not worth a warning either, so the word must not appear at
    // all.
    EXPECT_EQ(run.err.find("annotation"), std::string::npos) << run.err;
    EXPECT_TRUE(SamePels(ReadPbm(dir.file("q.pbm")), sheet));
}

// --threshold works for PDF as for TIFF: a grey scan is read at it, and
// without it only a grey page of black and white is taken.
TEST_F(Publish, ThresholdMakesGreyPdfPagesBilevel)
{
    const Bitmap sheet = MakeDrawing(64, 40);
    // Writes the sheet as 8-bit samples with the two given greys in place of black and white, and
    // returns the path of the finished PDF.
    auto page = [&](const std::string &name, uint8_t black, uint8_t white) {
        std::string samples;
        // Reads the bitmap's bits directly, 8 bytes to a row and the leftmost pel in the highest
        // bit: x = 10 is byte 1, shifted right by 5.
        for (uint32_t y = 0; y < 40; ++y)
            for (uint32_t x = 0; x < 64; ++x)
                samples += char((sheet.bits[y * 8 + x / 8] >> (7 - x % 8)) & 1 ? black : white);
        const std::string content = "q 64 0 0 40 0 0 cm /Im0 Do Q";
        const std::string text =
            "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
            "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
            "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 64 40] /Resources << /XObject << /Im0 4 0 R >> >> "
            "/Contents 5 0 R >> endobj\n"
            "4 0 obj << /Type /XObject /Subtype /Image /Width 64 /Height 40 /BitsPerComponent 8 /ColorSpace "
            "/DeviceGray /Length " +
            std::to_string(samples.size()) + " >>\nstream\n" + samples + "\nendstream endobj\n5 0 obj << /Length " +
            std::to_string(content.size()) + " >>\nstream\n" + content +
            "\nendstream endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
        WriteFileBytes(dir.file("raw.pdf"), std::vector<unsigned char>(text.begin(), text.end()));
        Shell("qpdf '" + dir.file("raw.pdf") + "' '" + dir.file(name) + "' 2>&1");
        return dir.file(name);
    };
    // The same drawing twice: once in the greys 30 and 220, as a scanner would give it, and once
    // in pure black and white.
    const std::string scan = page("scan.pdf", 30, 220), clean = page("clean.pdf", 0, 255);
    ToolResult run = RunCals({"convert", scan, dir.file("s.pbm")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("8 bits per sample and grey 30 at row 1; give a threshold to make it bilevel"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("s.pbm")));
    // At 128 the grey 30 falls to black and 220 to white, so the drawing comes back exactly.
    run = RunCals({"convert", "--threshold", "128", scan, dir.file("s.pbm")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(SamePels(ReadPbm(dir.file("s.pbm")), sheet));
    // Samples of nothing but 0 and 255 leave nothing to decide, so no threshold is needed although
    // there are 8 bits to a sample.
    run = RunCals({"convert", clean, dir.file("c.pbm")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(SamePels(ReadPbm(dir.file("c.pbm")), sheet));
}

TEST_F(Publish, RefusalsSayWhatIsWrong)
{
    const Bitmap sheet = MakeDrawing(120, 80);
    const std::string cals = Cals("a.cal", sheet, 200);
    ASSERT_EQ(RunCals({"convert", cals, dir.file("a.pdf")}).status, 0);
    // A colour photograph as page 3.
    Shell("gm convert -size 40x30 gradient:red-blue '" + dir.file("photo.png") + "' 2>&1");
    int status = -1;
    Shell("img2pdf -o '" + dir.file("photo.pdf") + "' '" + dir.file("photo.png") + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    // The good page twice and then the photograph, so that the page to be refused is the last of
    // three.
    Shell("qpdf --empty --pages '" + dir.file("a.pdf") + "' '" + dir.file("a.pdf") + "' '" + dir.file("photo.pdf") +
              "' -- '" + dir.file("three.pdf") + "' 2>&1",
          &status);
    ASSERT_EQ(status, 0);

    // The arguments after "convert", the exit status, and a part of the message. Status 1 stands
    // for input that could not be converted, 2 for a command line that makes no sense.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *says;
    };
    const std::string three = dir.file("three.pdf");
    // The cases run in order in one directory, and the checks after the loop look at what they
    // left: the second writes x-0001.cal and x-0002.cal before it meets the bad page, and the
    // third makes j.pdf. That join still ends with status 1, though its document of one CALS sheet
    // and two good PDF pages is kept.
    for (const Case &c : std::vector<Case>{
             {{"--page", "3", three, dir.file("x.cal")}, 1, "page 3 is not a single bilevel image"},
             {{"--page", "all", three, dir.file("x.cal")}, 1, "three.pdf page 3: is not a single bilevel image"},
             {{"--join", dir.file("j.pdf"), "--page", "all", cals, three},
              1,
              "three.pdf page 3: is not a single bilevel image"},
             {{"--page", "5", three, dir.file("x.cal")}, 1, "has 3 pages; --page 5 does not exist"},
             {{"--page", "2", cals, dir.file("x.tif")}, 1, "holds one page; --page 2 does not exist"},
             {{"--page", "first", cals, dir.file("x.tif")}, 2, "--page takes a page number from 1, or all"},
             {{"--join", dir.file("j.png"), cals}, 2, "--join makes a multi-page TIFF or PDF, not PNG"},
             {{"--join", dir.file("j.pdf")}, 2, "--join needs the INPUT files"},
             {{"--fit", "100", cals, dir.file("x.tif")}, 2, "--fit writes PNG previews, not TIFF"},
             {{"--fit", "0", cals, dir.file("x.png")}, 2, "--fit"},
         }) {
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.says);
        const ToolResult run = RunCals(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    // The join left the bad page out and made the document of the others.
    EXPECT_NE(Shell("pdfinfo '" + dir.file("j.pdf") + "' 2>&1").find("Pages:           3\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.file("x-0003.cal")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("x-0002.cal"))) << "the pages before a bad one are written";
}

TEST_F(Publish, PreviewsFitTheirSizeAndKeepTheSheetsTone)
{
    // Hatching a quarter black, so that the mean tone says something.
    Bitmap sheet = MakeDrawing(1003, 601);
    // Sets each second column in a block of 700 x 400 pels: 140000 of the sheet's 602803, or 23
    // percent, on top of what the drawing has.
    for (uint32_t y = 100; y < 500; ++y)
        for (uint32_t x = 200; x < 900; x += 2)
            sheet.set(x, y);
    std::size_t white = 0;
    for (uint32_t y = 0; y < sheet.length; ++y)
        for (uint32_t x = 0; x < sheet.width; ++x)
            white += !sheet.pel(x, y);
    // The mean grey of the sheet if white is 255 and black 0, taken from the full-size pels.
    const double tone = 255.0 * static_cast<double>(white) / (double(sheet.width) * sheet.length);

    struct Case {
        const char *rorient;
        uint32_t pixels, width, length;
    };
    // The long side of 1003 becomes 100 and 601 becomes 59.92, rounded to 60. The turned sheet
    // swaps the two, as the size is that of the upright image. Asked for 2000, the sheet keeps its
    // own size.
    for (const Case &c : {Case{"000,270", 100, 100, 60}, {"270,270", 100, 60, 100}, {"180,090", 2000, 1003, 601}}) {
        SCOPED_TRACE(std::string(c.rorient) + " at " + std::to_string(c.pixels));
        const std::string cals = Cals("big.cal", sheet, 200, c.rorient);
        ToolResult run = RunCals({"convert", "-f", "--fit", std::to_string(c.pixels), cals, dir.file("p.png")});
        ASSERT_EQ(run.status, 0) << run.err;
        const Grey grey = ReadGrey(dir.file("p.png"));
        EXPECT_EQ(grey.width, c.width);
        EXPECT_EQ(grey.length, c.length);
        // An average over equal areas keeps the mean, whatever the size and orientation; two
        // levels are allowed for rounding.
        EXPECT_NEAR(grey.Mean(), tone, 2.0);
        // ReadGrey converts whatever it gets to 8-bit grey, so the format in the file itself is
        // looked up with another program.
        EXPECT_NE(Shell("file '" + dir.file("p.png") + "' 2>&1").find("8-bit grayscale"), std::string::npos);
    }
    // Many at once, into a directory; PDF pages too.
    ASSERT_EQ(RunCals({"convert", Cals("a.cal", sheet, 200), dir.file("b.pdf")}).status, 0);
    // a.cal was written by the call above, as an argument of the conversion to b.pdf, so both
    // inputs hold the same sheet and must give previews of the same size and tone.
    ToolResult run = RunCals(
        {"convert", "--fit", "50", "--to", "png", "-o", dir.file("previews"), dir.file("a.cal"), dir.file("b.pdf")});
    ASSERT_EQ(run.status, 0) << run.err;
    // Each output takes the stem of its input, and the directory is made by the run.
    EXPECT_EQ(ListDir(dir.file("previews")), (std::vector<std::string>{"a.png", "b.png"}));
    for (const char *name : {"previews/a.png", "previews/b.png"}) {
        const Grey grey = ReadGrey(dir.file(name));
        EXPECT_EQ(grey.width, 50u);
        // 601 * 50 / 1003 is 29.96, rounded to 30.
        EXPECT_EQ(grey.length, 30u);
        EXPECT_NEAR(grey.Mean(), tone, 2.0) << name;
    }
}

} // namespace
