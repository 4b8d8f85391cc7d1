// PDF in and out: sheets written as pages with their Group 4 data
// untouched, checked by qpdf, poppler and MuPDF; pages read back from our
// own documents, from tiff2pdf and img2pdf, from Flate, raw and JBIG2
// images; pages that are not sheets refused, hostile files failing cleanly.
#include "codecs/pdfreader.h"
#include "codecs/pdfwriter.h"
#include "raster/raster.h"
#include "rasterfiles.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <tiffio.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell.h"
#include "tempdir.h"
#include "jbig2fixture.h"
#include "orientation.h"
#include "codedbitmap.h"

namespace {

using namespace raster;

// Lines, a circle, noise, and a block in the top left corner with a tail
// to the right, so that every turn and mirror of it differs.
Bitmap Drawing(uint32_t width, uint32_t length)
{
    Bitmap b(width, length);
    // The seed depends on the size alone, so two drawings of one size are equal and a test can
    // make its reference again. The noise is drawn only where no earlier condition holds, so a
    // change to any of them shifts all the noise after it.
    std::mt19937 random(width * 31u + length);
    const double cx = width / 2.0, cy = length / 2.0, r = std::min(width, length) / 3.0;
    for (uint32_t y = 0; y < length; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            // The block is 40 x 25 pels and its tail 6 rows deep, running to half the width. Since
            // it is neither symmetric nor centred, a wrong turn or mirror cannot look right by
            // chance.
            const bool corner = (x < 40 && y < 25) || (y < 6 && x < width / 2);
            if (corner || x == y % width || y % 23 == 3 || (d > r - 2 && d < r + 2) ||
                (y % 13 == 5 && random() % 3 == 0))
                b.set(x, y);
        }
    return b;
}

// Reads the rows in order into a bitmap of the size the source reports. A failed row is recorded
// with ADD_FAILURE, as ASSERT cannot be used in a function that returns a value, and the rows read
// so far are returned.
Bitmap ReadAll(RowSource &rows)
{
    Bitmap b(rows.info().width, rows.info().length);
    for (uint32_t y = 0; y < b.length; ++y)
        if (!rows.ReadRow(b.bits.data() + y * RowBytes(b.width))) {
            ADD_FAILURE() << "row " << y << ": " << rows.error();
            break;
        }
    return b;
}

// got, rendered at four times the sheet's size, shows the sheet's pels:
// the middle four device pels of each sheet pel agree with it.  (Splash
// places the edges of turned and mirrored images up to a device pel off.)
::testing::AssertionResult SameCentres(const Bitmap &got, const Bitmap &sheet)
{
    if (got.width != sheet.width * 4 || got.length != sheet.length * 4)
        return ::testing::AssertionFailure()
               << got.width << " x " << got.length << " device pels for " << sheet.width << " x " << sheet.length;
    for (uint32_t y = 0; y < got.length; ++y)
        for (uint32_t x = 0; x < got.width; ++x)
            if (x % 4 != 0 && x % 4 != 3 && y % 4 != 0 && y % 4 != 3 && got.pel(x, y) != sheet.pel(x / 4, y / 4))
                return ::testing::AssertionFailure() << "sheet pel (" << x / 4 << ", " << y / 4 << ") differs";
    return ::testing::AssertionSuccess();
}

// Sets pels one by one within the width, so the unused bits at the end of each row stay clear;
// flipping whole bytes, as Samples does, would set them.
Bitmap Inverse(const Bitmap &s)
{
    Bitmap out(s.width, s.length);
    for (uint32_t y = 0; y < s.length; ++y)
        for (uint32_t x = 0; x < s.width; ++x)
            if (!s.pel(x, y))
                out.set(x, y);
    return out;
}

// A netpbm file (P4 bitmap, or P5 grey taken black below 128) as a Bitmap.
Bitmap ReadPnm(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    uint32_t w = 0, h = 0, max = 1;
    in >> magic >> w >> h;
    // Only grey files state a greatest value; in a P4 file the pels follow the height directly,
    // and reading a number there would eat into them.
    if (magic == "P5")
        in >> max;
    // Exactly one byte of white space parts the header from the pels. It is taken with get,
    // because >> would also skip pel bytes that happen to look like white space.
    in.get();
    Bitmap b(w, h);
    if (magic == "P4") {
        // P4 packs pels as a Bitmap does: eight to a byte, the first in the highest bit, 1 for
        // black, each row filled up to a whole byte. So the bytes are read straight into place.
        in.read(reinterpret_cast<char *>(b.bits.data()), static_cast<std::streamsize>(b.bits.size()));
    } else {
        std::vector<unsigned char> grey(std::size_t{w} * h);
        in.read(reinterpret_cast<char *>(grey.data()), static_cast<std::streamsize>(grey.size()));
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                if (grey[std::size_t{y} * w + x] < 128)
                    b.set(x, y);
    }
    // The stream is bad after a missing file, a broken header or too few pels, so this one check
    // covers a renderer that wrote nothing as well as one that wrote too little.
    EXPECT_TRUE(in) << path << " (" << magic << ")";
    return b;
}

// A PNG, through GraphicsMagick's netpbm output.
Bitmap ReadPng(const std::string &path)
{
    // The converted copy is written beside the original with .pgm added to its whole name, so
    // files made from different pages do not overwrite each other.
    Shell("gm convert '" + path + "' '" + path + ".pgm'");
    return ReadPnm(path + ".pgm");
}

// Opens the file for writing, emptying one that is there already. The caller closes the
// descriptor; close-on-exec keeps it from the programs the tests start through the shell.
int Create(const std::string &path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << path;
    return fd;
}

// Writes all the sheets as one document, one page each in the order given. The descriptor is
// closed here whether or not the writing succeeded.
bool Write(const std::string &path, const std::vector<PdfSheet> &sheets, std::string *error)
{
    const int fd = Create(path);
    const bool ok = WritePdf(fd, sheets, error);
    close(fd);
    return ok;
}

// The descriptor is closed as soon as Open returns, while the tests read pages much later. A
// reader that went on using the caller's descriptor would fail in every test that comes through
// here.
std::unique_ptr<PdfReader> OpenPdf(const std::string &path, std::string *error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    auto reader = PdfReader::Open(fd, error);
    close(fd);
    return reader;
}

std::vector<uint8_t> FileBytes(const std::string &path)
{
    std::vector<unsigned char> b = ReadFileBytes(path);
    return {b.begin(), b.end()};
}

// One density serves both directions, and the Group 4 data are made from the bitmap at once. The
// members left empty are filled in by the tests that need them, such as words, or supply in place
// of g4.
PdfSheet Sheet(const Bitmap &b, double dpi, Orientation orientation, TextRecords records = {})
{
    return PdfSheet{SheetMeta{b.width, b.length, dpi, dpi, orientation, std::move(records)}, EncodeG4(b), {}, {}, {}};
}

// A one-page PDF made here through qpdf: content drawing what images
// gives, each image a dictionary (qpdf syntax) and its data as coded.
struct TestImage {
    // The name starts with a slash and has to be the one the page's content gives to Do, as in
    // /Im0. The data are already coded as the dictionary's /Filter says; nothing here encodes
    // them.
    std::string name, dict, data;
};
// Builds the document in memory and returns its bytes. The page has no size but what pageExtras
// gives, so a caller that cares about density passes a /MediaBox to suit its image.
std::vector<uint8_t> MakePdf(const std::string &content, const std::vector<TestImage> &images,
                             const std::string &pageExtras = "/MediaBox [0 0 200 100]")
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    for (const TestImage &image : images) {
        QPDFObjectHandle dict = QPDFObjectHandle::parse(image.dict);
        QPDFObjectHandle stream = pdf.newStream();
        // qpdf takes the filter and its parameters along with the data and works out /Length
        // itself. For a key the dictionary lacks, getKey gives a null, which leaves that key out
        // of the stream.
        stream.replaceStreamData(image.data, dict.getKey("/Filter"), dict.getKey("/DecodeParms"));
        for (const std::string &key : dict.getKeys())
            if (key != "/Filter" && key != "/DecodeParms")
                stream.getDict().replaceKey(key, dict.getKey(key));
        xobjects.replaceKey(image.name, stream);
    }
    QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page " + pageExtras + " >>");
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", pdf.newStream(content));
    pdf.addPage(pdf.makeIndirectObject(page), false);
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    // With these two settings the streams are written as they were given. By default qpdf would
    // compress the raw ones with Flate, and the tests that expect uncompressed images or damaged
    // data would meet something else.
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setCompressStreams(false);
    writer.write();
    std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    return {buffer->getBuffer(), buffer->getBuffer() + buffer->getSize()};
}

std::string Str(const std::vector<uint8_t> &v)
{
    return std::string(v.begin(), v.end());
}

// Our rows as DeviceGray samples (0 = black).
std::string Samples(const Bitmap &b)
{
    std::string s = Str(b.bits);
    // A Bitmap has 1 for black and DeviceGray has 0, so each byte is complemented: 0xC0, two black
    // pels and six white, becomes 0x3F. The unused bits at a row's end are flipped too; they lie
    // outside the image.
    for (char &c : s)
        c = char(~c);
    return s;
}

// The keys every image needs, with extras added in qpdf syntax. Bits per component, colour space,
// filter and parameters are left to the caller, since they are what the tests vary.
std::string ImageDict(uint32_t w, uint32_t h, const std::string &extras)
{
    return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) + " " +
           extras + " >>";
}

// Group 3 data of b as libtiff's codec writes it: options as TIFF's
// Group3Options, mode its fax mode (end-of-line codes, alignment, RTC); the
// strip's bytes, first bit most significant.  300 dpi makes a 2-D coder
// run four rows to each 1-D row (K 4).
std::string EncodeG3(const Bitmap &b, uint32_t options, int mode, const std::string &scratch)
{
    TIFF *t = TIFFOpen(scratch.c_str(), "w");
    EXPECT_NE(t, nullptr) << scratch;
    if (t == nullptr)
        return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, b.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, b.length);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    // The compression has to be set before the Group 3 options and the fax mode further down:
    // those tags belong to the codec, and libtiff knows them only once the codec is chosen.
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    // White is 0 here, as in a Bitmap, so the rows go to the coder without being inverted.
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    // One strip holds the whole image, so reading strip 0 below gives all of the coded data in one
    // piece.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, b.length);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, options);
    TIFFSetField(t, TIFFTAG_FAXMODE, mode);
    std::vector<uint8_t> row(RowBytes(b.width));
    for (uint32_t y = 0; y < b.length; ++y) {
        // libtiff takes the row through a pointer that is not const, so it is handed a copy and
        // the bitmap stays as it is.
        std::memcpy(row.data(), b.row(y), row.size());
        EXPECT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
    }
    // Closing writes out the strip and the directory. The file is then opened again to fetch the
    // strip as raw bytes, without decoding them.
    TIFFClose(t);
    t = TIFFOpen(scratch.c_str(), "r");
    EXPECT_NE(t, nullptr) << scratch;
    if (t == nullptr)
        return {};
    std::string strip(static_cast<std::size_t>(TIFFRawStripSize(t, 0)), '\0');
    EXPECT_EQ(TIFFReadRawStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size())),
              static_cast<tmsize_t>(strip.size()));
    TIFFClose(t);
    return strip;
}

