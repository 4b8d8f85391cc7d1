// Image files through descriptors: TIFF's Group 4 strips carried over with
// their density, orientation and text records, one page or many, checked
// with libtiff itself; PBM's records in comments; refusals of what cannot
// be read safely.
#include "codecs/pbmfiles.h"
#include "codecs/tiffpages.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tempdir.h"

namespace {

using raster::Info;
using raster::SheetMeta;
using raster::TextRecords;

// Group 4 data of a small page with a diagonal and a frame.
std::vector<uint8_t> G4Of(uint32_t width, uint32_t length)
{
    // The lambda appends each piece the encoder hands over, so out ends up as the whole strip in
    // coding order, however the encoder divides it.
    std::vector<uint8_t> out;
    std::string error;
    auto encoder = raster::OpenG4Encoder(
        Info{width, length, 0},
        [&](const void *data, std::size_t n) {
            auto *p = static_cast<const uint8_t *>(data);
            out.insert(out.end(), p, p + n);
            return true;
        },
        &error);
    EXPECT_TRUE(encoder) << error;
    // One buffer serves every row, so the fill below must also wipe the mark the row before left
    // in it.
    std::vector<uint8_t> row(raster::RowBytes(width));
    for (uint32_t y = 0; y < length; ++y) {
        // The comparison binds tighter than the conditional: the first and last rows become all
        // ones, every other row all zeros.
        std::fill(row.begin(), row.end(), y == 0 || y + 1 == length ? 0xff : 0);
        row[0] |= 0x80;
        const uint32_t x = y % width;
        // The diagonal starts again from the left when the page is longer than wide. With width
        // 17, row 20 gives x = 3, which is byte 0, mask 0x10.
        row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        EXPECT_TRUE(encoder->WriteRow(row.data()));
    }
    EXPECT_TRUE(encoder->Finish());
    return out;
}

// g4 stays empty until WriteSheets fills it; the tests then hold it against what they read back
// from the file.
struct Sheet {
    SheetMeta meta;
    std::vector<uint8_t> g4;
};

std::vector<Sheet> Sheets()
{
    // The three differ where carrying over could go wrong: equal densities with several records,
    // unequal densities on a turned page, then no density and no records on a width that is no
    // multiple of 8. Tests keep the first ones with resize, so the order matters.
    return {
        {{64,
          48,
          200,
          200,
          Orientation::TopLeft,
          {{"srcdocid", "DWG-1"}, {"figid", "Sheet 1: plan"}, {"notes", "NONE"}}},
         {}},
        {{100, 33, 300, 150, Orientation::RightTop, {{"doccls", "UNCLASSIFIED"}}}, {}},
        {{17, 90, 0, 0, Orientation::TopRight, {}}, {}},
    };
}

int CreateFile(const std::string &path)
{
    // O_EXCL makes a leftover file an error instead of something to overwrite. Both reading and
    // writing are allowed because the PBM test reads back through the descriptor it wrote with.
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

void WriteSheets(const std::string &path, std::vector<Sheet> &sheets)
{
    // A failed ASSERT here leaves only this function, which must return void for that; the calling
    // test carries on and fails at its own checks.
    const int fd = CreateFile(path);
    ASSERT_GE(fd, 0);
    std::string error;
    // The page count is stated before any page is written, and the page number tags checked later
    // must give it as the total.
    auto out = raster::TiffG4Output::Open(fd, static_cast<uint32_t>(sheets.size()), &error);
    ASSERT_TRUE(out) << error;
    for (Sheet &s : sheets) {
        // The sheet is taken by reference so that the caller keeps the exact bytes that went into
        // the file.
        s.g4 = G4Of(s.meta.width, s.meta.length);
        ASSERT_TRUE(out->BeginPage(s.meta, &error)) << error;
        // In two pieces: a strip may arrive in any number of appends.
        ASSERT_TRUE(out->Append(s.g4.data(), 5, &error)) << error;
        // The data must be at least 5 bytes long, because the size is unsigned and the subtraction
        // would wrap below that.
        ASSERT_TRUE(out->Append(s.g4.data() + 5, s.g4.size() - 5, &error)) << error;
        ASSERT_TRUE(out->EndPage(&error)) << error;
    }
    // Close ends the sequence of BeginPage, Append and EndPage and comes before the descriptor is
    // closed, while the file can still be written.
    ASSERT_TRUE(out->Close(&error)) << error;
    ::close(fd);
}

TEST(TiffPages, SheetsKeepDataDensityOrientationAndRecords)
{
    // One page and several differ in the file: page number tags are expected only when there is
    // more than one.
    for (const std::size_t count : {std::size_t{1}, std::size_t{3}}) {
        TempDir dir;
        const std::string path = dir.file("sheets.tif");
        std::vector<Sheet> sheets = Sheets();
        sheets.resize(count);
        WriteSheets(path, sheets);

        // What libtiff itself sees.
        TIFF *tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        ASSERT_EQ(TIFFNumberOfDirectories(tif), count);
        for (std::size_t i = 0; i < count; ++i) {
            SCOPED_TRACE("page " + std::to_string(i));
            ASSERT_TRUE(TIFFSetDirectory(tif, static_cast<tdir_t>(i)));
            const Sheet &s = sheets[i];
            uint32_t w = 0, l = 0;
            uint16_t compression = 0, orientation = 1, page = 0, pages = 0;
            TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l);
            TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
            // The defaulted call gives top left when the tag is absent, so a file may leave that
            // orientation out and still pass.
            TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
            EXPECT_EQ(w, s.meta.width);
            EXPECT_EQ(l, s.meta.length);
            EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
            EXPECT_EQ(orientation, TiffNumber(s.meta.orientation));
            float x = 0, y = 0;
            // A density of 0 means unknown and must leave the tag out altogether; the third sheet
            // tests this.
            EXPECT_EQ(TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) != 0, s.meta.dpiX > 0);
            TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y);
            if (s.meta.dpiX > 0) {
                EXPECT_EQ(x, s.meta.dpiX);
                EXPECT_EQ(y, s.meta.dpiY);
            }
            EXPECT_EQ(TIFFGetField(tif, TIFFTAG_PAGENUMBER, &page, &pages) != 0, count > 1);
            if (count > 1) {
                EXPECT_EQ(page, i);
                EXPECT_EQ(pages, count);
            }
            // The raw read returns the strip undecoded, so equality shows the Group 4 data was
            // copied byte for byte and not coded anew.
            std::vector<uint8_t> strip(TIFFGetStrileByteCount(tif, 0));
            ASSERT_EQ(TIFFReadRawStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size())),
                      static_cast<tmsize_t>(strip.size()));
            EXPECT_EQ(strip, s.g4);
            // libtiff decodes what we carried.
            std::vector<uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tif)));
            // Only the success of each row is checked; the pels need no comparison once the coded
            // bytes are known to be equal.
            for (uint32_t r = 0; r < l; ++r)
                ASSERT_EQ(TIFFReadScanline(tif, line.data(), r, 0), 1) << "row " << r;
        }
        TIFFClose(tif);

        // And what our own reader gives back.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::string error;
        auto in = raster::TiffInput::Open(fd, path, &error);
        ASSERT_TRUE(in) << error;
        ASSERT_EQ(in->pages(), count);
        for (std::size_t i = count; i-- > 0;) { // backwards: pages are reached in any order
            raster::TiffPageInfo page;
            ASSERT_TRUE(in->Probe(static_cast<uint32_t>(i), &page, &error)) << error;
            const Sheet &s = sheets[i];
            EXPECT_TRUE(page.g4SingleStrip);
            EXPECT_EQ(page.meta.width, s.meta.width);
            EXPECT_EQ(page.meta.length, s.meta.length);
            EXPECT_EQ(page.meta.dpiX, s.meta.dpiX);
            EXPECT_EQ(page.meta.dpiY, s.meta.dpiY);
            EXPECT_EQ(page.meta.orientation, s.meta.orientation);
            EXPECT_EQ(page.meta.records, s.meta.records);
            std::vector<uint8_t> g4;
            ASSERT_TRUE(in->ReadG4(static_cast<uint32_t>(i), &g4, &error)) << error;
            EXPECT_EQ(g4, s.g4);
        }
        // Pages count from 0, so count itself is the first number past the end.
        EXPECT_FALSE(in->Probe(static_cast<uint32_t>(count), nullptr, &error));
        EXPECT_NE(error.find("there is no page"), std::string::npos) << error;
        ::close(fd);
    }
}