// ---- writing --------------------------------------------------------------

TEST(PdfWrite, StructureBytesAndPageSize)
{
    TempDir dir;
    // The first sheet is letter size at 300 dpi. The second has a width that is not a multiple of
    // 8 and comes out at a size in points that is not whole.
    const Bitmap a = Drawing(2550, 3300), b = Drawing(611, 397);
    std::vector<PdfSheet> sheets = {Sheet(a, 300, Orientation::TopLeft), Sheet(b, 200, Orientation::RightTop)};
    std::string error;
    ASSERT_TRUE(Write(dir.file("out.pdf"), sheets, &error)) << error;
    ASSERT_TRUE(Write(dir.file("again.pdf"), sheets, &error)) << error;
    // Both files come from the same sheets, so nothing that varies from run to run, such as the
    // time or a random identifier, may get into the document.
    EXPECT_EQ(ReadFileBytes(dir.file("out.pdf")), ReadFileBytes(dir.file("again.pdf"))) << "not reproducible";

    int status = -1;
    const std::string check = Shell("qpdf --check '" + dir.file("out.pdf") + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << check;
    EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;
    EXPECT_EQ(Shell("qpdf --show-npages '" + dir.file("out.pdf") + "'"), "2\n");

    // Page sizes at the sheets' densities, the second turned by /Rotate.
    const std::string info = Shell("pdfinfo -f 1 -l 2 '" + dir.file("out.pdf") + "'");
    // A side in points is pels / dpi * 72: 2550 / 300 * 72 = 612 and 3300 / 300 * 72 = 792. For
    // the second sheet 611 / 200 * 72 = 219.96 and 397 / 200 * 72 = 142.92. That is the size
    // before the turn, so width and height are not exchanged.
    EXPECT_NE(info.find("Page    1 size:  612 x 792 pts"), std::string::npos) << info;
    EXPECT_NE(info.find("Page    2 size:  219.96 x 142.92 pts"), std::string::npos) << info;
    EXPECT_NE(info.find("Page    2 rot:   90"), std::string::npos) << info;

    // The embedded data are the sheets' Group 4 bytes.
    const std::string list = Shell("pdfimages -list '" + dir.file("out.pdf") + "'");
    EXPECT_NE(list.find("ccitt"), std::string::npos) << list;
    // With -ccitt pdfimages writes the coded data without decoding them, and beside each image a
    // file of the parameters needed to decode it. The images are numbered from 000 in page order.
    Shell("cd '" + dir.path() + "' && pdfimages -ccitt out.pdf img");
    EXPECT_EQ(FileBytes(dir.file("img-000.ccitt")), sheets[0].g4);
    EXPECT_EQ(FileBytes(dir.file("img-001.ccitt")), sheets[1].g4);
    const auto params = ReadFileBytes(dir.file("img-001.params"));
    // Group 4, 611 columns, black coded as 0 (BlackIs1 false).
    EXPECT_EQ(std::string(params.begin(), params.end()), "-4 -P -X 611 -B -M\n");
}

TEST(PdfWrite, RefusesSheetsThatCannotBePages)
{
    const Bitmap b = Drawing(64, 32);
    // Each case spoils one thing in a sheet that is otherwise good: a density of 0, an orientation
    // past 8, a width of 0, or data left out.
    const struct {
        PdfSheet sheet;
        const char *message;
    } cases[] = {
        {PdfSheet{SheetMeta{64, 32, 0, 200, Orientation::TopLeft, {}}, EncodeG4(b), {}, {}, {}},
         "sheet 1: density missing"},
        {PdfSheet{SheetMeta{64, 32, 200, 200, static_cast<Orientation>(9), {}}, EncodeG4(b), {}, {}, {}},
         "sheet 1: orientation 9 is not 1 to 8"},
        {PdfSheet{SheetMeta{0, 32, 200, 200, Orientation::TopLeft, {}}, EncodeG4(b), {}, {}, {}}, "sheet 1: no pels"},
        {PdfSheet{SheetMeta{64, 32, 200, 200, Orientation::TopLeft, {}}, {}, {}, {}, {}}, "sheet 1: no Group 4 data"},
    };
    for (const auto &c : cases) {
        // A new writer for each case: the number in the message is the sheet's place in the
        // document, and here it is always the first.
        PdfWriter writer;
        PdfSheet sheet = c.sheet;
        std::string error;
        EXPECT_FALSE(writer.AddSheet(std::move(sheet), &error));
        EXPECT_EQ(error, c.message);
    }
    // A writer that was given no sheet refuses at Write, the first point at which it can know that
    // there are none.
    PdfWriter empty;
    std::string error;
    EXPECT_FALSE(empty.Write(1, &error));
    EXPECT_EQ(error, "no sheets to write");
}

// Sheets whose data are supplied as the document is written: each is
// asked for once, in page order, and its page holds its bytes as they were
// given, beside a sheet given whole.  A supplier that fails fails the
// document with its own words.
TEST(PdfWrite, SuppliedDataAreAskedForOnceEachInPageOrder)
{
    TempDir dir;
    const std::vector<PdfSheet> sheets = {Sheet(Drawing(300, 200), 100, Orientation::TopLeft),
                                          Sheet(Drawing(120, 80), 200, Orientation::RightTop),
                                          Sheet(Drawing(64, 40), 72, Orientation::TopLeft)};
    std::vector<int> asked;
    PdfWriter writer;
    std::string error;
    for (int i = 0; i < 3; ++i) {
        PdfSheet sheet = sheets[i];
        if (i != 1) { // the second given whole
            sheet.g4.clear();
            // The supplier refers to sheets, which outlives the writer, but holds i by value: the
            // loop's variable is gone by the time Write calls it.
            sheet.supply = [&asked, &sheets, i](const PdfG4Put &put, std::string *) {
                asked.push_back(i);
                // The data come in two pieces, the first of 10 bytes, so the page is right only if
                // the pieces are joined in order and the length covers both.
                put(sheets[i].g4.data(), 10);
                put(sheets[i].g4.data() + 10, sheets[i].g4.size() - 10);
                return true;
            };
        }
        ASSERT_TRUE(writer.AddSheet(std::move(sheet), &error)) << error;
    }
    // Adding a sheet must not ask for its data; they are due only when the document is written.
    EXPECT_TRUE(asked.empty());
    const int fd = Create(dir.file("s.pdf"));
    ASSERT_TRUE(writer.Write(fd, &error)) << error;
    close(fd);
    // Indices 0 and 2 alone: the sheet given whole has no supplier, and neither of the others is
    // asked twice, say once to measure the data and once to copy them.
    EXPECT_EQ(asked, (std::vector<int>{0, 2}));
    auto reader = OpenPdf(dir.file("s.pdf"), &error);
    ASSERT_NE(reader, nullptr) << error;
    ASSERT_EQ(reader->pages(), 3);
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> g4;
        ASSERT_TRUE(reader->ReadG4(i + 1, &g4, &error)) << error;
        EXPECT_EQ(g4, sheets[i].g4) << "page " << i + 1;
    }
    int status = 0;
    Shell("qpdf --check " + Quoted(dir.file("s.pdf")), &status);
    EXPECT_EQ(status, 0);

    PdfWriter failing;
    PdfSheet sheet = sheets[0];
    sheet.g4.clear();
    sheet.supply = [](const PdfG4Put &, std::string *why) {
        *why = "a.cal: changed meanwhile";
        return false;
    };
    // Adding still succeeds, as the supplier has not been called yet. Its failure comes out of
    // Write, with the text it put into its error argument and nothing added.
    ASSERT_TRUE(failing.AddSheet(std::move(sheet), &error)) << error;
    const int other = Create(dir.file("f.pdf"));
    EXPECT_FALSE(failing.Write(other, &error));
    close(other);
    EXPECT_EQ(error, "a.cal: changed meanwhile");
}

// Every orientation, rendered by poppler and MuPDF at the sheet's density,
// is the decoded sheet turned and mirrored as the orientation says; and
// reading the page back gives the orientation, density and bytes again.
TEST(PdfWrite, EveryOrientationRendersAsTheSheet)
{
    TempDir dir;
    const Bitmap sheet = Drawing(403, 251); // 201.5 x 125.5 pt at 144 dpi
    std::vector<PdfSheet> sheets;
    // Page o has orientation o, so one number below names the page, its orientation and the files
    // rendered from it.
    for (int o = 1; o <= 8; ++o)
        sheets.push_back(Sheet(sheet, 144, Tiff(o)));
    std::string error;
    ASSERT_TRUE(Write(dir.file("o.pdf"), sheets, &error)) << error;
    // What we compare with: the Group 4 data decoded by libtiff.
    std::string decodeError;
    // The decoder draws its input through the callback, which copies at most what is left, moves
    // pos on and returns the count. Once the data are used up it returns 0, the end of the input.
    std::size_t pos = 0;
    auto decoder = OpenG4Decoder(
        Info{403, 251, 144},
        [&](void *buffer, std::size_t n) -> int64_t {
            n = std::min(n, sheets[0].g4.size() - pos);
            std::memcpy(buffer, sheets[0].g4.data() + pos, n);
            pos += n;
            return static_cast<int64_t>(n);
        },
        &decodeError);
    ASSERT_NE(decoder, nullptr) << decodeError;
    const Bitmap decoded = ReadAll(*decoder);
    ASSERT_EQ(decoded, sheet);

    // poppler's Splash smooths images drawn at less than four times their
    // size, so pdftoppm renders at four times the density; its Cairo
    // output renders at the density itself.
    int status = -1;
    // 576 is four times 144, the scale SameCentres expects. The other two renderers run at 144,
    // where one device pel is one sheet pel, with smoothing turned off so that the pels can be
    // compared exactly.
    Shell("pdftoppm -r 576 -mono '" + dir.file("o.pdf") + "' '" + dir.file("p") + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    Shell("pdftocairo -png -gray -antialias none -r 144 '" + dir.file("o.pdf") + "' '" + dir.file("c") + "' 2>&1",
          &status);
    ASSERT_EQ(status, 0);
    Shell("mutool draw -q -A 0 -r 144 -c gray -o '" + dir.file("m-%d.pgm") + "' '" + dir.file("o.pdf") + "' 2>&1",
          &status);
    ASSERT_EQ(status, 0);

    auto reader = OpenPdf(dir.file("o.pdf"), &error);
    ASSERT_NE(reader, nullptr) << error;
    ASSERT_EQ(reader->pages(), 8);
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        // The reference is turned pel by pel from the decoded sheet, apart from the writer's own
        // way of turning, which works through the page's rotation and the image's matrix.
        const Bitmap seen = UprightNaively(decoded, o);
        // poppler numbers its files without leading zeros as long as there are fewer than ten
        // pages; a tenth page would change these names to p-01 and so on.
        EXPECT_TRUE(SameCentres(ReadPnm(dir.file("p-" + std::to_string(o) + ".pbm")), seen)) << "poppler";
        EXPECT_TRUE(SamePels(ReadPng(dir.file("c-" + std::to_string(o) + ".png")), seen)) << "poppler (Cairo)";
        EXPECT_TRUE(SamePels(ReadPnm(dir.file("m-" + std::to_string(o) + ".pgm")), seen)) << "MuPDF";

        PdfPage page;
        ASSERT_TRUE(reader->Probe(o, &page, &error)) << error;
        EXPECT_EQ(page.meta.orientation, Tiff(o));
        EXPECT_EQ(page.meta.width, 403u);
        EXPECT_EQ(page.meta.length, 251u);
        EXPECT_NEAR(page.meta.dpiX, 144, 1e-6);
        EXPECT_NEAR(page.meta.dpiY, 144, 1e-6);
        EXPECT_TRUE(page.g4Untouched);
        std::vector<uint8_t> g4;
        ASSERT_TRUE(reader->ReadG4(o, &g4, &error)) << error;
        EXPECT_EQ(g4, sheets[0].g4);
    }
    // Rows come as the raster is stored, not as the page is seen: page 3 is shown turned upside
    // down, yet its rows equal the sheet as it was drawn. The orientation in the metadata carries
    // the turn.
    auto rows = reader->OpenRows(3, &error);
    ASSERT_NE(rows, nullptr) << error;
    EXPECT_TRUE(SamePels(ReadAll(*rows), sheet));
}

TEST(PdfWrite, RecordsRoundTrip)
{
    TempDir dir;
    const Bitmap b = Drawing(100, 60);
    // Parentheses delimit strings in PDF, and the accented letter is not ASCII, so both have to be
    // escaped or encoded on the way out and restored on the way in.
    const TextRecords first = {{"srcdocid", "DOC-1 (rev. B)"}, {"figid", "Figure 7"}, {"notes", "café"}};
    const TextRecords second = {{"srcdocid", "DOC-2"}, {"figid", "Figure 8"}};
    std::string error;
    ASSERT_TRUE(Write(dir.file("r.pdf"),
                      {Sheet(b, 200, Orientation::TopLeft, first), Sheet(b, 200, Orientation::TopLeft, second),
                       Sheet(b, 200, Orientation::TopLeft)},
                      &error))
        << error;
    const std::string info = Shell("pdfinfo '" + dir.file("r.pdf") + "'");
    // The document's own information comes from the first sheet: its figid appears as the title
    // and its srcdocid as the subject. The second sheet's records are found on its page alone.
    EXPECT_NE(info.find("Title:           Figure 7\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Subject:         DOC-1 (rev. B)\n"), std::string::npos) << info;

    // Records are compared as a set of pairs, since the order in which they come back is not part
    // of what is tested. It sorts a copy and leaves its argument alone.
    auto sorted = [](TextRecords r) {
        std::sort(r.begin(), r.end());
        return r;
    };
    auto reader = OpenPdf(dir.file("r.pdf"), &error);
    ASSERT_NE(reader, nullptr) << error;
    EXPECT_EQ(sorted(reader->Records(1)), sorted(first));
    EXPECT_EQ(sorted(reader->Records(2)), sorted(second));
    EXPECT_EQ(sorted(reader->Records(3)), sorted(first)) << "a page without its own takes the document's";
    // A probed page carries the same records in its metadata.
    PdfPage page;
    ASSERT_TRUE(reader->Probe(2, &page, &error)) << error;
    EXPECT_EQ(sorted(page.meta.records), sorted(second));

    // A document from elsewhere: title and subject stand for the records.
    Shell("qpdf --empty --pages '" + dir.file("r.pdf") + "' 1 -- '" + dir.file("other.pdf") + "'");
    // Starting from --empty, qpdf copies the page but not the information of the document it came
    // from, so the records found here must have been stored with the page.
    auto other = OpenPdf(dir.file("other.pdf"), &error);
    ASSERT_NE(other, nullptr) << error;
    EXPECT_EQ(sorted(other->Records(1)), sorted(first)) << "page records travel with the page";
}

// Words laid over a sheet stand where their boxes are on the sheet as it
// is seen, across and upwards, whatever the orientation turns or mirrors:
// pdftotext gives their boxes on the page as shown (1 pel is 1 point here).
TEST(PdfWrite, WordsStandWhereTheSheetShowsThem)
{
    TempDir dir;
    const Bitmap sheet = Drawing(403, 251);
    std::vector<PdfSheet> sheets;
    for (int o = 1; o <= 8; ++o) {
        sheets.push_back(Sheet(sheet, 72, Tiff(o)));
        // A box is left, top, right, bottom in pels of the sheet as seen, and the last value says
        // whether the word reads upwards. Four of the orientations exchange width and height; the
        // boxes fit both 403 x 251 and 251 x 403, so the same words serve all eight.
        sheets.back().words = {{"Hello", 20, 30, 120, 50, false}, {"caf\xc3\xa9", 150, 20, 170, 200, true}};
    }
    std::string error;
    ASSERT_TRUE(Write(dir.file("w.pdf"), sheets, &error)) << error;
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        const std::string page = std::to_string(o);
        const std::string boxes =
            Shell("pdftotext -bbox -f " + page + " -l " + page + " '" + dir.file("w.pdf") + "' -");
        double box[2][4] = {};
        const char *words[2] = {">Hello<", ">caf\xc3\xa9<"};
        for (int i = 0; i < 2; ++i) {
            const std::size_t at = boxes.find(words[i]);
            ASSERT_NE(at, std::string::npos) << boxes;
            // pdftotext puts the box into the tag before the word, so the search goes back from
            // the word to the nearest <word. The four values are read into left, top, right and
            // bottom.
            const std::size_t tag = boxes.rfind("<word", at);
            ASSERT_EQ(std::sscanf(boxes.c_str() + tag, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"",
                                  &box[i][0], &box[i][1], &box[i][2], &box[i][3]),
                      4);
        }
        // Across: from x 20 to 120, the baseline at y 50, 20 points high
        // (poppler adds its usual descent of 0.35 em below the baseline).
        EXPECT_NEAR(box[0][0], 20, 0.5);
        EXPECT_NEAR(box[0][2], 120, 0.5);
        // The bottom is the baseline plus the descent: 50 + 0.35 * 20 = 57. For the word that
        // reads upwards the descent goes to the right, and 170 + 0.35 * 20 = 177 is checked in the
        // same way below.
        EXPECT_NEAR(box[0][3], 57, 0.5);
        EXPECT_NEAR(box[0][1], 31, 1);
        // Upwards: from y 200 up to 20, the baseline at x 170.
        EXPECT_NEAR(box[1][1], 20, 0.5);
        EXPECT_NEAR(box[1][3], 200, 0.5);
        EXPECT_NEAR(box[1][2], 177, 0.5);
        EXPECT_NEAR(box[1][0], 151, 1);
    }
}