TEST(TiffPages, DescriptionLinesBecomeRecords)
{
    // The first case splits at the first colon only, so the value "B: C" stays whole. The second
    // takes a missing space, drops the carriage return and keeps an empty value. The third skips a
    // line without a colon, a name in capitals and an empty name, yet takes a last line without a
    // newline.
    struct Case {
        const char *text;
        TextRecords records;
    } cases[] = {
        {"srcdocid: A-1\nfigid: B: C\n", {{"srcdocid", "A-1"}, {"figid", "B: C"}}},
        {"notes:tight\r\ndoccls: \r\n", {{"notes", "tight"}, {"doccls", ""}}},
        {"Made by a scanner\nSRCDOCID: shouted\n: empty\nsrcdocid: X", {{"srcdocid", "X"}}},
        {"", {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(raster::RecordsFromDescription(c.text), c.records) << c.text;
        // The records are compared, not the text, since several spellings of a description give
        // the same records.
        EXPECT_EQ(raster::RecordsFromDescription(raster::RecordsToDescription(c.records)), c.records);
    }
}

TEST(TiffPages, RefusesWhatItCannotReadSafely)
{
    TempDir dir;
    std::vector<Sheet> sheets = Sheets();
    sheets.resize(1);
    const std::string path = dir.file("one.tif");
    WriteSheets(path, sheets);
    std::string error;

    // A page larger than the caller's pel limit is refused before decoding.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The page has 64 x 48 = 3072 pels. A limit of 3071 refuses it and 3072 lets it through, so
    // the limit itself is allowed. The refused call must leave fd open, as the next one uses it
    // again.
    EXPECT_FALSE(raster::TiffInput::OpenRows(fd, path, 0, -1, 64 * 48 - 1, &error));
    EXPECT_NE(error.find("--max-pels"), std::string::npos) << error;
    EXPECT_TRUE(raster::TiffInput::OpenRows(fd, path, 0, -1, 64 * 48, &error)) << error;
    ::close(fd);

    // A FIFO is not read at all, so nothing waits for a writer.
    const std::string fifo = dir.file("fifo.tif");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Without O_NONBLOCK this open would itself wait for a writer, and the test would hang before
    // reaching the reader.
    const int ffd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(ffd, 0);
    EXPECT_FALSE(raster::TiffInput::Open(ffd, fifo, &error));
    EXPECT_EQ(error, "not a regular file");
    ::close(ffd);
}

TEST(PbmFiles, RecordsRideInCommentsAndComeBack)
{
    TempDir dir;
    const std::string path = dir.file("records.pbm");
    const TextRecords records{{"srcdocid", "DWG-7"}, {"notes", "two\nlines"}};
    const int fd = CreateFile(path);
    std::string error;
    auto sink = raster::OpenPbmWriterFd(fd, Info{9, 2, 0}, records, &error);
    ASSERT_TRUE(sink) << error;
    // Nine pels take two bytes: 0x80 twice blackens the first pel and the ninth, and the low seven
    // bits of the second byte are padding.
    const uint8_t row[2] = {0x80, 0x80};
    ASSERT_TRUE(sink->WriteRow(row) && sink->WriteRow(row) && sink->Finish()) << sink->error();
    // The writer is gone before the file is read, but fd must stay open, as the reader below takes
    // it over.
    sink.reset();
    // Two rows of two bytes end the file, so everything before the last four bytes is header.
    const std::vector<unsigned char> bytes = ReadFileBytes(path);
    // A newline in a value cannot start a header line of its own.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end() - 4), "P4\n# srcdocid: DWG-7\n# notes: two lines\n9 2\n");

    TextRecords back;
    auto source = raster::OpenPbmReaderFd(fd, 0, &back, &error); // read from the start, whatever fd's offset
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(back, (TextRecords{{"srcdocid", "DWG-7"}, {"notes", "two lines"}}));
    uint8_t got[2];
    ASSERT_TRUE(source->ReadRow(got)) << source->error();
    EXPECT_EQ(got[0], 0x80);
    ::close(fd);
}

TEST(PbmFiles, ClaimsBeyondTheFileOrTheLimitAreRefusedAtOnce)
{
    // The sizes claimed are far beyond the bytes present: a row of 2147483647 pels needs 268435456
    // bytes and the file has one. In the last case the file is whole, but its 8 x 2 = 16 pels pass
    // the limit of 15.
    struct Case {
        const char *bytes;
        // 0 sets no limit: the first case opens its 16 pels with it.
        uint64_t maxPels;
        const char *error; // empty: opens
    } cases[] = {
        {"P4\n8 2\n\x01\x02", 0, ""},
        {"P4\n2147483647 1\n\x01", 0, "more than the file's"},
        {"P4\n16 4000000000\n", 0, "more than the file's"},
        {"P1\n3 1\n1 0 1\n", 0, ""},
        {"P1\n100 100\n1 0 1\n", 0, "more than the file's"},
        {"P4\n8 2\n\x01\x02", 15, "--max-pels"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string path = dir.file("claim.pbm");
        // The string ends at the first zero byte, so no case may hold one in its rows.
        const std::string text(c.bytes);
        WriteFileBytes(path, {text.begin(), text.end()});
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::string error;
        auto source = raster::OpenPbmReaderFd(fd, c.maxPels, nullptr, &error);
        if (*c.error == 0)
            EXPECT_TRUE(source) << error;
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        ::close(fd);
    }
}

} // namespace