// More characters than one font's 255 codes: each word keeps all of its
// characters, over the fonts they fall in, and text extraction gives them
// back as they were.
TEST(PdfWrite, WordsOfManyCharactersSpanFonts)
{
    TempDir dir;
    PdfSheet sheet = Sheet(Drawing(600, 400), 72, Orientation::TopLeft);
    std::string all;
    for (int row = 0; row < 10; ++row) {
        std::string word;
        for (int i = 0; i < 30; ++i) {
            // U+4E00 onwards, three bytes of UTF-8 each: 300 characters.
            const unsigned c = 0x4e00 + row * 30 + i;
            word += char(0xe0 | (c >> 12));
            word += char(0x80 | ((c >> 6) & 0x3f));
            word += char(0x80 | (c & 0x3f));
        }
        // The boxes are 20 pels high and stand 30 apart, so the words lie on separate lines, the
        // last ending at 300. That leaves room for the plain word at 340 and lets the text come
        // back a word to a line.
        sheet.words.push_back({word, 10, 10.0 + row * 30, 590, 30.0 + row * 30, false});
        all += word + "\n";
    }
    sheet.words.push_back({"plain", 10, 340, 100, 360, false});
    std::string error;
    ASSERT_TRUE(Write(dir.file("cjk.pdf"), {sheet}, &error)) << error;
    int status = -1;
    const std::string check = Shell("qpdf --check '" + dir.file("cjk.pdf") + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << check;
    const std::string fonts = Shell("pdffonts '" + dir.file("cjk.pdf") + "'");
    EXPECT_NE(fonts.find("Type 3"), std::string::npos) << fonts;
    std::string cp;
    for (const char *jar :
         {"preflight", "pdfbox2", "fontbox2", "xmpbox", "commons-logging", "javax.activation", "jaxb-api"})
        cp += std::string(cp.empty() ? "" : ":") + "/usr/share/java/" + jar + ".jar";
    const std::string verdict =
        Shell("java -cp " + cp + " org.apache.pdfbox.preflight.Validator_A1b '" + dir.file("cjk.pdf") + "' 2>&1");
    EXPECT_NE(verdict.find("is a valid PDF/A-1b file"), std::string::npos) << verdict;
    std::string text = Shell("pdftotext -layout '" + dir.file("cjk.pdf") + "' -");
    // Spaces and form feeds are pdftotext's layout, as none of the words holds one. After an erase
    // the next character has moved to the same place, so at is not advanced.
    for (std::size_t at = 0; (at = text.find_first_of(" \f", at)) != std::string::npos;)
        text.erase(at, 1);
    // Runs of empty lines shrink to a single line end, so the comparison depends on the words and
    // their order and not on how the gaps between them were laid out.
    while (text.find("\n\n") != std::string::npos)
        text.replace(text.find("\n\n"), 2, "\n");
    EXPECT_EQ(text, all + "plain\n");
}

// Pages that draw their image alike (one size, the same matrix, no
// words) share one content stream and one image dictionary, while each
// shows its own image: a turn by /Rotate alone shares, a mirror, another
// size or a text layer does not.  Every page renders as its sheet (poppler,
// MuPDF) and holds its own Group 4 bytes, supplied or given whole.
TEST(PdfWrite, PagesDrawnAlikeShareTheirContentStream)
{
    TempDir dir;
    // The inverse has the size of a but different pels, so pages that show the two share a content
    // stream because they are drawn alike, not because their images are the same.
    const Bitmap a = Drawing(300, 200), b = Inverse(a), c = Drawing(120, 80);
    const struct {
        const Bitmap *bitmap;
        int orientation;
        bool words;
        bool supplied;
        int content; // pages of one number share one content stream
    } pages[] = {
        {&a, 1, false, false, 1}, {&b, 1, false, true, 1}, {&a, 2, false, true, 2},  {&a, 6, false, false, 1},
        {&c, 1, false, true, 3},  {&a, 1, true, false, 4}, {&b, 1, false, false, 1},
    };
    std::vector<PdfSheet> given;
    given.reserve(std::size(pages)); // the suppliers point into it
    PdfWriter writer;
    std::string error;
    for (const auto &page : pages) {
        given.push_back(Sheet(*page.bitmap, 100, Tiff(page.orientation)));
        PdfSheet sheet = given.back();
        // The words go into the copy handed to the writer. The sheet kept in given has none of
        // them, but its Group 4 bytes remain the reference for the page.
        if (page.words)
            sheet.words = {{"Hello", 20, 30, 120, 50, false}};
        if (page.supplied) {
            // This points at the sheet kept in given, not at the copy whose data are cleared on
            // the next line. It stays valid until Write because the space reserved above keeps the
            // elements from moving.
            const std::vector<uint8_t> *g4 = &given.back().g4;
            sheet.g4.clear();
            sheet.supply = [g4](const PdfG4Put &put, std::string *) {
                put(g4->data(), g4->size());
                return true;
            };
        }
        ASSERT_TRUE(writer.AddSheet(std::move(sheet), &error)) << error;
    }
    const int fd = Create(dir.file("alike.pdf"));
    ASSERT_TRUE(writer.Write(fd, &error)) << error;
    close(fd);
    int status = -1;
    const std::string check = Shell("qpdf --check " + Quoted(dir.file("alike.pdf")) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << check;

    QPDF pdf;
    pdf.processFile(dir.file("alike.pdf").c_str());
    std::vector<QPDFObjectHandle> objects = pdf.getAllPages();
    ASSERT_EQ(objects.size(), std::size(pages));
    std::map<int, QPDFObjGen> contents; // by the number a page's sharing is
    std::set<QPDFObjGen> images;
    auto reader = OpenPdf(dir.file("alike.pdf"), &error);
    ASSERT_NE(reader, nullptr) << error;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        // The object number tells whether two pages refer to the same stream; two streams with
        // equal bytes would have different numbers and count as not shared.
        const QPDFObjGen content = objects[i].getKey("/Contents").getObjGen();
        // The first page of a group puts its stream into the map. For later pages of that group
        // emplace changes nothing and returns the first entry, which the page's own stream must
        // equal.
        const auto [first, added] = contents.emplace(pages[i].content, content);
        EXPECT_EQ(first->second, content);
        // Each page is compared with the groups met so far, so any two groups are compared once
        // the later of them appears.
        for (const auto &[number, other] : contents) {
            if (number != pages[i].content) {
                EXPECT_NE(other, content) << "shared with pages drawn otherwise";
            }
        }
        QPDFObjectHandle image = objects[i].getKey("/Resources").getKey("/XObject").getKey("/Im0");
        // insert reports false for an object that is already there. Several pages show the same
        // bitmap, yet each must have an image object of its own.
        EXPECT_TRUE(images.insert(image.getObjGen()).second) << "an image of its own";
        EXPECT_EQ(image.getDict().getKey("/Width").getIntValue(), pages[i].bitmap->width);
        EXPECT_EQ(image.getDict().getKey("/Height").getIntValue(), pages[i].bitmap->length);
        EXPECT_EQ(image.getDict().getKey("/Length").getIntValue(), static_cast<long long>(given[i].g4.size()));
        std::vector<uint8_t> g4;
        ASSERT_TRUE(reader->ReadG4(static_cast<int>(i) + 1, &g4, &error)) << error;
        EXPECT_EQ(g4, given[i].g4);
    }
    EXPECT_EQ(contents.size(), 4u);

    Shell("pdftocairo -png -gray -antialias none -r 100 " + Quoted(dir.file("alike.pdf")) + " " +
              Quoted(dir.file("c")) + " 2>&1",
          &status);
    ASSERT_EQ(status, 0);
    Shell("mutool draw -q -A 0 -r 100 -c gray -o " + Quoted(dir.file("m-%d.pgm")) + " " +
              Quoted(dir.file("alike.pdf")) + " 2>&1",
          &status);
    ASSERT_EQ(status, 0);
    for (std::size_t i = 0; i < std::size(pages); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        // The page with words is compared with its bare sheet like the others, so its text must
        // leave no mark on either rendering. That the text is there at all is checked on page 6 at
        // the end.
        const Bitmap seen = UprightNaively(*pages[i].bitmap, pages[i].orientation);
        const std::string n = std::to_string(i + 1);
        EXPECT_TRUE(SamePels(ReadPng(dir.file("c-" + n + ".png")), seen)) << "poppler (Cairo)";
        EXPECT_TRUE(SamePels(ReadPnm(dir.file("m-" + n + ".pgm")), seen)) << "MuPDF";
    }
    const std::string text = Shell("pdftotext -f 6 -l 6 " + Quoted(dir.file("alike.pdf")) + " -");
    EXPECT_NE(text.find("Hello"), std::string::npos) << text;
}

// ---- reading what others wrote ---------------------------------------------

TEST(PdfRead, Tiff2pdfAndImg2pdfKeepTheGroup4Bytes)
{
    TempDir dir;
    // 517 pels are 64 bytes and 5 bits, so the rows end within a byte, where a mistake about the
    // unused bits would show.
    const Bitmap b = Drawing(517, 333);
    const std::vector<uint8_t> g4 = EncodeG4(b);
    std::string error;
    ASSERT_TRUE(WriteTiffG4(dir.file("s.tif"), Info{517, 333, 150}, g4, &error)) << error;
    int status = -1;
    Shell("tiff2pdf -o '" + dir.file("t.pdf") + "' '" + dir.file("s.tif") + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    Shell("img2pdf -o '" + dir.file("i.pdf") + "' '" + dir.file("s.tif") + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    for (const char *name : {"t.pdf", "i.pdf"}) {
        SCOPED_TRACE(name);
        auto reader = OpenPdf(dir.file(name), &error);
        ASSERT_NE(reader, nullptr) << error;
        PdfPage page;
        ASSERT_TRUE(reader->Probe(1, &page, &error)) << error;
        EXPECT_EQ(page.meta.width, 517u);
        EXPECT_EQ(page.meta.length, 333u);
        // The density is worked out from the page's size, which these programs may have rounded
        // when they wrote it; hence a wider tolerance than for our own pages.
        EXPECT_NEAR(page.meta.dpiX, 150, 0.01);
        EXPECT_NEAR(page.meta.dpiY, 150, 0.01);
        EXPECT_EQ(page.meta.orientation, Orientation::TopLeft);
        // Untouched means that the embedded data can be handed on as the sheet's Group 4 without
        // being decoded. The bytes are then compared with those that went into the TIFF.
        EXPECT_TRUE(page.g4Untouched) << page.coding;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(reader->ReadG4(1, &bytes, &error)) << error;
        EXPECT_EQ(bytes, g4);
        auto rows = reader->OpenRows(1, &error);
        ASSERT_NE(rows, nullptr) << error;
        EXPECT_TRUE(SamePels(ReadAll(*rows), b));
    }
}

// Bilevel images that are decoded: each gives the sheet's rows, and
// poppler agrees on what the page shows.
TEST(PdfRead, DecodedBilevelImages)
{
    TempDir dir;
    const Bitmap b = Drawing(203, 101);
    const std::vector<uint8_t> g4 = EncodeG4(b);
    // Samples has complemented the bits once already, so complementing them again gives the
    // bitmap's own bits, 1 for black. /Decode [1 0] then shows a 1 as black.
    std::string inverted = Samples(b);
    for (char &c : inverted)
        c = char(~c);
    // The matrix draws the image at 203 x 101 points, the size of the page. One pel is then one
    // point, which gives the 72 dpi expected below and lets the renderers run at -r 72.
    const std::string draw = "q 203 0 0 101 0 0 cm /Im0 Do Q";
    // With BlackIs1 true the decoder gives 1 for black, which DeviceGray shows as white, so the
    // page looks inverted and its data cannot be passed on as they are. Adding /Decode [1 0]
    // inverts once more: the page looks right and the data count as untouched.
    const struct {
        const char *name;
        TestImage image;
        const char *coding;
        bool untouched;
        bool shownInverted = false; // the page shows black where the coder put white
    } cases[] = {
        {"raw grey",
         {"/Im0", ImageDict(203, 101, "/BitsPerComponent 1 /ColorSpace /DeviceGray"), Samples(b)},
         "uncompressed",
         false},
        {"raw, inverting /Decode",
         {"/Im0", ImageDict(203, 101, "/BitsPerComponent 1 /ColorSpace /DeviceGray /Decode [1 0]"), inverted},
         "uncompressed",
         false},
        {"stencil mask", {"/Im0", ImageDict(203, 101, "/ImageMask true"), Samples(b)}, "uncompressed", false},
        {"Group 4 with BlackIs1",
         {"/Im0",
          ImageDict(203, 101,
                    "/BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /CCITTFaxDecode "
                    "/DecodeParms << /K -1 /Columns 203 /BlackIs1 true >>"),
          Str(g4)},
         "Group 4 of inverted polarity",
         false,
         true},
        {"Group 4 with BlackIs1 and /Decode [1 0]",
         {"/Im0",
          ImageDict(203, 101,
                    "/BitsPerComponent 1 /ColorSpace /DeviceGray /Decode [1 0] /Filter /CCITTFaxDecode "
                    "/DecodeParms << /K -1 /Columns 203 /BlackIs1 true >>"),
          Str(g4)},
         "Group 4",
         true},
        {"JBIG2 (MMR)",
         {"/Im0", ImageDict(203, 101, "/BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /JBIG2Decode"),
          Jbig2Mmr(203, 101, g4)},
         "JBIG2",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!QEL_WITH_JBIG2 && std::string(c.coding) == "JBIG2")
            continue; // a build without jbig2dec: PdfRead.Jbig2NeedsItsDecoder
        const std::string path = dir.file("d.pdf");
        WriteFileBytes(path, [&] {
            auto v = MakePdf(draw, {c.image}, "/MediaBox [0 0 203 101]");
            return std::vector<unsigned char>(v.begin(), v.end());
        }());
        std::string error;
        auto reader = OpenPdf(path, &error);
        ASSERT_NE(reader, nullptr) << error;
        PdfPage page;
        ASSERT_TRUE(reader->Probe(1, &page, &error)) << error;
        EXPECT_EQ(page.coding, c.coding);
        EXPECT_EQ(page.g4Untouched, c.untouched);
        EXPECT_NEAR(page.meta.dpiX, 72, 1e-9);
        // The rows have to be what a viewer shows, not what the coder was given, so the inverted
        // case expects the opposite of b from our reader and from both renderers.
        const Bitmap shown = c.shownInverted ? Inverse(b) : b;
        auto rows = reader->OpenRows(1, &error);
        ASSERT_NE(rows, nullptr) << error;
        EXPECT_TRUE(SamePels(ReadAll(*rows), shown));
        int status = -1;
        Shell("pdftocairo -png -gray -antialias none -r 72 '" + path + "' '" + dir.file("d") + "' 2>&1", &status);
        EXPECT_TRUE(SamePels(ReadPng(dir.file("d-1.png")), shown)) << "poppler shows otherwise";
        Shell("mutool draw -q -A 0 -r 72 -c gray -o '" + dir.file("m.pgm") + "' '" + path + "' 2>&1", &status);
        EXPECT_TRUE(SamePels(ReadPnm(dir.file("m.pgm")), shown)) << "MuPDF shows otherwise";
    }
}

// A Flate image made by another program: the sheet goes through our PNG writer and img2pdf and has
// to come back with the same pels and its density of 100 dpi.
TEST(PdfRead, Img2pdfFlateFromPng)
{
    TempDir dir;
    const Bitmap b = Drawing(150, 90);
    std::string error;
    auto png = OpenPngWriter(dir.file("s.png"), Info{150, 90, 100}, &error);
    ASSERT_NE(png, nullptr) << error;
    for (uint32_t y = 0; y < b.length; ++y)
        ASSERT_TRUE(png->WriteRow(b.row(y)));
    // The PNG is finished and its writer let go before img2pdf reads the file, so that nothing is
    // still waiting to be written.
    ASSERT_TRUE(png->Finish()) << png->error();
    png.reset();
    int status = -1;
    Shell("img2pdf -o '" + dir.file("p.pdf") + "' '" + dir.file("s.png") + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    auto reader = OpenPdf(dir.file("p.pdf"), &error);
    ASSERT_NE(reader, nullptr) << error;
    PdfPage page;
    ASSERT_TRUE(reader->Probe(1, &page, &error)) << error;
    EXPECT_EQ(page.coding, "Flate");
    EXPECT_NEAR(page.meta.dpiX, 100, 0.01);
    auto rows = reader->OpenRows(1, &error);
    ASSERT_NE(rows, nullptr) << error;
    EXPECT_TRUE(SamePels(ReadAll(*rows), b));
}

// Group 3 images, 1-D and 2-D, with end-of-line codes or without,
// byte-aligned or not, of either polarity: decoded through libtiff into
// the rows of the bitmap coded, as MuPDF shows the page.
TEST(PdfRead, Group3Images)
{
    TempDir dir;
    const Bitmap b = Drawing(203, 101);
    // options and mode decide what libtiff writes, and parms what the PDF says about it. The two
    // differ on purpose where end-of-line codes are undeclared: /EndOfLine is false by default,
    // yet the codes are in the data and have to be accepted.
    const struct {
        const char *name;
        uint32_t options; // as libtiff codes
        int mode;
        const char *parms; // as the PDF says
        const char *coding;
        bool shownInverted = false;
    } cases[] = {
        {"1-D with end-of-line codes", 0, FAXMODE_CLASSF, "/K 0 /EndOfLine true", "Group 3 1-D"},
        {"1-D, end-of-line codes undeclared, then RTC", 0, FAXMODE_CLASSIC, "/K 0 /EndOfBlock true", "Group 3 1-D"},
        {"1-D, end-of-line codes ending on byte boundaries", GROUP3OPT_FILLBITS, FAXMODE_CLASSF,
         "/K 0 /EndOfLine true /EncodedByteAlign true", "Group 3 1-D"},
        {"1-D without end-of-line codes", 0, FAXMODE_NORTC | FAXMODE_NOEOL, "/K 0 /EndOfBlock false", "Group 3 1-D"},
        {"1-D, rows byte-aligned, no end-of-line codes", 0, FAXMODE_NORTC | FAXMODE_NOEOL | FAXMODE_BYTEALIGN,
         "/K 0 /EncodedByteAlign true", "Group 3 1-D"},
        {"2-D, K 4", GROUP3OPT_2DENCODING, FAXMODE_CLASSF, "/K 4 /EndOfLine true /Rows 101", "Group 3 2-D"},
        {"2-D, end-of-line codes undeclared, then RTC", GROUP3OPT_2DENCODING, FAXMODE_CLASSIC, "/K 4", "Group 3 2-D"},
        {"2-D, end-of-line codes ending on byte boundaries, BlackIs1", GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS,
         FAXMODE_CLASSIC, "/K 4 /EncodedByteAlign true /EndOfLine true /BlackIs1 true /Rows 0",
         "Group 3 2-D of inverted polarity", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Coded anew for each case, over the same scratch file. Only the raw strip goes into the
        // PDF, so the parameters written there are all the reader can learn about the coding.
        const std::string g3 = EncodeG3(b, c.options, c.mode, dir.file("g3.tif"));
        ASSERT_FALSE(g3.empty());
        const std::string path = dir.file("g3.pdf");
        const TestImage image{"/Im0",
                              ImageDict(203, 101,
                                        std::string("/BitsPerComponent 1 /ColorSpace /DeviceGray /Filter "
                                                    "/CCITTFaxDecode /DecodeParms << /Columns 203 ") +
                                            c.parms + " >>"),
                              g3};
        const std::vector<uint8_t> pdf = MakePdf("q 203 0 0 101 0 0 cm /Im0 Do Q", {image}, "/MediaBox [0 0 203 101]");
        WriteFileBytes(path, std::vector<unsigned char>(pdf.begin(), pdf.end()));
        std::string error;
        auto reader = OpenPdf(path, &error);
        ASSERT_NE(reader, nullptr) << error;
        PdfPage page;
        ASSERT_TRUE(reader->Probe(1, &page, &error)) << error;
        EXPECT_EQ(page.coding, c.coding);
        EXPECT_FALSE(page.g4Untouched);
        std::vector<uint8_t> g4;
        // ReadG4 must refuse: these are Group 3 data, and bytes returned here would be passed on
        // under the wrong coding.
        EXPECT_FALSE(reader->ReadG4(1, &g4, &error));
        auto rows = reader->OpenRows(1, &error);
        ASSERT_NE(rows, nullptr) << error;
        const Bitmap shown = c.shownInverted ? Inverse(b) : b;
        EXPECT_TRUE(SamePels(ReadAll(*rows), shown));
        int status = -1;
        Shell("mutool draw -q -A 0 -r 72 -c gray -o '" + dir.file("m.pgm") + "' '" + path + "' 2>&1", &status);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(SamePels(ReadPnm(dir.file("m.pgm")), shown)) << "MuPDF shows otherwise";
    }
}

// Group 3 data that is damaged, cut short or coded in a way libtiff does
// not read fails with a message, never with wrong rows.
TEST(PdfRead, BadGroup3FailsCleanly)
{
    TempDir dir;
    const Bitmap b = Drawing(120, 80);
    const std::string oneD = EncodeG3(b, 0, FAXMODE_CLASSF, dir.file("a.tif"));
    const std::string twoD = EncodeG3(b, GROUP3OPT_2DENCODING, FAXMODE_CLASSF, dir.file("b.tif"));
    std::string damaged = twoD;
    // Six bytes are overwritten a third of the way in, so the rows before them are good and the
    // failure comes in the midst of reading, not at the first row.
    std::fill(damaged.begin() + damaged.size() / 3, damaged.begin() + damaged.size() / 3 + 6, '\x01');
    // libtiff writes 2-D rows without end-of-line codes with no tag bits
    // either; any such stream is refused before its bits matter.
    const std::string twoDNoEol = EncodeG3(b, GROUP3OPT_2DENCODING, FAXMODE_NORTC | FAXMODE_NOEOL, dir.file("c.tif"));
    // A positive /K says that 1-D and 2-D rows are mixed; the number itself is not needed for
    // decoding, so /K 2 serves for data coded with 4.
    const struct {
        const char *name;
        std::string parms, data;
        const char *message; // at open, or null: open succeeds and a row fails
    } cases[] = {
        {"cut short", "/K 0", oneD.substr(0, oneD.size() / 2), nullptr},
        {"damaged", "/K 2", damaged, nullptr},
        {"garbage", "/K 0", std::string(64, '\x5a'), nullptr},
        {"2-D without end-of-line codes", "/K 2", twoDNoEol,
         "page 1: Group 3 2-D data without end-of-line codes is not read"},
        {"empty", "/K 0", "", "page 1: there is no compressed data (data ends at row 1 of 80)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const TestImage image{"/Im0",
                              ImageDict(120, 80,
                                        "/BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /CCITTFaxDecode "
                                        "/DecodeParms << /Columns 120 " +
                                            c.parms + " >>"),
                              c.data};
        std::string error;
        // Opening the document succeeds in every case, as its structure is sound. The damage lies
        // in the image's data and shows when the rows are opened or read.
        auto reader = PdfReader::OpenMemory(MakePdf("q 120 0 0 80 0 0 cm /Im0 Do Q", {image}), &error);
        ASSERT_NE(reader, nullptr) << error;
        auto rows = reader->OpenRows(1, &error);
        if (c.message != nullptr) {
            EXPECT_EQ(rows, nullptr);
            EXPECT_EQ(error, c.message);
            continue;
        }
        ASSERT_NE(rows, nullptr) << error;
        std::vector<uint8_t> row(RowBytes(120));
        // y counts the rows that were read, and messages number rows from 1, so after 30 good rows
        // the error has to say "at row 31". Reaching 80 would mean that damaged data passed for a
        // whole image.
        uint32_t y = 0;
        while (y < 80 && rows->ReadRow(row.data()))
            ++y;
        EXPECT_LT(y, 80u);
        EXPECT_NE(rows->error().find("at row " + std::to_string(y + 1)), std::string::npos) << rows->error();
    }
}

// ---- refusals and hostile input --------------------------------------------

TEST(PdfRead, PagesThatAreNotSheets)
{
    TempDir dir;
    const Bitmap b = Drawing(40, 20);
    const TestImage bilevel{"/Im0", ImageDict(40, 20, "/BitsPerComponent 1 /ColorSpace /DeviceGray"), Samples(b)};
    const TestImage second{"/Im1", bilevel.dict, bilevel.data};
    // The filler is as long as the image calls for: 40 pels of 3 bits are 15 bytes, and 20 rows of
    // them 300. The RGB image needs the same, the CMYK one 20 * 20 = 400, so none of them is
    // refused for missing data.
    const TestImage grey{"/Im0", ImageDict(40, 20, "/BitsPerComponent 3 /ColorSpace /DeviceGray"),
                         std::string(300, 'x')};
    const TestImage rgb{"/Im0", ImageDict(40, 20, "/BitsPerComponent 1 /ColorSpace /DeviceRGB"), std::string(300, 'x')};
    const TestImage cmyk{"/Im0", ImageDict(40, 20, "/BitsPerComponent 1 /ColorSpace /DeviceCMYK"),
                         std::string(400, 'x')};
    // A real JPEG, made by GraphicsMagick.
    Shell("gm convert -size 40x20 xc:gray '" + dir.file("j.jpg") + "'");
    const auto jpeg = ReadFileBytes(dir.file("j.jpg"));
    ASSERT_FALSE(jpeg.empty());
    const TestImage dct{"/Im0", ImageDict(40, 20, "/BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /DCTDecode"),
                        std::string(jpeg.begin(), jpeg.end())};
    // Two bytes of filler are enough, since the refusal must come from what the parameters say and
    // not from an attempt to decode.
    const TestImage aligned{"/Im0",
                            ImageDict(40, 20,
                                      "/BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /CCITTFaxDecode "
                                      "/DecodeParms << /K -1 /Columns 40 /EncodedByteAlign true >>"),
                            "xx"};
    const std::string one = "q 40 0 0 20 0 0 cm /Im0 Do Q";
    // Each page differs from a good one in a single point, so a message can be put down to one
    // cause: the kind of image, how many there are, what else is painted, or how the image is
    // placed.
    const struct {
        std::string content;
        std::vector<TestImage> images;
        std::string message;
    } cases[] = {
        {one, {dct}, "page 1 is not a single bilevel image: its image is JPEG"},
        {"q 40 0 0 20 0 0 cm /Im0 Do Q q 40 0 0 20 50 0 cm /Im1 Do Q",
         {bilevel, second},
         "page 1 is not a single bilevel image: it draws 2 images"},
        {one + " 0 0 m 100 100 l S", {bilevel}, "page 1 is not a single bilevel image: it paints vector graphics"},
        {"BT /F1 12 Tf (x) Tj ET " + one, {bilevel}, "page 1 is not a single bilevel image: it paints text"},
        {"", {}, "page 1 is not a single bilevel image: it draws no image"},
        {one, {grey}, "page 1 is not a single bilevel image: its image has 3 bits per component"},
        {one,
         {rgb},
         "page 1 is not a single bilevel image: its image is a colour image, not black and white; give a "
         "threshold to make it bilevel"},
        {one, {cmyk}, "page 1 is not a single bilevel image: its image is not grey"},
        {"q 40 10 0 20 0 0 cm /Im0 Do Q", {bilevel}, "page 1 is not a single bilevel image: its image is drawn askew"},
        {one, {aligned}, "page 1: its image is byte-aligned Group 4, which is not read"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        std::string error;
        auto reader = PdfReader::OpenMemory(MakePdf(c.content, c.images), &error);
        ASSERT_NE(reader, nullptr) << error;
        PdfPage page;
        EXPECT_FALSE(reader->Probe(1, &page, &error));
        EXPECT_EQ(error, c.message);
        // The message is cleared so that OpenRows has to supply it again. Both calls must refuse
        // with the same words, whichever of them a caller uses first.
        error.clear();
        EXPECT_EQ(reader->OpenRows(1, &error), nullptr);
        EXPECT_EQ(error, c.message);
    }
    // Invisible text over the scan (OCR) is no obstacle.
    std::string error;
    // Text rendering mode 3 paints nothing, so the page still shows the scan alone. The same kind
    // of text without it is refused in the cases above.
    auto ocr = PdfReader::OpenMemory(MakePdf("3 Tr BT (words) Tj ET " + one, {bilevel}), &error);
    ASSERT_NE(ocr, nullptr) << error;
    PdfPage page;
    EXPECT_TRUE(ocr->Probe(1, &page, &error)) << error;
    EXPECT_FALSE(ocr->Probe(2, &page, &error));
    EXPECT_EQ(error, "there is no page 2 (the document has 1)");
}

// Whatever the input, a step may fail only with a message, and rows that are given must be right.
// The parts go from bytes that are no PDF, through one cut at many places, to sound documents
// whose images claim too much.
TEST(PdfRead, HostileInputFailsCleanly)
{
    TempDir dir;
    const Bitmap b = Drawing(300, 200);
    std::string error;
    ASSERT_TRUE(Write(dir.file("good.pdf"), {Sheet(b, 100, Orientation::TopLeft)}, &error)) << error;
    const std::vector<uint8_t> good = FileBytes(dir.file("good.pdf"));

    // Garbage and nothing.
    std::mt19937 random(7);
    std::vector<uint8_t> garbage(4096);
    for (uint8_t &c : garbage)
        c = uint8_t(random());
    for (const auto &bytes : {garbage, std::vector<uint8_t>{}, std::vector<uint8_t>{'%', 'P', 'D', 'F'}}) {
        error.clear();
        EXPECT_EQ(PdfReader::OpenMemory(bytes, &error), nullptr);
        EXPECT_FALSE(error.empty());
    }

    // Truncated anywhere, in memory or read from the file as needed:
    // every step fails with a message or gives the whole page right.
    for (std::size_t step = 0; step < 2 * 24; ++step) {
        // Two steps share each cut, the even one reading from memory and the odd one from a file.
        // For a document of 2300 bytes the cuts would fall at 16, 116, 216 and so on up to 2216;
        // the last would lie past the end and is skipped.
        const std::size_t cut = 16 + step / 2 * (good.size() / 23);
        if (cut >= good.size())
            continue;
        const bool fromFile = step % 2 == 1;
        SCOPED_TRACE("cut at " + std::to_string(cut) + (fromFile ? ", from the file" : ", in memory"));
        error.clear();
        const std::vector<uint8_t> cutBytes(good.begin(), good.begin() + cut);
        std::unique_ptr<PdfReader> reader;
        if (fromFile) {
            WriteFileBytes(dir.file("cut.pdf"), cutBytes);
            reader = OpenPdf(dir.file("cut.pdf"), &error); // the descriptor closed at once
        } else {
            reader = PdfReader::OpenMemory(cutBytes, &error);
        }
        // qpdf can rebuild the object table of a damaged file, so a cut document may still open.
        // Hence each step from here on may either fail or succeed, and both ways are checked.
        if (reader == nullptr) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        PdfPage page;
        if (reader->pages() < 1 || !reader->Probe(1, &page, &error)) {
            // A document that opens without any page need not have set a message; a page that is
            // there but cannot be probed must.
            EXPECT_TRUE(reader->pages() < 1 || !error.empty());
            continue;
        }
        auto rows = reader->OpenRows(1, &error);
        if (rows == nullptr) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        Bitmap got(rows->info().width, rows->info().length);
        bool all = true;
        for (uint32_t y = 0; y < got.length && all; ++y)
            all = rows->ReadRow(got.bits.data() + y * RowBytes(got.width));
        // If all the rows could be read they have to equal the original. A whole page with wrong
        // pels is the one outcome that no message would give away.
        if (all)
            EXPECT_EQ(got, b);
        else
            EXPECT_FALSE(rows->error().empty());
    }

    // Sizes claimed beyond what is there or what is held.
    const struct {
        TestImage image;
        // Null stands for any message: the words for broken JBIG2 data depend on the decoder, and
        // on whether the build has one.
        const char *message;
    } claims[] = {
        {{"/Im0", ImageDict(4000000, 10, "/BitsPerComponent 1 /ColorSpace /DeviceGray"), "x"},
         "page 1: its image's size is missing or out of range"},
        {{"/Im0", ImageDict(1000000, 100000, "/BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /FlateDecode"), "x"},
         "page 1: its image is larger than 1024 MiB decoded"},
        {{"/Im0", ImageDict(64, 64, "/BitsPerComponent 1 /ColorSpace /DeviceGray"), std::string(100, '\0')},
         "page 1: its image data ends at row 13 of 64"},
        {{"/Im0", ImageDict(64, 64, "/BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /JBIG2Decode"), "junk"},
         nullptr},
        // Flate is inflated as rows are read: its first row fails.
        {{"/Im0", ImageDict(64, 64, "/BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /FlateDecode"), "junk"},
         "its Flate data is damaged at row 1 of 64"},
    };
    for (const auto &c : claims) {
        auto reader = PdfReader::OpenMemory(MakePdf("q 64 0 0 64 0 0 cm /Im0 Do Q", {c.image}), &error);
        ASSERT_NE(reader, nullptr) << error;
        error.clear();
        // This case alone gets past OpenRows. Inflating as the rows are read keeps memory small,
        // but it also means that damage is met by ReadRow and reported through the row source.
        if (c.image.dict.find("/FlateDecode") != std::string::npos && c.image.data == "junk") {
            auto rows = reader->OpenRows(1, &error);
            ASSERT_NE(rows, nullptr) << error;
            std::vector<uint8_t> row(RowBytes(64));
            EXPECT_FALSE(rows->ReadRow(row.data()));
            EXPECT_EQ(rows->error(), c.message);
            continue;
        }
        EXPECT_EQ(reader->OpenRows(1, &error), nullptr);
        if (c.message != nullptr)
            EXPECT_EQ(error, c.message);
        else
            EXPECT_FALSE(error.empty());
    }

    // A pipe is not read (it could block).
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(PdfReader::Open(fds[0], &error), nullptr);
    EXPECT_EQ(error, "the PDF is not a regular file");
    close(fds[0]), close(fds[1]);
}

} // namespace

namespace {

// b's samples (0 = black) as a predictor codes them, then deflated: PNG
// filters cycling through all five types, or TIFF's differencing of
// 1-bit samples.  cut drops that many bytes off the last row.
std::string Predicted(const Bitmap &b, int predictor, std::size_t cut = 0)
{
    const std::string samples = Samples(b);
    const std::size_t n = RowBytes(b.width);
    std::string coded;
    std::string above(n, '\0');
    for (uint32_t y = 0; y < b.length; ++y) {
        const std::string row = samples.substr(y * n, n);
        // With 1-bit samples TIFF's difference from the left neighbour is taken modulo 2, so a bit
        // is set wherever a pel differs from the one before it, starting from 0: the row 1 1 0 is
        // coded as 1 0 1.
        if (predictor == 2) {
            std::string out(n, '\0');
            unsigned last = 0;
            for (std::size_t x = 0; x < b.width; ++x) {
                const unsigned bit = (uint8_t(row[x / 8]) >> (7 - x % 8)) & 1;
                if (bit != last)
                    out[x / 8] = char(uint8_t(out[x / 8]) | (0x80 >> (x % 8)));
                last = bit;
            }
            coded += out;
        } else {
            // Each coded row starts with a byte for its filter type, so it is one byte longer than
            // its samples. Going through types 0 to 4 by row number uses every filter PNG has.
            const int type = static_cast<int>(y % 5);
            coded.push_back(char(type));
            for (std::size_t i = 0; i < n; ++i) {
                // a is the byte to the left, up the one above, and c the one above and to the
                // left; outside the image they count as 0. Pels smaller than a byte still use the
                // byte before, as PNG sets the distance to at least 1.
                const int a = i > 0 ? uint8_t(row[i - 1]) : 0, up = uint8_t(above[i]),
                          c = i > 0 ? uint8_t(above[i - 1]) : 0;
                // Type 4 predicts with whichever neighbour is nearest to a + up - c. The distances
                // simplify to |up - c|, |a - c| and |a + up - 2c|, and ties go to a, then up, then
                // c; the decoder has to break them in the same order.
                const int pa = std::abs(up - c), pb = std::abs(a - c), pc = std::abs(a + up - 2 * c);
                const int p = type == 0   ? 0
                              : type == 1 ? a
                              : type == 2 ? up
                              : type == 3 ? (a + up) / 2
                                          : (pa <= pb && pa <= pc ? a
                                             : pb <= pc           ? up
                                                                  : c);
                coded.push_back(char(uint8_t(row[i]) - p));
            }
        }
        // The row is kept as it was before filtering, since that is what a decoder has at hand
        // when it undoes the next row.
        above = row;
    }
    // The bytes are dropped before the data are compressed, so the zlib stream itself is sound and
    // just unpacks to too little; damaged compression would be a different failure.
    coded.resize(coded.size() - cut);
    // size goes in as the room there is and comes out as the bytes used, so the buffer starts at
    // the largest possible length and is cut down afterwards.
    uLongf size = compressBound(coded.size());
    std::string out(size, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(coded.data()),
                       coded.size()),
              Z_OK);
    out.resize(size);
    return out;
}

// Compresses data as they stand, with no predictor, for the tests that lay out the rows and their
// filter bytes themselves.
std::string Deflated(const std::string &data)
{
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.data()),
                        data.size(), 9),
              Z_OK);
    out.resize(size);
    return out;
}

} // namespace

// A Flate predictor's rows are the image's only when its /Columns,
// /Colors and /BitsPerComponent are; rows are given only as far as the
// data hold them whole.
TEST(PdfRead, FlatePredictorsMustFitTheImage)
{
    const Bitmap b = Drawing(100, 60);
    const std::string draw = "q 100 0 0 60 0 0 cm /Im0 Do Q";
    auto image = [](const std::string &parms, const std::string &data) {
        return TestImage{"/Im0",
                         ImageDict(100, 60,
                                   "/BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /FlateDecode "
                                   "/DecodeParms << " +
                                       parms + " >>"),
                         data};
    };
    // The PNG rows are reused for several predictor numbers: from 10 upwards PDF leaves the filter
    // to the byte in front of each row, so the number itself hardly matters.
    const std::string png = Predicted(b, 15), tiff = Predicted(b, 2);
    // Parameters left out take PDF's defaults, /Columns 1, /Colors 1 and /BitsPerComponent 8, and
    // the messages quote those values. So leaving out /Columns or the bits is refused here just as
    // a wrong value is.
    const struct {
        const char *name;
        TestImage image;
        const char *message; // on open, or null: the rows are b's
    } cases[] = {
        {"PNG predictors", image("/Predictor 15 /Columns 100 /BitsPerComponent 1", png), nullptr},
        {"TIFF predictor", image("/Predictor 2 /Colors 1 /Columns 100 /BitsPerComponent 1", tiff), nullptr},
        {"/Columns that lie", image("/Predictor 15 /Columns 1700 /BitsPerComponent 1", png),
         "page 1: its image's Flate predictor does not fit the image (/Columns 1700 /Colors 1 /BitsPerComponent 1 "
         "for an image 100 pels wide of 1 sample of 1 bit)"},
        {"/Columns left out", image("/Predictor 15 /BitsPerComponent 1", png),
         "page 1: its image's Flate predictor does not fit the image (/Columns 1 /Colors 1 /BitsPerComponent 1 "
         "for an image 100 pels wide of 1 sample of 1 bit)"},
        {"8 bits by default", image("/Predictor 12 /Columns 100", png),
         "page 1: its image's Flate predictor does not fit the image (/Columns 100 /Colors 1 /BitsPerComponent 8 "
         "for an image 100 pels wide of 1 sample of 1 bit)"},
        {"three colours", image("/Predictor 15 /Columns 100 /Colors 3 /BitsPerComponent 1", png),
         "page 1: its image's Flate predictor does not fit the image (/Columns 100 /Colors 3 /BitsPerComponent 1 "
         "for an image 100 pels wide of 1 sample of 1 bit)"},
        {"no such predictor", image("/Predictor 7 /Columns 100 /BitsPerComponent 1", png),
         "page 1: its image's Flate predictor 7 is not one PDF defines"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto reader = PdfReader::OpenMemory(MakePdf(draw, {c.image}), &error);
        ASSERT_NE(reader, nullptr) << error;
        PdfPage page;
        if (c.message != nullptr) {
            // The parameters alone settle this, so Probe refuses already, before any data are
            // inflated.
            EXPECT_FALSE(reader->Probe(1, &page, &error));
            EXPECT_EQ(error, c.message);
            continue;
        }
        ASSERT_TRUE(reader->Probe(1, &page, &error)) << error;
        auto rows = reader->OpenRows(1, &error);
        ASSERT_NE(rows, nullptr) << error;
        EXPECT_TRUE(SamePels(ReadAll(*rows), b));
    }

    // Data a few bytes short of the last row: 59 rows, never a 60th made of
    // a filter's padding; a stream of fewer rows than the image says the
    // row it ends at; rows of a filter type PNG lacks fail at that row.
    const struct {
        const char *name;
        std::string parms, data;
        uint32_t good;
        std::string message;
    } shorts[] = {
        {"last row cut", "/Predictor 15 /Columns 100 /BitsPerComponent 1", Predicted(b, 15, 3), 59,
         "its image data ends at row 60 of 60"},
        {"no predictor, 10 rows", "", Deflated(Samples(b).substr(0, 10 * RowBytes(100))), 10,
         "its image data ends at row 11 of 60"},
        {"filter type 9", "/Predictor 10 /Columns 100 /BitsPerComponent 1",
         Deflated(std::string(1, '\0') + std::string(RowBytes(100), '\xff') + '\x09' +
                  std::string(RowBytes(100), '\0')),
         1, "row 2 has PNG filter type 9, which does not exist"},
    };
    for (const auto &c : shorts) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto reader = PdfReader::OpenMemory(MakePdf(draw, {image(c.parms, c.data)}), &error);
        ASSERT_NE(reader, nullptr) << error;
        auto rows = reader->OpenRows(1, &error);
        ASSERT_NE(rows, nullptr) << error;
        std::vector<uint8_t> row(RowBytes(100));
        uint32_t y = 0;
        while (y < 60 && rows->ReadRow(row.data()))
            ++y;
        // The count must be exact: one less would lose a row that is whole, one more would hand
        // out a row that the data do not hold.
        EXPECT_EQ(y, c.good);
        EXPECT_EQ(rows->error(), c.message);
    }
}

// Content and JBIG2 data that would make a small file take gigabytes are
// refused before anything is built or decoded, with what is wrong.
TEST(PdfRead, ContentAndJbig2AreBoundedBeforeDecoding)
{
    const Bitmap b = Drawing(64, 40);
    const std::vector<uint8_t> g4 = EncodeG4(b);
    const TestImage bilevel{"/Im0", ImageDict(64, 40, "/BitsPerComponent 1 /ColorSpace /DeviceGray"), Samples(b)};
    // A good page by itself, and each case adds something to it, so a refusal is due to the
    // addition.
    const std::string one = "q 64 0 0 40 0 0 cm /Im0 Do Q ";
    auto repeat = [](const std::string &s, std::size_t n) {
        std::string out;
        out.reserve(s.size() * n);
        for (std::size_t i = 0; i < n; ++i)
            out += s;
        return out;
    };
    // Most of the refused contents go just past a limit: 2100 pairs are 4200 items, counting keys
    // and values, against 4096; 65 brackets against 64 levels; and 350000 times two numbers and an
    // operator make 1050000 objects against 1048576.
    const struct {
        const char *name;
        std::string content;
        const char *message; // null: the page is a sheet
    } contents[] = {
        // A hundred thousand operands before one operator are counted, not held.
        {"many operands", one + repeat("0 ", 100000) + "n", nullptr},
        {"a long array", one + "[" + repeat("0 ", 5000) + "] 0 d",
         "page 1: its content has an array or dictionary of more than 4096 items"},
        {"a long dictionary", one + "/Tag <<" + repeat("/A 1 ", 2100) + ">> BDC EMC",
         "page 1: its content has an array or dictionary of more than 4096 items"},
        {"deep arrays", one + repeat("[", 65) + repeat("]", 65) + " 0 d",
         "page 1: its content nests arrays or dictionaries more than 64 deep"},
        {"brackets in strings and comments", one + "BT 3 Tr (" + repeat("[", 100) + ") Tj ET % " + repeat("[", 100),
         nullptr},
        {"more than a million objects", one + repeat("0 0 m ", 350000),
         "page 1: its content holds more than 1048576 objects"},
    };
    for (const auto &c : contents) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto reader = PdfReader::OpenMemory(MakePdf(c.content, {bilevel}), &error);
        ASSERT_NE(reader, nullptr) << error;
        PdfPage page;
        // The page has to be accepted exactly when no message is expected, which covers the
        // harmless contents and the refused ones in one line.
        EXPECT_EQ(reader->Probe(1, &page, &error), c.message == nullptr) << error;
        if (c.message != nullptr) {
            EXPECT_EQ(error, c.message);
        }
    }

    // JBIG2: the page information, then a region, whose fields lie at
    // fixed offsets in the fixture.
    const std::string good = Jbig2Mmr(64, 40, g4);
    // Returns a copy of the good data with four bytes overwritten, highest byte first, as JBIG2
    // stores its numbers: 1 << 30 becomes 40 00 00 00.
    auto patched = [&](std::size_t at, uint32_t value) {
        std::string s = good;
        for (int i = 0; i < 4; ++i)
            s[at + i] = char(value >> (24 - 8 * i));
        return s;
    };
    const std::string region = "page 1: JBIG2 data: segment 1 is a region of ";
    // As the messages show, the page's height lies at 15, the region segment's length at 37, its
    // height at 45 and its x at 49. The segment's data start at 41, right behind the length, which
    // is why size - 41 bytes are left.
    const struct {
        const char *name;
        std::string data;
        std::string message; // empty: the rows are b's
    } jbig2[] = {
        {"as made", good, ""},
        {"a region far taller than its page", patched(45, 1u << 30),
         region + "64 x 1073741824 pels at (0, 0), off the 64 x 40 page"},
        {"a region off the page's edge", patched(49, 10), region + "64 x 40 pels at (10, 0), off the 64 x 40 page"},
        {"a page of another size", patched(15, 4000), "page 1: the JBIG2 page is 64 x 4000 pels, the image 64 x 40"},
        {"a segment longer than the data", patched(37, 1u << 28),
         "page 1: JBIG2 data: segment 1 claims 268435456 bytes, " + std::to_string(good.size() - 41) + " are left"},
        {"region data cut short",
         [&] {
             std::string s = good.substr(0, 41 + 18 + g4.size() / 3);
             // The length is rewritten to the 18 bytes of region fields and the third of the Group
             // 4 data that is kept. The segment then agrees with the data there are, and the
             // shortage can be found only in the MMR data itself.
             const uint32_t bytes = 18 + static_cast<uint32_t>(g4.size() / 3);
             for (int i = 0; i < 4; ++i)
                 s[37 + i] = char(bytes >> (24 - 8 * i));
             return s;
         }(),
         "cut"},
    };
    for (const auto &c : jbig2) {
        SCOPED_TRACE(c.name);
        const TestImage image{
            "/Im0", ImageDict(64, 40, "/BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /JBIG2Decode"), c.data};
        std::string error;
        auto reader = PdfReader::OpenMemory(MakePdf("q 64 0 0 40 0 0 cm /Im0 Do Q", {image}), &error);
        ASSERT_NE(reader, nullptr) << error;
        auto rows = reader->OpenRows(1, &error);
        if (!QEL_WITH_JBIG2) {
            EXPECT_EQ(rows, nullptr);
            continue; // PdfRead.Jbig2NeedsItsDecoder
        }
        if (c.message.empty()) {
            ASSERT_NE(rows, nullptr) << error;
            EXPECT_TRUE(SamePels(ReadAll(*rows), b));
        } else {
            EXPECT_EQ(rows, nullptr);
            // "cut" is a mark and not a message: how the reading fails depends on the data, so
            // just the beginning of the error is compared, and rfind with position 0 matches
            // nowhere but at the start.
            if (c.message == "cut") // libjbig2dec would give white rows for the rest
                EXPECT_EQ(error.rfind("page 1: JBIG2 data: segment 1: its MMR data cannot be read: ", 0), 0u) << error;
            else
                EXPECT_EQ(error, c.message);
        }
    }
}

// Black and white in other forms is bilevel: a palette of the two in
// either order (GraphicsMagick's palette TIFF, tiffcp's Group 4 copy of it
// and img2pdf's PDF of it, and made here), 8-bit grey of only black and white; other grey and colour
// are read at a threshold, and without one a grey that is neither black
// nor white fails its row.
TEST(PdfRead, BlackAndWhiteInOtherForms)
{
    TempDir dir;
    // 61 pels take 8 bytes with 3 bits unused, so the forms with one byte a pel and those with
    // eight pels a byte have different row lengths.
    const Bitmap b = Drawing(61, 23);
    const std::string pbm = dir.file("s.pbm");
    {
        // The inner scope closes the file, and so writes all of it out, before gm is started on
        // it.
        std::ofstream out(pbm, std::ios::binary);
        out << "P4\n61 23\n";
        out.write(reinterpret_cast<const char *>(b.bits.data()), static_cast<std::streamsize>(b.bits.size()));
    }
    int status = -1;
    Shell("gm convert '" + pbm + "' -type Palette '" + dir.file("p.tif") + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    Shell("img2pdf -o '" + dir.file("p.pdf") + "' '" + dir.file("p.tif") + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    // The same palette under Group 4, as GDAL's slim_g4.tif has it.
    Shell("tiffcp -c g4 '" + dir.file("p.tif") + "' '" + dir.file("g4.tif") + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    std::string error;
    for (const char *name : {"p.tif", "g4.tif"}) {
        auto tiff = OpenTiffReader(dir.file(name), 0, -1, &error);
        ASSERT_NE(tiff, nullptr) << name << ": " << error;
        EXPECT_TRUE(SamePels(ReadAll(*tiff), b)) << name;
    }
    auto img2pdf = OpenPdf(dir.file("p.pdf"), &error);
    ASSERT_NE(img2pdf, nullptr) << error;
    auto rows = img2pdf->OpenRows(1, &error);
    ASSERT_NE(rows, nullptr) << error;
    EXPECT_TRUE(SamePels(ReadAll(*rows), b)) << "img2pdf's PDF of it";

    // Bytes of samples, one per pel: black and white as given.
    auto bytes = [&](uint8_t black, uint8_t white, std::size_t per = 1) {
        std::string s;
        for (uint32_t y = 0; y < b.length; ++y)
            for (uint32_t x = 0; x < b.width; ++x)
                s.append(per, char(b.pel(x, y) ? black : white));
        return s;
    };
    std::string greyed = bytes(0, 255);
    // Pel (7, 5) lies in the black corner block, so its grey is 60, still below the threshold of
    // 100 in the case further down. The page then reads as b again, while without a threshold this
    // one pel fails the sixth row.
    const unsigned grey = b.pel(7, 5) ? 60 : 190; // row 6: dark or light, as the pel is
    greyed[5 * 61 + 7] = char(grey);
    std::string pngRows;
    const std::string plain = bytes(0, 255);
    // Each row gets filter type 0 in front, PNG's way of saying that the bytes follow unchanged,
    // which makes 62 bytes a row.
    for (uint32_t y = 0; y < b.length; ++y)
        pngRows += '\0' + plain.substr(y * 61, 61);
    const std::string draw = "q 61 0 0 23 0 0 cm /Im0 Do Q";
    // In the first palette index 0 is black, so the complemented samples fit; in the second it is
    // white, so the bitmap's own bits do. The third has the same two entries but takes a byte for
    // each index. A threshold of -1 means that none is given.
    const struct {
        const char *name;
        std::string dict, data;
        int threshold;
        std::string fails; // the row's failure, or empty: the rows are b's
    } cases[] = {
        {"a palette of black, white", "/BitsPerComponent 1 /ColorSpace [/Indexed /DeviceRGB 1 <000000ffffff>]",
         Samples(b), -1, ""},
        {"a palette of white, black", "/BitsPerComponent 1 /ColorSpace [/Indexed /DeviceGray 1 <ff00>]", Str(b.bits),
         -1, ""},
        {"8-bit indices of a palette of two", "/BitsPerComponent 8 /ColorSpace [/Indexed /DeviceGray 1 <00ff>]",
         bytes(0, 1), -1, ""},
        {"8-bit grey of black and white, Flate with PNG predictors",
         "/BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /FlateDecode /DecodeParms << /Predictor 15 /Columns 61 "
         "/Colors 1 /BitsPerComponent 8 >>",
         Deflated(pngRows), -1, ""},
        {"8-bit grey with a grey pel", "/BitsPerComponent 8 /ColorSpace /DeviceGray", greyed, -1,
         "not a bilevel image: a grey image of 8 bits per sample and grey " + std::to_string(grey) +
             " at row 6; give a threshold to make it bilevel"},
        {"8-bit grey with a grey pel, at a threshold", "/BitsPerComponent 8 /ColorSpace /DeviceGray", greyed, 100, ""},
        {"16-bit RGB at a threshold", "/BitsPerComponent 16 /ColorSpace /DeviceRGB", bytes(10, 240, 6), 128, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = PdfReader::OpenMemory(MakePdf(draw, {{"/Im0", ImageDict(61, 23, c.dict), c.data}}), &error);
        ASSERT_NE(reader, nullptr) << error;
        // The threshold is set before the rows are opened, since it decides how each sample is
        // turned into black or white.
        reader->SetThreshold(c.threshold);
        auto rows = reader->OpenRows(1, &error);
        ASSERT_NE(rows, nullptr) << error;
        if (c.fails.empty()) {
            EXPECT_TRUE(SamePels(ReadAll(*rows), b));
            continue;
        }
        std::vector<uint8_t> row(RowBytes(61));
        uint32_t y = 0;
        while (rows->ReadRow(row.data()))
            ++y;
        // Five rows come out before the one with the grey pel, which the message counts from 1 as
        // row 6. The image itself opens, as the grey is met only when its row is read.
        EXPECT_EQ(y, 5u);
        EXPECT_EQ(rows->error(), c.fails);
    }
}

// A build without jbig2dec holds none of its code and says so for JBIG2
// pages; a build with it decodes them (PdfRead.DecodedBilevelImages).
TEST(PdfRead, Jbig2NeedsItsDecoder)
{
    if (QEL_WITH_JBIG2)
        GTEST_SKIP() << "built with jbig2dec";
    const Bitmap b = Drawing(64, 40);
    const TestImage image{"/Im0", ImageDict(64, 40, "/BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /JBIG2Decode"),
                          Jbig2Mmr(64, 40, EncodeG4(b))};
    std::string error;
    auto reader = PdfReader::OpenMemory(MakePdf("q 64 0 0 40 0 0 cm /Im0 Do Q", {image}), &error);
    ASSERT_NE(reader, nullptr) << error;
    PdfPage page;
    // Probe still succeeds: describing the page needs the image's dictionary and not its pels. It
    // is OpenRows that needs the decoder and fails.
    EXPECT_TRUE(reader->Probe(1, &page, &error)) << error;
    EXPECT_EQ(reader->OpenRows(1, &error), nullptr);
    EXPECT_EQ(error, "page 1: JBIG2 needs a build with jbig2dec");
}
