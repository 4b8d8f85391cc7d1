// The cals tool's raster layer: Group 4 coding (our coder and
// decoder), and the TIFF, PNG and PBM readers and writers, on small images
// made here.
#include "shell.h"
#include "bitmap.h"
#include "codecs/g4codes.h"
#include "codecs/g4decoder.h"
#include "codecs/g4encoder.h"
#include "codecs/g4scan.h"
#include "raster/raster.h"
#include "rasterfiles.h"
#include "codecs/tiffpages.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tempdir.h"
#include "codedbitmap.h"

namespace {

using raster::Info;
using raster::RowBytes;

// Lines, a circle and rows of noise: runs of every length, the codes of
// every mode, and rows unlike the one above them.
Bitmap Drawing(uint32_t width, uint32_t length)
{
    Bitmap b(width, length);
    // The seed depends only on the size, so a given width and length draw the same picture in
    // every call; tests rely on this when they code a drawing in one place and compare rows in
    // another.
    std::mt19937 random(width * 7919u + length);
    const double cx = width / 2.0, cy = length / 2.0, r = std::min(width, length) / 3.0;
    for (uint32_t y = 0; y < length; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            // The diagonal wraps at the right edge (for width 301, row 301 would start again at
            // pel 0), rows 3, 19, 35 and so on are black all the way across, and a black column
            // stands at pels 49, 99, 149. At width 1 the diagonal covers every pel, so that image
            // is wholly black.
            const bool line = x == y % width || y % 16 == 3 || x % 50 == 49;
            const bool circle = d > r - 2 && d < r + 2;
            // The short circuit draws a random number only on rows 5, 16, 27 and so on, where
            // about a third of the pels turn black. Changing the order of the two conditions would
            // change every drawing.
            const bool noise = y % 11 == 5 && random() % 3 == 0;
            if (line || circle || noise)
                b.set(x, y);
        }
    }
    return b;
}

raster::ByteWriter AppendTo(std::vector<uint8_t> *out)
{
    // The writer holds the pointer, not a copy, so the vector must outlive whatever coder is given
    // it. It returns true for every call, so a coder over it never sees a failed write.
    return [out](const void *data, std::size_t n) {
        auto *p = static_cast<const uint8_t *>(data);
        out->insert(out->end(), p, p + n);
        return true;
    };
}

// Serves bytes in pieces no larger than piece.
raster::ByteReader ReadFrom(const std::vector<uint8_t> &bytes, std::size_t piece = 1 << 20)
{
    // The position lives on the heap so that copies of the returned function go on from the same
    // place instead of each starting at byte 0. The bytes are held by reference: the vector must
    // stay alive and unchanged while the reader is in use, and a temporary must not be passed.
    auto pos = std::make_shared<std::size_t>(0);
    return [&bytes, pos, piece](void *buffer, std::size_t count) -> int64_t {
        // The smallest of what is asked for, the piece limit and what is left. Once the position
        // reaches the end this is 0, which tells the caller that the data are over.
        const std::size_t n = std::min({count, piece, bytes.size() - *pos});
        if (n > 0) // an empty vector's data() may be null, which memcpy must not get
            std::memcpy(buffer, bytes.data() + *pos, n);
        *pos += n;
        return static_cast<int64_t>(n);
    };
}

// Reads every row of source; fails the test on the first that differs.
void ExpectRows(raster::RowSource &source, const Bitmap &b)
{
    // The sizes come first because the row buffer below is made for b's width, and a wider source
    // would write past it. A failed ASSERT returns from this helper only; the test that called it
    // goes on.
    ASSERT_EQ(source.info().width, b.width);
    ASSERT_EQ(source.info().length, b.length);
    std::vector<uint8_t> row(RowBytes(b.width));
    for (uint32_t y = 0; y < b.length; ++y) {
        ASSERT_TRUE(source.ReadRow(row.data())) << "row " << y << ": " << source.error();
        // Whole bytes are compared, so the unused bits after the last pel count too: at width 301
        // the last byte holds 5 pels, and its other 3 bits must match those of the bitmap.
        ASSERT_EQ(0, std::memcmp(row.data(), b.row(y), row.size())) << "row " << y;
    }
    EXPECT_EQ(source.rowsRead(), b.length);
}

// The bits count rows of b from row first on (fewer at its end) take as a
// stream of their own, without its end of block.
uint64_t StripBits(const Bitmap &b, uint32_t first, uint32_t count)
{
    // Clamps the last strip: with 83 rows in strips of 16, the strip from row 80 has 3. The first
    // row must lie inside the image, or the unsigned subtraction wraps round.
    count = std::min(count, b.length - first);
    // The band coder takes rows at its own padded stride, which may exceed the bytes the pels
    // need. Each row is copied to the start of its slot, and the padding stays zero.
    const std::size_t stride = raster::G4PaddedRowBytes(b.width);
    std::vector<uint8_t> rows(stride * count);
    for (uint32_t y = 0; y < count; ++y)
        std::memcpy(rows.data() + y * stride, b.row(first + y), RowBytes(b.width));
    raster::BitString bits;
    // The null argument stands for the row above the first: there is none, so the rows are coded
    // as the start of a stream, as the first rows of a TIFF strip are.
    raster::G4EncodeBand(b.width, nullptr, rows.data(), stride, count, &bits);
    return bits.size();
}

// Opens our decoder on a coded bitmap. The data come in pieces of at most 4093 bytes, an odd size,
// so in a longer stream a code word can be split between two reads. The reader refers to the coded
// vector, which must therefore outlive the decoder returned.
std::unique_ptr<raster::RowSource> DecodeG4(const Bitmap &b, const std::vector<uint8_t> &g4, std::string *error)
{
    return raster::OpenG4Decoder(Info{b.width, b.length, 200}, ReadFrom(g4, 4093), error);
}

TEST(G4Codec, RoundTripsEveryWidth)
{
    // Widths round the byte boundary (7, 8 and 9), a single pel, and two wide rows: 1728 fills 216
    // bytes exactly, while 2545 is 318 x 8 + 1 and leaves one pel in its last byte.
    for (uint32_t width : {1u, 7u, 8u, 9u, 1728u, 2545u}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const Bitmap b = Drawing(width, 97);
        const std::vector<uint8_t> g4 = EncodeG4(b);
        ASSERT_FALSE(g4.empty());
        EXPECT_EQ(g4, EncodeG4(b)) << "the same rows code to the same bytes";
        std::string error;
        auto decoder = DecodeG4(b, g4, &error);
        ASSERT_TRUE(decoder) << error;
        ExpectRows(*decoder, b);
        // Asked only after the last row has been read, since the question is what follows the
        // rows. The coder's own end-of-block code and fill must not count as data.
        EXPECT_FALSE(raster::G4HasTrailingData(*decoder));
    }
}

// Noise codes to more than a write block, so bytes reach the writer while
// rows are still coming (the bands in flight being bounded), and they
// still decode to the same rows.
TEST(G4Codec, LargeOutputIsPassedOnWhileCoding)
{
    // A width of 1200 fills 150 bytes exactly, so random bytes can go straight into the bitmap: no
    // unused bits at the row ends could differ after decoding.
    Bitmap b{1200, 1200, std::vector<uint8_t>(RowBytes(1200) * 1200)};
    std::mt19937 random(3);
    for (uint8_t &c : b.bits)
        c = static_cast<uint8_t>(random());
    std::vector<uint8_t> out;
    std::string error;
    auto encoder = raster::OpenG4BandEncoder(Info{b.width, b.length, 0}, AppendTo(&out), {2, 16}, &error);
    ASSERT_TRUE(encoder) << error;
    for (uint32_t y = 0; y < b.length; ++y)
        ASSERT_TRUE(encoder->WriteRow(b.row(y))) << encoder->error();
    // The size before Finish shows whether output was passed on during the WriteRow calls. A coder
    // that kept everything until the end would leave this at 0, and one that left nothing for
    // Finish would fail the second comparison below.
    const std::size_t beforeFinish = out.size();
    ASSERT_TRUE(encoder->Finish()) << encoder->error();
    EXPECT_GT(beforeFinish, 0u);
    EXPECT_GT(out.size(), beforeFinish);
    auto decoder = DecodeG4(b, out, &error);
    ASSERT_TRUE(decoder) << error;
    ExpectRows(*decoder, b);
    EXPECT_FALSE(raster::G4HasTrailingData(*decoder));
}

TEST(G4Codec, TruncatedDataEndsAtTheRowItReached)
{
    const Bitmap b = Drawing(1728, 97);
    const std::vector<uint8_t> g4 = EncodeG4(b);
    struct Cut {
        std::size_t bytes;
        uint32_t firstRowMissing; // 0: anywhere after the first
    };
    // Five bytes do not complete even row 1. Ten bytes off the end take the 24-bit end-of-block
    // code, at most 7 bits of fill and at least 49 bits of row data, so the cut falls in the last
    // row, 97. For the two cuts between, the row reached depends on the drawing and is only
    // compared with the message.
    const Cut cuts[] = {{5, 1}, {g4.size() / 3, 0}, {g4.size() / 2 + 1, 0}, {g4.size() - 10, 97}};
    for (const Cut &cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut.bytes) + " of " + std::to_string(g4.size()));
        const std::vector<uint8_t> part(g4.begin(), g4.begin() + cut.bytes);
        std::string error;
        auto decoder = DecodeG4(b, part, &error);
        ASSERT_TRUE(decoder) << error;
        std::vector<uint8_t> row(RowBytes(b.width));
        // Every row handed out before the end must be right: a decoder may stop early but must not
        // pass on a row it could only partly decode. The row just read has index rowsRead() - 1,
        // as the count has already moved on.
        while (decoder->ReadRow(row.data()))
            ASSERT_EQ(0, std::memcmp(row.data(), b.row(decoder->rowsRead() - 1), row.size()));
        // Messages number rows from 1, so after n whole rows the one that failed is n + 1.
        const uint32_t missing = decoder->rowsRead() + 1;
        EXPECT_EQ(decoder->error(), "data ends at row " + std::to_string(missing) + " of 97");
        if (cut.firstRowMissing) {
            EXPECT_EQ(missing, cut.firstRowMissing);
        }
        EXPECT_FALSE(decoder->ReadRow(row.data())) << "a failed decoder stays failed";
    }
}

TEST(G4Codec, JunkIsUndecodable)
{
    // The fixed seed gives the same junk on every run, so the outcome does not vary from run to
    // run.
    std::vector<uint8_t> junk(3000);
    std::mt19937 random(5);
    for (uint8_t &c : junk)
        c = static_cast<uint8_t>(random());
    std::string error;
    auto decoder = raster::OpenG4Decoder(Info{1728, 97, 0}, ReadFrom(junk), &error);
    ASSERT_TRUE(decoder) << error;
    std::vector<uint8_t> row(RowBytes(1728));
    while (decoder->ReadRow(row.data())) {}
    // Random bits can happen to form valid codes for a while, so a few rows may come out before
    // the decoder gives up. Only a loose bound is set, and the pattern below leaves the row number
    // open for the same reason.
    EXPECT_LT(decoder->rowsRead(), 10u);
    EXPECT_TRUE(std::regex_match(decoder->error(), std::regex("undecodable data at row [0-9]+"))) << decoder->error();
}

// A header may claim any size: the decoder holds a few rows whatever it
// says and fails within the first rows when the data are a few bytes.
TEST(G4Codec, HugeClaimOverFewBytesFailsAtOnce)
{
    const Info huge{999999, 999999, 300};
    const std::vector<uint8_t> few = {0x26, 0xa0, 0x13, 0x7f, 0x00};
    std::string error;
    auto decoder = raster::OpenG4Decoder(huge, ReadFrom(few), &error);
    ASSERT_TRUE(decoder) << error;
    // The buffer is one row of 999999 pels, 125000 bytes. Nothing here needs memory for the whole
    // claimed image.
    std::vector<uint8_t> row(RowBytes(huge.width));
    // Counts the rows that decode, so that a decoder which went on making rows after the data ran
    // out would stop the test at 100 instead of running through 999999.
    uint32_t tries = 0;
    while (decoder->ReadRow(row.data()))
        ASSERT_LT(++tries, 100u);
    // Whether the five bytes run out or stop making sense first is left open; either message is
    // accepted, provided the decoder fails.
    EXPECT_TRUE(std::regex_match(decoder->error(),
                                 std::regex("data ends at row [0-9]+ of 999999|undecodable data at row [0-9]+")))
        << decoder->error();

    const std::vector<uint8_t> none;
    // With no data at all the opening itself fails, and already names row 1. A short stream, by
    // contrast, opens and fails on a row.
    EXPECT_FALSE(raster::OpenG4Decoder(huge, ReadFrom(none), &error));
    EXPECT_NE(error.find("data ends at row 1 of 999999"), std::string::npos) << error;
    // A width of 0 is refused at opening, whatever the data hold.
    EXPECT_FALSE(raster::OpenG4Decoder(Info{0, 10, 0}, ReadFrom(few), &error));
    EXPECT_NE(error.find("no pels"), std::string::npos) << error;
}

TEST(G4Codec, TrailingDataPastTheImage)
{
    const Bitmap b = Drawing(1728, 97);
    const std::vector<uint8_t> g4 = EncodeG4(b);
    // The encoder ends the stream with an end-of-block code; without it
    // the rows end at the last whole byte before it.
    const std::vector<uint8_t> bare(g4.begin(), g4.end() - 3);
    std::vector<uint8_t> junk(300);
    std::mt19937 random(9);
    // Setting the top bit makes every junk byte non-zero and start with a 1, so none of it can
    // pass for zero fill.
    for (uint8_t &c : junk)
        c = static_cast<uint8_t>(random() | 0x80);
    // Takes its first argument by value and appends to that copy, so g4 and bare can be used again
    // in the cases that follow.
    const auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t> &tail) {
        a.insert(a.end(), tail.begin(), tail.end());
        return a;
    };
    const std::vector<uint8_t> zeros(300, 0);
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        bool trailing;
    };
    // Zeros after the rows are fill, with or without an end-of-block code, and so is nothing at
    // all. Anything else counts as trailing data, even when it is a well-formed second stream.
    const Case cases[] = {
        {"end-of-block", g4, false},
        {"end-of-block and zero fill", join(g4, zeros), false},
        {"no end-of-block", bare, false},
        {"no end-of-block, zero fill", join(bare, zeros), false},
        {"end-of-block, then junk", join(g4, junk), true},
        {"no end-of-block, then junk", join(bare, junk), true},
        {"a second image", join(g4, g4), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto decoder = DecodeG4(b, c.bytes, &error);
        ASSERT_TRUE(decoder) << error;
        // All 97 rows must decode in every case: what follows the image may change the answer
        // about trailing data but not the rows themselves.
        ExpectRows(*decoder, b);
        EXPECT_EQ(raster::G4HasTrailingData(*decoder), c.trailing);
    }
}

// A Group 4 stream bit by bit: rows as our coder writes them, then
// whatever a case adds after the last row, zero-filled to a byte.
class BitStream {
public:
    // The rows of a stream our coder ended with an end-of-block code (its
    // last 1 bit) and zero fill.
    static BitStream RowsOf(const std::vector<uint8_t> &g4)
    {
        BitStream s;
        // Bits are taken from the top of each byte down, the order in which Group 4 codes are
        // packed here.
        for (uint8_t c : g4)
            for (int i = 7; i >= 0; --i)
                s.bits_.push_back((c >> i) & 1);
        // Strips the fill back to the code's final 1. The stream must contain a 1 bit, which any
        // stream with an end-of-block code does; otherwise the vector would run empty under
        // back().
        while (!s.bits_.back())
            s.bits_.pop_back();
        // Takes off the 24 bits of the end-of-block code, leaving the last bit of the last row at
        // the end, at whatever bit of a byte it falls.
        s.bits_.resize(s.bits_.size() - 24);
        return s;
    }
    // Adds n zero bits to this object and returns it, so that calls can be chained. Callers who
    // want to keep the original chain on a copy, as the cases below do with BitStream(rows).
    BitStream &Zeros(std::size_t n)
    {
        bits_.insert(bits_.end(), n, false);
        return *this;
    }
    BitStream &Code(const char *code)
    {
        // A '1' adds a set bit and any other character a clear one, so codes can be written out as
        // they appear in code tables.
        for (; *code; ++code)
            bits_.push_back(*code == '1');
        return *this;
    }
    // Two end-of-line codes in a row, each eleven zeros and a 1.
    BitStream &EndOfBlock() { return Code("000000000001000000000001"); }
    // The outer remainder keeps an aligned stream as it is: 16 bits need (8 - 0) % 8 = 0 more,
    // while 13 bits need 3.
    BitStream &ToByte() { return Zeros((8 - bits_.size() % 8) % 8); }
    std::vector<uint8_t> Bytes() const
    {
        // Rounded up to whole bytes and zeroed first, so the last byte is filled with zeros
        // without further work: 13 bits give 2 bytes, the last 3 bits clear.
        std::vector<uint8_t> out((bits_.size() + 7) / 8);
        for (std::size_t i = 0; i < bits_.size(); ++i)
            if (bits_[i])
                out[i / 8] |= uint8_t(0x80 >> (i % 8));
        return out;
    }

private:
    // One element for each bit, in stream order, so codes can be added at any bit without shifting
    // bytes.
    std::vector<bool> bits_;
};

// Zero fill between the last row and the end-of-block code, as encoders
// that start the code on a byte boundary write it, is no data past the
// image, whatever its length; a code word there is.
TEST(G4Codec, ZeroFillBeforeTheEndOfBlockIsNoTrailingData)
{
    const Bitmap b = Drawing(1728, 97);
    // The bare rows, from which each case starts with a fresh copy; the methods change the object
    // they are called on.
    const BitStream rows = BitStream::RowsOf(EncodeG4(b));
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        bool trailing;
    };
    std::vector<Case> cases;
    // Lengths from 0 to 17 bits go past two whole bytes, so the end-of-block code starts at every
    // bit of a byte, whichever bit the rows end on.
    for (std::size_t zeros = 0; zeros <= 17; ++zeros)
        cases.push_back({std::to_string(zeros) + " zero bits, end-of-block",
                         BitStream(rows).Zeros(zeros).EndOfBlock().Bytes(), false});
    cases.push_back({"end-of-block from a byte boundary", BitStream(rows).ToByte().EndOfBlock().Bytes(), false});
    // Fill and end-of-block codes may alternate: a second code after 64 zero bits is still not
    // data.
    cases.push_back({"zero fill, end-of-block, zero bytes, end-of-block",
                     BitStream(rows).Zeros(5).EndOfBlock().Zeros(64).EndOfBlock().Zeros(3).Bytes(), false});
    // Four Group 4 mode codes: vertical with no offset, pass, vertical one to the right, and
    // horizontal. After the last row each would begin another row, so each counts as data even
    // with an end-of-block code behind it.
    for (const char *code : {"1", "0001", "011", "001"}) {
        cases.push_back(
            {std::string("code ") + code + ", end-of-block", BitStream(rows).Code(code).EndOfBlock().Bytes(), true});
        // Zero bits before the code must not hide it: the decoder may not stop looking once it has
        // seen some fill.
        cases.push_back({std::string("zero bits, code ") + code + ", end-of-block",
                         BitStream(rows).Zeros(3).Code(code).Zeros(4).EndOfBlock().Bytes(), true});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto decoder = DecodeG4(b, c.bytes, &error);
        ASSERT_TRUE(decoder) << error;
        ExpectRows(*decoder, b);
        EXPECT_EQ(raster::G4HasTrailingData(*decoder), c.trailing);
        raster::G4Scan scan;
        // The scan runs over the same bytes as the row decoder and must reach the same answer
        // about trailing data, so the two cannot drift apart.
        EXPECT_TRUE(raster::ScanG4(Info{b.width, b.length, 200}, ReadFrom(c.bytes, 4093), &scan)) << scan.error;
        EXPECT_EQ(scan.trailingData, c.trailing);
    }
}

// Rows decoded without their pels (a null row) keep the decoder's place:
// the rows painted after them are the image's.
TEST(G4Codec, RowsDecodedWithoutPelsKeepThePlace)
{
    // 1731 is 216 x 8 + 3, so the last byte of each row is only partly used.
    const Bitmap b = Drawing(1731, 97);
    const std::vector<uint8_t> g4 = EncodeG4(b);
    std::string error;
    auto decoder = DecodeG4(b, g4, &error);
    ASSERT_TRUE(decoder) << error;
    std::vector<uint8_t> row(RowBytes(b.width));
    for (uint32_t y = 0; y < b.length; ++y) {
        // Skips rows 1, 4, 7 and so on, so that each skipped row is followed by one that is
        // painted. Group 4 codes a row against the one above, so the decoder must still work out
        // the runs of a row whose pels nobody wants; without them, row 2 would come out wrong.
        if (y % 3 == 1) {
            ASSERT_TRUE(decoder->ReadRow(nullptr)) << "row " << y << ": " << decoder->error();
            continue;
        }
        ASSERT_TRUE(decoder->ReadRow(row.data())) << "row " << y << ": " << decoder->error();
        ASSERT_EQ(0, std::memcmp(row.data(), b.row(y), row.size())) << "row " << y;
    }
    EXPECT_FALSE(raster::G4HasTrailingData(*decoder));
}

// The decode-only pass says how far a stream goes, in check's words.
TEST(G4Scan, CountsTheRowsAStreamGives)
{
    const Bitmap b = Drawing(1728, 97);
    const std::vector<uint8_t> g4 = EncodeG4(b);
    const Info info{b.width, b.length, 200};
    // One result object serves all the scans in this test. Each call must therefore set every
    // field afresh: after a complete scan of 97 rows, the later failures must not leave the old
    // count or the complete flag behind.
    raster::G4Scan scan;
    ASSERT_TRUE(raster::ScanG4(info, ReadFrom(g4, 4093), &scan)) << scan.error;
    EXPECT_TRUE(scan.complete);
    EXPECT_EQ(scan.rows, 97u);
    EXPECT_TRUE(scan.error.empty());

    const std::vector<uint8_t> half(g4.begin(), g4.begin() + static_cast<long>(g4.size() / 2));
    EXPECT_FALSE(raster::ScanG4(info, ReadFrom(half), &scan));
    EXPECT_FALSE(scan.complete);
    EXPECT_GT(scan.rows, 0u);
    EXPECT_LT(scan.rows, 97u);
    // The count is of whole rows, so the row named in the message is one more than the count.
    EXPECT_EQ(scan.error, "data ends at row " + std::to_string(scan.rows + 1) + " of 97");

    // A longer claim than the stream holds, no data, a failing reader.
    EXPECT_FALSE(raster::ScanG4(Info{b.width, 200, 200}, ReadFrom(g4), &scan));
    // Finding the text at position 0 checks that the message starts with it. The row is left open,
    // as only the kind of failure matters here: the end-of-block code comes long before row 200.
    EXPECT_EQ(scan.error.rfind("data ends at row ", 0), 0u) << scan.error;
    const std::vector<uint8_t> none;
    EXPECT_FALSE(raster::ScanG4(info, ReadFrom(none), &scan));
    EXPECT_NE(scan.error.find("data ends at row 1 of 97"), std::string::npos) << scan.error;
    EXPECT_EQ(scan.rows, 0u);
    // A negative count from the reader means that reading failed, as distinct from 0, the end of
    // the data. It must give a failure with some message, whose words are not fixed here.
    EXPECT_FALSE(raster::ScanG4(
        info, [](void *, std::size_t) -> int64_t { return -1; }, &scan));
    EXPECT_FALSE(scan.error.empty());
}

TEST(G4Codec, EncoderReportsMissingRowsAndWriteFailures)
{
    const Bitmap b = Drawing(64, 10);
    std::vector<uint8_t> out;
    std::string error;
    auto short_ = raster::OpenG4Encoder(Info{64, 10, 0}, AppendTo(&out), &error);
    ASSERT_TRUE(short_) << error;
    // One row fewer than declared. Each row is accepted, and the shortage can only be known at
    // Finish, which must then refuse.
    for (uint32_t y = 0; y < 9; ++y)
        ASSERT_TRUE(short_->WriteRow(b.row(y)));
    EXPECT_FALSE(short_->Finish());
    EXPECT_EQ(short_->error(), "only 9 of 10 rows were written");

    auto refused = raster::OpenG4Encoder(
        Info{64, 10, 0}, [](const void *, std::size_t) { return false; }, &error);
    ASSERT_TRUE(refused) << error;
    // The coder may hold its output back, so the refused write can show up in a WriteRow or not
    // until Finish. Either will do: the loop stops at the first failure, and Finish is called only
    // if every row was accepted.
    bool ok = true;
    for (uint32_t y = 0; y < 10 && ok; ++y)
        ok = refused->WriteRow(b.row(y));
    ok = ok && refused->Finish();
    EXPECT_FALSE(ok);
    EXPECT_EQ(refused->error(), "writing the Group 4 data failed");
}

// ---- TIFF -------------------------------------------------------------------

struct TiffVariant {
    const char *name;
    uint16_t compression;
    uint16_t photometric;
    uint16_t fillOrder;
    uint32_t rowsPerStrip; // 0: one strip
    // Used for Group 3 only; 0 means one-dimensional coding.
    uint32_t group3Options = 0;
};

// Writes bitmap b as page `page` of an open TIFF, in the variant's form.
void WritePage(TIFF *tif, const Bitmap &b, const TiffVariant &v, float dpi)
{
    // The tags must be set before the first scanline, as libtiff fixes the layout of the strips
    // from them when writing begins.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, b.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, b.length);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, v.compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, v.photometric);
    TIFFSetField(tif, TIFFTAG_FILLORDER, v.fillOrder);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, v.rowsPerStrip ? v.rowsPerStrip : b.length);
    // The options tag belongs to the Group 3 codec, so libtiff knows it only once that compression
    // has been set above.
    if (v.compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, v.group3Options);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, dpi);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, dpi);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<uint8_t> row(RowBytes(b.width));
    for (uint32_t y = 0; y < b.length; ++y) {
        // The row is copied because it may have to be inverted, and b must stay as it is.
        std::memcpy(row.data(), b.row(y), row.size());
        // Bitmaps have 1 for black; where the file says that the lowest value is black, the bits
        // are turned over. The unused bits at the row's end become 1 in the file, so a reader that
        // turns the row back must also hand them out as zeros to match the bitmap.
        if (v.photometric == PHOTOMETRIC_MINISBLACK)
            for (uint8_t &c : row)
                c = static_cast<uint8_t>(~c);
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    }
    // Closes this page's directory, so that a further call on the same file starts the next page.
    ASSERT_TRUE(TIFFWriteDirectory(tif));
}

TEST(TiffReader, EveryBilevelVariantReadsToTheSameRows)
{
    const TiffVariant variants[] = {
        {"uncompressed", COMPRESSION_NONE, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 0},
        {"Group 3 1-D", COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 0},
        {"Group 3 2-D", COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 0, GROUP3OPT_2DENCODING},
        {"Group 4", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 0},
        {"LZW", COMPRESSION_LZW, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 0},
        {"PackBits", COMPRESSION_PACKBITS, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 0},
        {"several strips", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 16},
        {"MinIsBlack", COMPRESSION_PACKBITS, PHOTOMETRIC_MINISBLACK, FILLORDER_MSB2LSB, 7},
        {"FillOrder 2", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_LSB2MSB, 0},
        {"FillOrder 2, uncompressed", COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, FILLORDER_LSB2MSB, 0},
    };
    TempDir dir;
    // Awkward sizes on purpose: 301 is 37 x 8 + 5, and 83 rows leave a short last strip, 3 rows
    // with strips of 16 and 6 rows with strips of 7.
    const Bitmap b = Drawing(301, 83);
    for (const TiffVariant &v : variants) {
        SCOPED_TRACE(v.name);
        const std::string path = dir.file(std::string(v.name) + ".tif");
        TIFF *tif = TIFFOpen(path.c_str(), "w");
        ASSERT_TRUE(tif);
        WritePage(tif, b, v, 300);
        TIFFClose(tif);

        std::string error;
        // Page numbers count from 0, and -1 means that no threshold is given, which bilevel pages
        // do not need.
        auto reader = raster::OpenTiffReader(path, 0, -1, &error);
        ASSERT_TRUE(reader) << error;
        EXPECT_DOUBLE_EQ(reader->info().dpi, 300);
        ExpectRows(*reader, b);

        raster::TiffPage page;
        ASSERT_TRUE(raster::ProbeTiff(path, 0, &page, &error)) << error;
        // A Group 4 page in one strip counts as a single strip even with FillOrder 2, whose bits
        // are reversed within each byte. Several strips, or any other compression, do not, and
        // asking for the strip must then fail with a reason.
        const bool carried = v.compression == COMPRESSION_CCITTFAX4 && v.rowsPerStrip == 0;
        EXPECT_EQ(page.g4SingleStrip, carried);
        if (!carried) {
            std::vector<uint8_t> strip;
            EXPECT_FALSE(raster::ReadTiffG4Strip(path, 0, &strip, &error));
            EXPECT_NE(error.find("not a single Group 4 strip"), std::string::npos) << error;
        }
    }
}

// Rows 0 mod 16 all black and 8 mod 16 all white over a drawing: the
// first rows of strips of 8 and 16.
Bitmap BandedDrawing(uint32_t width, uint32_t length)
{
    Bitmap b = Drawing(width, length);
    // The third argument writes the value either way, so the row's earlier drawing is replaced:
    // rows 0, 16, 32 become black and rows 8, 24, 40 white. As a strip's first row is coded with
    // no row above it, strips of 8 start with a black or a white row by turns.
    for (uint32_t y = 0; y < length; y += 8)
        for (uint32_t x = 0; x < width; ++x)
            b.set(x, y, y % 16 == 0);
    return b;
}

// Group 4 as other tools lay it out (bits last-first, several strips,
// black as zero) is carried over or joined into the very stream our coder
// writes for the page (libtiff's coder writing the same bits), which both
// decoders read as the page's rows, and read as rows by the same path.
// The strips' rows end at every bit of a byte.
TEST(TiffReader, OtherToolsGroup4BecomesOurStream)
{
    // With 83 rows these give, among others, 83 strips of one row, a last strip of a single row
    // (strips of 82 and of 2), and last strips of 3 rows (16, 40 and 8) and of 6 (7), so joining
    // is tried at short strips as well as long ones.
    const TiffVariant variants[] = {
        {"FillOrder 2, one strip", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_LSB2MSB, 0},
        {"strips of 16", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 16},
        {"FillOrder 2, strips of 16", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_LSB2MSB, 16},
        {"strips of 1", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 1},
        {"strips of 82", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_LSB2MSB, 82},
        {"MinIsBlack, one strip", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISBLACK, FILLORDER_MSB2LSB, 0},
        {"MinIsBlack, strips of 7", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISBLACK, FILLORDER_LSB2MSB, 7},
        {"strips of 8", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_LSB2MSB, 8},
        {"strips of 2", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 2},
        {"strips of 40", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 40},
    };
    std::set<unsigned> endBits; // where in its last byte a strip's rows end
    TempDir dir;
    for (const uint32_t width : {301u, 64u, 9u})
        for (const bool banded : {false, true}) {
            const Bitmap b = banded ? BandedDrawing(width, 83) : Drawing(width, 83);
            // The expected result for every variant: however the file lays the page out, the same
            // pels must come back as these bytes.
            const std::vector<uint8_t> ours = EncodeG4(b);
            for (const TiffVariant &v : variants) {
                SCOPED_TRACE(std::string(v.name) + ", width " + std::to_string(width) + (banded ? ", banded" : ""));
                const std::string path = dir.file("strips.tif");
                TIFF *tif = TIFFOpen(path.c_str(), "w");
                ASSERT_TRUE(tif);
                WritePage(tif, b, v, 300);
                TIFFClose(tif);

                const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                std::string error;
                auto in = raster::TiffInput::Open(fd, path, &error);
                ASSERT_TRUE(in) << error;
                raster::TiffPageInfo page;
                ASSERT_TRUE(in->Probe(0, &page, &error)) << error;
                // Only a single strip with white as zero can be carried over; reversed bits do not
                // prevent that, but black as zero means the codes describe the opposite colours,
                // so even one strip must be coded anew.
                const bool single = v.rowsPerStrip == 0 && v.photometric == PHOTOMETRIC_MINISWHITE;
                EXPECT_EQ(page.g4SingleStrip, single);
                EXPECT_EQ(page.g4Recoded, !single);
                std::vector<uint8_t> g4;
                ASSERT_TRUE(in->ReadG4(0, &g4, &error)) << error;
                EXPECT_EQ(g4, ours);
                // Both openers take the same arguments, so they can be run through one loop. The
                // stream must satisfy our decoder and the other one alike.
                for (const auto open : {raster::OpenG4Decoder, raster::OpenTiffG4Decoder}) {
                    auto decoder = open(Info{b.width, b.length, 300}, ReadFrom(g4), &error);
                    ASSERT_TRUE(decoder) << error;
                    ExpectRows(*decoder, b);
                }
                // The same descriptor serves the row reader while the first input is still open,
                // so neither may depend on where the other has left the file's position.
                auto rows = raster::TiffInput::OpenRows(fd, path, 0, -1, 0, &error);
                ASSERT_TRUE(rows) << error;
                ExpectRows(*rows, b);
                // The input is let go before its descriptor is closed; the test opened the
                // descriptor and closes it itself.
                in.reset();
                ::close(fd);
                // The test for 0 is needed: a single-strip variant has rowsPerStrip 0, and the
                // loop would never advance.
                for (uint32_t first = 0; v.rowsPerStrip != 0 && first < b.length; first += v.rowsPerStrip)
                    endBits.insert(static_cast<unsigned>(StripBits(b, first, v.rowsPerStrip) % 8));
            }
        }
    // Strip lengths modulo 8 must have taken every value from 0 to 7. Should a change to the
    // drawings lose one, this fails, rather than letting the joining go untested at that bit.
    EXPECT_EQ(endBits.size(), 8u);
}

// A strip whose rows hold a zero-length run decodes against that row's
// own runs: its next row's bits cannot follow a row coded afresh, so the
// strip is coded again from its rows, and the page's stream still gives
// the strips' rows, as libtiff reads them from the file.
TEST(TiffReader, StripsWithZeroLengthRunsAreCodedAgain)
{
    using namespace raster::g4codes;
    const uint32_t width = 16;
    // Strip 1: two rows as any coder codes them.  Strip 2: a row of 8
    // white and 8 black coded with a black run of 0 between two white
    // runs of 4, and a row of two vertical codes, which against that row's
    // runs give 4 white and 12 black (8 and 8 against the row's pels).
    raster::BitString first, second;
    Bitmap top(width, 2);
    // Row 0 stays white and row 1 is black from pel 2 to pel 10, an ordinary pair of rows with
    // nothing unusual in its coding.
    for (uint32_t x = 2; x < 11; ++x)
        top.set(x, 1);
    const std::size_t stride = raster::G4PaddedRowBytes(width);
    std::vector<uint8_t> rows(2 * stride);
    for (uint32_t y = 0; y < 2; ++y)
        std::memcpy(rows.data() + y * stride, top.row(y), RowBytes(width));
    raster::G4EncodeBand(width, nullptr, rows.data(), stride, 2, &first);
    first.PutEndOfBlock();
    // The first row is written as white 4, black 0, white 4, black 8, so its colour changes lie at
    // 4, 4, 8 and 16. The two vertical codes have no offset: the first lands on the change to
    // black at 4, the second on the next change to white after it, at 16. Taken from the pels
    // alone, the first change would be at 8, which is why the row's runs matter and not just its
    // picture.
    for (const Code c : {kHorizontal, kWhiteTerminating[4], kBlackTerminating[0], kHorizontal, kWhiteTerminating[4],
                         kBlackTerminating[8], kVertical[3], kVertical[3]})
        second.Put(c.bits, c.length);
    second.PutEndOfBlock();
    // The page as it should be read: row 0 white, row 1 from the first strip, then 8 white and 8
    // black, then 4 white and 12 black.
    Bitmap page(width, 4);
    for (uint32_t x = 0; x < width; ++x) {
        page.set(x, 1, top.pel(x, 1));
        page.set(x, 2, x >= 8);
        page.set(x, 3, x >= 4);
    }

    TempDir dir;
    const std::string path = dir.file("zero.tif");
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(tif);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
    // The strips are written raw, past libtiff's own coder, which would code the rows its own way
    // and lose the zero-length run.
    for (const raster::BitString *strip : {&first, &second}) {
        const std::vector<uint8_t> &bytes = strip->bytes();
        // The return value is the number of bytes written, or -1 on failure. The cast is there
        // because the function takes a pointer to non-const data.
        ASSERT_GE(TIFFWriteRawStrip(tif, strip == &first ? 0 : 1, const_cast<uint8_t *>(bytes.data()),
                                    static_cast<tmsize_t>(bytes.size())),
                  0);
    }
    TIFFClose(tif);
    // libtiff reads the page as made.
    tif = TIFFOpen(path.c_str(), "r");
    ASSERT_TRUE(tif);
    std::vector<uint8_t> row(RowBytes(width));
    for (uint32_t y = 0; y < 4; ++y) {
        // Checks the expected page against a decoder other than ours before our own reading is
        // judged by it.
        ASSERT_EQ(TIFFReadScanline(tif, row.data(), y, 0), 1);
        EXPECT_EQ(0, std::memcmp(row.data(), page.row(y), row.size())) << "row " << y;
    }
    TIFFClose(tif);

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string error;
    auto in = raster::TiffInput::Open(fd, path, &error);
    ASSERT_TRUE(in) << error;
    raster::TiffPageInfo info;
    ASSERT_TRUE(in->Probe(0, &info, &error)) << error;
    ASSERT_TRUE(info.g4Recoded);
    std::vector<uint8_t> g4;
    ASSERT_TRUE(in->ReadG4(0, &g4, &error)) << error;
    // Equal to what our coder makes of the page's pels, so the zero-length run must be gone and
    // the last row coded against the picture of the row above.
    EXPECT_EQ(g4, EncodeG4(page));
    for (const auto open : {raster::OpenG4Decoder, raster::OpenTiffG4Decoder}) {
        auto decoder = open(Info{width, 4, 300}, ReadFrom(g4), &error);
        ASSERT_TRUE(decoder) << error;
        ExpectRows(*decoder, page);
    }
    in.reset();
    ::close(fd);
}

// A broken strip fails the page with the strip and its rows named, both
// re-coded and read as rows; so does a strip whose byte count the file
// cannot hold.
TEST(TiffReader, BrokenStripIsNamed)
{
    TempDir dir;
    const Bitmap b = Drawing(120, 40);
    const std::string path = dir.file("broken.tif");
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(tif);
    WritePage(tif, b, {"strips", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 16}, 300);
    TIFFClose(tif);
    // Junk over the second strip.
    tif = TIFFOpen(path.c_str(), "r");
    ASSERT_TRUE(tif);
    // Strip indices start at 0, so 1 is the second strip. Its place in the file is known only
    // after the file has been written, hence the second opening.
    const uint64_t offset = TIFFGetStrileOffset(tif, 1), count = TIFFGetStrileByteCount(tif, 1);
    TIFFClose(tif);
    {
        // Opened for update, not for writing, which would empty the file. Only the strip's own
        // bytes are replaced, and as many as there were, so the directory and the other strips
        // stay valid.
        FILE *f = std::fopen(path.c_str(), "r+b");
        ASSERT_TRUE(f);
        std::fseek(f, static_cast<long>(offset), SEEK_SET);
        for (uint64_t i = 0; i < count; ++i)
            std::fputc(0, f);
        // Closed here so that the buffered bytes are in the file before it is opened again below.
        std::fclose(f);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string error;
    auto in = raster::TiffInput::Open(fd, path, &error);
    ASSERT_TRUE(in) << error;
    raster::TiffPageInfo page;
    // Probing still succeeds, since the directory is intact; the damage is met only when the
    // strip's data are decoded.
    ASSERT_TRUE(in->Probe(0, &page, &error)) << error;
    std::vector<uint8_t> g4;
    EXPECT_FALSE(in->ReadG4(0, &g4, &error));
    // Strips and rows are numbered from 1 in the message: strip index 1 with 16 rows a strip
    // covers rows 17 to 32.
    EXPECT_EQ(error.rfind("strip 2 (rows 17 to 32): ", 0), 0u) << error;

    auto rows = raster::TiffInput::OpenRows(fd, path, 0, -1, 0, &error);
    ASSERT_TRUE(rows) << error;
    std::vector<uint8_t> row(RowBytes(b.width));
    uint32_t y = 0;
    while (y < b.length && rows->ReadRow(row.data()))
        ++y;
    // The 16 rows of the first strip are sound and are delivered; reading stops at the first row
    // of the second.
    EXPECT_EQ(y, 16u);
    EXPECT_EQ(rows->error().rfind("strip 2 (rows 17 to 32): ", 0), 0u) << rows->error();
    in.reset();
    ::close(fd);
}

TEST(TiffReader, MultiPageFilesAreReadByPageIndex)
{
    TempDir dir;
    const std::string path = dir.file("pages.tif");
    // The two pages differ in size, compression and resolution, so reading the wrong page would
    // show at once.
    const Bitmap first = Drawing(120, 40), second = Drawing(77, 51);
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(tif);
    WritePage(tif, first, {"lzw", COMPRESSION_LZW, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 0}, 200);
    WritePage(tif, second, {"g4", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 0}, 400);
    TIFFClose(tif);

    std::string error;
    raster::TiffPage page;
    ASSERT_TRUE(raster::ProbeTiff(path, 1, &page, &error)) << error;
    EXPECT_EQ(page.pages, 2);
    EXPECT_TRUE(page.g4SingleStrip);
    EXPECT_EQ(page.info.width, 77u);
    EXPECT_DOUBLE_EQ(page.info.dpi, 400);

    auto reader = raster::OpenTiffReader(path, 1, -1, &error);
    ASSERT_TRUE(reader) << error;
    ExpectRows(*reader, second);
    // Going back to the first page after the second works because each opening starts from the
    // path, not from where an earlier reader stood.
    reader = raster::OpenTiffReader(path, 0, -1, &error);
    ASSERT_TRUE(reader) << error;
    ExpectRows(*reader, first);

    EXPECT_FALSE(raster::OpenTiffReader(path, 2, -1, &error));
    // The index counts from 0 but the message from 1, so index 2 is reported as page 3.
    EXPECT_EQ(error, "there is no page 3: the file has 2 pages");
}

// Grey and colour pages become bilevel only with a threshold: a sample
// below it is black.
TEST(TiffReader, GreyAndColourNeedAThreshold)
{
    TempDir dir;
    // Forty pels keep the largest grey at 6 x 39 = 234, within 8 bits.
    const uint32_t width = 40, length = 6;
    struct Case {
        const char *name;
        uint16_t photometric, samples, bits;
    };
    const Case cases[] = {
        {"grey", PHOTOMETRIC_MINISBLACK, 1, 8},
        {"grey, 16 bits", PHOTOMETRIC_MINISBLACK, 1, 16},
        {"rgb", PHOTOMETRIC_RGB, 3, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".tif");
        TIFF *tif = TIFFOpen(path.c_str(), "w");
        ASSERT_TRUE(tif);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, length);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, c.samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        // Pel x has the grey value 6 x (0 .. 234), every sample alike.
        std::vector<uint8_t> line(width * c.samples * c.bits / 8);
        for (uint32_t x = 0; x < width; ++x)
            for (uint16_t s = 0; s < c.samples; ++s) {
                const unsigned v = 6 * x;
                if (c.bits == 8)
                    line[x * c.samples + s] = static_cast<uint8_t>(v);
                else {
                    // Multiplying by 257 repeats the 8-bit value in both bytes: 6 becomes 1542, or
                    // 0x0606. The upper byte is thus the 8-bit grey, and the same threshold picks
                    // the same pels at both depths. The value is copied in the machine's own byte
                    // order, as libtiff expects of 16-bit samples.
                    const uint16_t v16 = static_cast<uint16_t>(v * 257);
                    std::memcpy(&line[2 * (x * c.samples + s)], &v16, 2);
                }
            }
        for (uint32_t y = 0; y < length; ++y)
            ASSERT_EQ(TIFFWriteScanline(tif, line.data(), y, 0), 1);
        TIFFClose(tif);

        // Without one, colour is refused at once; grey, which may hold
        // only black and white, fails at its first other value.
        std::string error;
        auto unthresholded = raster::OpenTiffReader(path, 0, -1, &error);
        // Only the grey cases come in here. Pel 0 has the value 0 and passes as black; pel 1 has
        // 6, the first that is neither black nor white, and the message names it. The message is
        // moved into error so that the checks below serve both ways of failing.
        if (unthresholded) {
            std::vector<uint8_t> row(RowBytes(width));
            EXPECT_FALSE(unthresholded->ReadRow(row.data()));
            error = unthresholded->error();
            EXPECT_NE(error.find("and grey 6 at row 1"), std::string::npos) << error;
        }
        EXPECT_EQ(unthresholded == nullptr, c.samples == 3);
        EXPECT_NE(error.find("not a bilevel image"), std::string::npos) << error;
        EXPECT_NE(error.find("threshold"), std::string::npos) << error;

        // With a threshold of 100, pels 0 to 16 (up to 6 x 16 = 96) are black and pel 17, at 102,
        // is the first white one.
        auto reader = raster::OpenTiffReader(path, 0, 100, &error);
        ASSERT_TRUE(reader) << error;
        Bitmap expect{width, length, std::vector<uint8_t>(RowBytes(width) * length)};
        for (uint32_t y = 0; y < length; ++y)
            for (uint32_t x = 0; x < width; ++x)
                if (6 * x < 100)
                    expect.set(x, y);
        ExpectRows(*reader, expect);
    }
}

// Pages that are bilevel in another form read without a threshold: a
// 1-bit palette of black and white in either order, and 8-bit grey whose
// only values are black and white, of either photometric; an uncompressed
// page the file cannot hold is refused before anything is read.
TEST(TiffReader, BlackAndWhiteInOtherFormsIsBilevel)
{
    TempDir dir;
    const uint32_t width = 37, length = 9;
    Bitmap sheet{width, length, std::vector<uint8_t>(RowBytes(width) * length)};
    // An irregular pattern with column 0 black in every row, so each row has both colours and a
    // reader that swapped them could not pass.
    for (uint32_t y = 0; y < length; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if ((x * 7 + y * 3) % 5 < 2 || x == 0)
                sheet.set(x, y);
    struct Case {
        const char *name;
        uint16_t photometric, bits;
        uint16_t entry0; // palette: the level of entry 0 (entry 1 the other)
        uint16_t compression = COMPRESSION_LZW;
    };
    const Case cases[] = {
        {"palette, entry 0 black", PHOTOMETRIC_PALETTE, 1, 0},
        {"palette, entry 0 white", PHOTOMETRIC_PALETTE, 1, 65535},
        {"8-bit grey, min is black", PHOTOMETRIC_MINISBLACK, 8, 0},
        {"8-bit grey, min is white, uncompressed", PHOTOMETRIC_MINISWHITE, 8, 0, COMPRESSION_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("bw.tif");
        TIFF *tif = TIFFOpen(path.c_str(), "w");
        ASSERT_TRUE(tif);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, length);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
        // The second entry is the opposite of the first, 0 with 65535. The same table serves red,
        // green and blue below, which makes both entries neutral greys.
        std::vector<uint16_t> map{c.entry0, static_cast<uint16_t>(65535 - c.entry0)};
        if (c.photometric == PHOTOMETRIC_PALETTE)
            TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
        for (uint32_t y = 0; y < length; ++y) {
            std::vector<uint8_t> line(c.bits == 1 ? RowBytes(width) : width);
            for (uint32_t x = 0; x < width; ++x) {
                const bool black = sheet.pel(x, y);
                if (c.bits == 1) {
                    const bool one = black == (c.entry0 != 0); // index 1 is black when entry 0 is white
                    if (one)
                        line[x / 8] |= uint8_t(0x80 >> (x % 8));
                } else {
                    // The high value stands for black only where the lowest value is white; so a
                    // black pel is 255 there and 0 under the other photometric.
                    const bool high = black == (c.photometric == PHOTOMETRIC_MINISWHITE);
                    line[x] = high ? 255 : 0;
                }
            }
            ASSERT_EQ(TIFFWriteScanline(tif, line.data(), y, 0), 1);
        }
        TIFFClose(tif);
        std::string error;
        auto reader = raster::OpenTiffReader(path, 0, -1, &error);
        ASSERT_TRUE(reader) << error;
        ExpectRows(*reader, sheet);
    }

    // 222 bytes claiming an uncompressed 8-bit page of 30000 x 30000.
    const std::string path = dir.file("claim.tif");
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(tif);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    uint8_t line[8] = {};
    ASSERT_EQ(TIFFWriteScanline(tif, line, 0, 0), 1);
    TIFFClose(tif);
    std::vector<unsigned char> bytes = ReadFileBytes(path);
    // The first directory's ImageWidth and ImageLength (SHORT or LONG).
    const uint32_t ifd = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t(bytes[7]) << 24;
    const unsigned entries = bytes[ifd] | bytes[ifd + 1] << 8;
    for (unsigned i = 0; i < entries; ++i) {
        // A directory is a 2-byte count followed by entries of 12 bytes: tag (2), type (2), count
        // (4) and value (4). Entry i therefore starts at 2 + 12 i.
        unsigned char *e = bytes.data() + ifd + 2 + 12 * i;
        const unsigned tag = e[0] | e[1] << 8;
        if (tag == TIFFTAG_IMAGEWIDTH || tag == TIFFTAG_IMAGELENGTH) {
            // Makes the value a 4-byte one, whichever type libtiff chose, and then writes 30000,
            // which is 0x7530, as 0x30 and 0x75 followed by two zeros. The entry's count, bytes 4
            // to 7, stays as it was.
            e[2] = 4, e[3] = 0; // LONG
            e[8] = 30000 & 0xff, e[9] = 30000 >> 8, e[10] = 0, e[11] = 0;
        }
    }
    WriteFileBytes(path, bytes);
    std::string error;
    // A threshold is given so that greyness cannot be the reason for the refusal. At one byte a
    // pel the claim amounts to 900,000,000 bytes, which the message sets against the real size of
    // the file.
    EXPECT_FALSE(raster::OpenTiffReader(path, 0, 128, &error));
    EXPECT_EQ(error, "the page claims 30000 x 30000 pels uncompressed, more than the file's " +
                         std::to_string(bytes.size()) + " bytes can hold");
}

// Palette indices of any depth up to 8 bits are packed across byte
// boundaries (3, 5, 6 and 7 bits too); each is looked up in the colour map.
TEST(TiffReader, PaletteIndicesOfEveryDepth)
{
    TempDir dir;
    // 101 pels do not end on a byte boundary at any depth below 8; at 3 bits, for example, a row
    // takes 303 bits and so 38 bytes.
    const uint32_t width = 101, length = 3;
    for (uint16_t bits = 1; bits <= 8; ++bits) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const unsigned colours = 1u << bits;
        // Index i is grey i / (colours - 1); pel x has index x % colours.
        std::vector<uint16_t> map(colours);
        // Spreads the greys evenly over the 16-bit range: at 2 bits the entries are 0, 21845,
        // 43690 and 65535.
        for (unsigned i = 0; i < colours; ++i)
            map[i] = static_cast<uint16_t>(colours == 1 ? 0 : i * 65535u / (colours - 1));
        std::vector<uint8_t> line((width * bits + 7) / 8);
        // Writes each index highest bit first at bit x * bits of the row. At 3 bits, pel 2 has
        // index 2 (binary 010) and takes bits 6, 7 and 8, so it runs from the first byte into the
        // second; only bit 7 is set, the lowest of byte 0.
        for (uint32_t x = 0; x < width; ++x)
            for (unsigned b = 0; b < bits; ++b)
                if ((x % colours >> (bits - 1 - b)) & 1)
                    line[(x * bits + b) / 8] |= static_cast<uint8_t>(0x80 >> ((x * bits + b) % 8));

        const std::string path = dir.file("palette" + std::to_string(bits) + ".tif");
        TIFF *tif = TIFFOpen(path.c_str(), "w");
        ASSERT_TRUE(tif);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, length);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
        for (uint32_t y = 0; y < length; ++y)
            ASSERT_EQ(TIFFWriteScanline(tif, line.data(), y, 0), 1);
        TIFFClose(tif);

        std::string error;
        auto reader = raster::OpenTiffReader(path, 0, 128, &error);
        ASSERT_TRUE(reader) << error;
        Bitmap expect{width, length, std::vector<uint8_t>(RowBytes(width) * length)};
        // The upper byte of the colour map entry is what the threshold is held against: at 2 bits,
        // entry 1 gives 85 and is black, entry 2 gives 170 and is white.
        for (uint32_t y = 0; y < length; ++y)
            for (uint32_t x = 0; x < width; ++x)
                if ((map[x % colours] >> 8) < 128)
                    expect.set(x, y);
        ExpectRows(*reader, expect);
    }
}

TEST(TiffFiles, RefusalsSayWhatIsWrong)
{
    TempDir dir;
    std::string error;
    raster::TiffPage page;
    // A file that does not exist and one that is no TIFF are reported in the same words.
    EXPECT_FALSE(raster::ProbeTiff(dir.file("missing.tif"), 0, &page, &error));
    EXPECT_NE(error.find("not a readable TIFF file"), std::string::npos) << error;
    WriteFileBytes(dir.file("text.tif"), {'h', 'e', 'l', 'l', 'o'});
    EXPECT_FALSE(raster::OpenTiffReader(dir.file("text.tif"), 0, -1, &error));
    EXPECT_NE(error.find("not a readable TIFF file"), std::string::npos) << error;
    // Empty data are refused before they can become a TIFF with an empty strip.
    EXPECT_FALSE(raster::WriteTiffG4(dir.file("empty.tif"), Info{8, 8, 0}, {}, &error));
    EXPECT_EQ(error, "there is no Group 4 data to write");
}

// The Group 4 bytes become the single strip unchanged, and the file is a
// plain Group 4 TIFF to any reader.
TEST(TiffFiles, G4DataBecomesTheStripOfATiff)
{
    TempDir dir;
    const Bitmap b = Drawing(1728, 120);
    const std::vector<uint8_t> g4 = EncodeG4(b);
    const Info info{b.width, b.length, 400};
    const std::string path = dir.file("g4.tif"), streamed = dir.file("streamed.tif");
    std::string error;
    ASSERT_TRUE(raster::WriteTiffG4(path, info, g4, &error)) << error;
    ASSERT_TRUE(raster::WriteTiffG4Stream(streamed, info, ReadFrom(g4, 1000), &error)) << error;
    // The two writers must produce the same file byte for byte, though one has all the data at
    // once and the other gets them in pieces of at most 1000 bytes.
    EXPECT_EQ(ReadFileBytes(path), ReadFileBytes(streamed));

    raster::TiffPage page;
    ASSERT_TRUE(raster::ProbeTiff(path, 0, &page, &error)) << error;
    EXPECT_TRUE(page.g4SingleStrip);
    EXPECT_EQ(page.pages, 1);
    EXPECT_EQ(page.info.width, b.width);
    EXPECT_EQ(page.info.length, b.length);
    EXPECT_DOUBLE_EQ(page.info.dpi, 400);
    std::vector<uint8_t> strip;
    ASSERT_TRUE(raster::ReadTiffG4Strip(path, 0, &strip, &error)) << error;
    // The strip is compared with the coder's output as a whole, so the end-of-block code and the
    // fill must survive as well as the rows.
    EXPECT_EQ(strip, g4);

    // libtiff itself decodes the same pels ...
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    ASSERT_TRUE(tif);
    uint16_t photometric = 0, fillOrder = 0, unit = 0;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    // The defaulted form is used because a file may leave this tag out, in which case libtiff
    // supplies the usual order, highest bit first.
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    EXPECT_EQ(photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_EQ(fillOrder, FILLORDER_MSB2LSB);
    EXPECT_EQ(unit, RESUNIT_INCH);
    std::vector<uint8_t> row(RowBytes(b.width));
    for (uint32_t y = 0; y < b.length; ++y) {
        ASSERT_EQ(TIFFReadScanline(tif, row.data(), y, 0), 1);
        ASSERT_EQ(0, std::memcmp(row.data(), b.row(y), row.size())) << "row " << y;
    }
    TIFFClose(tif);

    // ... and tiffinfo names the compression.
    const std::string said = Shell("tiffinfo " + Quoted(path) + " 2>&1");
    // The command's error output is joined to its normal output, so if tiffinfo is absent or
    // complains, the failure message shows what it said.
    EXPECT_NE(said.find("CCITT Group 4"), std::string::npos) << said;
    EXPECT_NE(said.find("1728"), std::string::npos) << said;
}

// ---- PNG ----------------------------------------------------------------------

// The whole image as 8-bit grey, through libpng's simplified interface.
std::vector<uint8_t> PngGrey(const std::string &path, png_image *image)
{
    *image = {};
    // libpng's simplified interface needs a zeroed structure with the version filled in before the
    // first call.
    image->version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> pels;
    // An empty result stands for failure, here and below; the caller checks the size before using
    // the pels.
    if (!png_image_begin_read_from_file(image, path.c_str()))
        return pels;
    // Must come after the header has been read, which sets the format to the file's own, and
    // before the size is worked out, which depends on it.
    image->format = PNG_FORMAT_GRAY;
    pels.resize(PNG_IMAGE_SIZE(*image));
    if (!png_image_finish_read(image, nullptr, pels.data(), 0, nullptr))
        pels.clear();
    return pels;
}

TEST(PngFiles, BilevelRoundTripWithDensity)
{
    TempDir dir;
    const Bitmap b = Drawing(301, 77);
    const std::string path = dir.file("page.png");
    std::string error;
    auto writer = raster::OpenPngWriter(path, Info{b.width, b.length, 300}, &error);
    ASSERT_TRUE(writer) << error;
    for (uint32_t y = 0; y < b.length; ++y)
        ASSERT_TRUE(writer->WriteRow(b.row(y))) << writer->error();
    ASSERT_TRUE(writer->Finish()) << writer->error();

    auto reader = raster::OpenPngReader(path, -1, &error);
    ASSERT_TRUE(reader) << error;
    // PNG keeps density as a whole number of pels per metre: 300 dpi is 11811.02, stored as 11811,
    // which reads back as about 299.9994. An exact comparison would fail.
    EXPECT_NEAR(reader->info().dpi, 300, 0.01);
    ExpectRows(*reader, b);

    // To other readers black is black, and the file is 1-bit grey.
    png_image image;
    const std::vector<uint8_t> grey = PngGrey(path, &image);
    ASSERT_EQ(grey.size(), std::size_t{b.width} * b.length);
    // A set bit in the bitmap is black, which must appear as grey 0 to an ordinary reader, and a
    // clear one as 255.
    for (uint32_t y = 0; y < b.length; ++y)
        for (uint32_t x = 0; x < b.width; ++x)
            ASSERT_EQ(grey[y * b.width + x], b.pel(x, y) ? 0 : 255) << x << "," << y;
    png_image_free(&image);
}

TEST(PngFiles, GreyAndColourNeedAThreshold)
{
    TempDir dir;
    const uint32_t width = 40, length = 5;
    struct Case {
        const char *name;
        png_uint_32 format;
        unsigned channels;
    };
    const Case cases[] = {
        {"grey", PNG_FORMAT_GRAY, 1}, {"colour", PNG_FORMAT_RGB, 3}, {"grey+alpha", PNG_FORMAT_GA, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".png");
        std::vector<uint8_t> pels(width * length * c.channels, 255);
        for (uint32_t y = 0; y < length; ++y)
            for (uint32_t x = 0; x < width; ++x)
                for (unsigned k = 0; k < std::min(c.channels, 3u); ++k)
                    pels[(y * width + x) * c.channels + k] = static_cast<uint8_t>(6 * x);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = width;
        image.height = length;
        image.format = c.format;
        ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pels.data(), 0, nullptr));

        std::string error;
        // Unlike 8-bit grey in a TIFF, grey in a PNG is refused at opening when there is no
        // threshold, before any row is read.
        EXPECT_FALSE(raster::OpenPngReader(path, -1, &error));
        EXPECT_NE(error.find("not a bilevel image"), std::string::npos) << error;
        EXPECT_NE(error.find("threshold"), std::string::npos) << error;

        auto reader = raster::OpenPngReader(path, 100, &error);
        ASSERT_TRUE(reader) << error;
        // The file was written without a density, which the reader reports as 0.
        EXPECT_EQ(reader->info().dpi, 0);
        // The same picture for all three forms: pels 0 to 16 black in every row, since 6 x 16 = 96
        // is below 100 and 6 x 17 = 102 is not.
        Bitmap expect{width, length, std::vector<uint8_t>(RowBytes(width) * length)};
        for (uint32_t y = 0; y < length; ++y)
            for (uint32_t x = 0; x < width; ++x)
                if (6 * x < 100)
                    expect.set(x, y);
        ExpectRows(*reader, expect);
    }
    std::string error;
    WriteFileBytes(dir.file("not.png"), {'P', '4', '\n'});
    EXPECT_FALSE(raster::OpenPngReader(dir.file("not.png"), -1, &error));
    EXPECT_EQ(error, "not a PNG file");
}

// ---- PBM ----------------------------------------------------------------------

TEST(PbmFiles, BinaryRoundTripAndPlainText)
{
    TempDir dir;
    const Bitmap b = Drawing(29, 13);
    const std::string path = dir.file("page.pbm");
    std::string error;
    auto writer = raster::OpenPbmWriter(path, Info{b.width, b.length, 0}, &error);
    ASSERT_TRUE(writer) << error;
    for (uint32_t y = 0; y < b.length; ++y)
        ASSERT_TRUE(writer->WriteRow(b.row(y)));
    ASSERT_TRUE(writer->Finish()) << writer->error();
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    const std::string header = "P4\n29 13\n";
    // The header is 9 bytes, and each row of 29 pels takes 4, so the 13 rows add 52 and the file
    // has 61. After the header come the bitmap's bytes unchanged, as binary PBM also packs pels
    // highest bit first with 1 for black.
    ASSERT_EQ(bytes.size(), header.size() + b.bits.size());
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + header.size()), header);
    EXPECT_TRUE(std::equal(b.bits.begin(), b.bits.end(), bytes.begin() + header.size()));

    auto reader = raster::OpenPbmReader(path, &error);
    ASSERT_TRUE(reader) << error;
    ExpectRows(*reader, b);

    // The same image as plain text, with comments and uneven spacing.
    std::string plain = "P1\n# drawn by a test\n29 # width\n13\n";
    for (uint32_t y = 0; y < b.length; ++y) {
        // A space follows only pels 0, 5, 10 and so on, and the other digits touch. The reader
        // must take one digit as one pel and not read "01" as a single number.
        for (uint32_t x = 0; x < b.width; ++x)
            plain += (b.pel(x, y) ? "1" : "0") + std::string(x % 5 == 0 ? " " : "");
        plain += "\n";
    }
    WriteFileBytes(dir.file("plain.pbm"), std::vector<unsigned char>(plain.begin(), plain.end()));
    reader = raster::OpenPbmReader(dir.file("plain.pbm"), &error);
    ASSERT_TRUE(reader) << error;
    ExpectRows(*reader, b);
}

TEST(PbmFiles, ShortAndMalformedFiles)
{
    TempDir dir;
    struct Case {
        const char *name;
        std::string text;
        const char *openError; // nullptr: opens, then fails on a row
        const char *rowError;
    };
    // The short binary file needs 2 bytes for each of 3 rows and has 4, so rows 1 and 2 are whole
    // and row 3 is missing. The short plain one has 3 of its 4 pels, so row 2 is incomplete.
    // Faults in the header show at opening, faults in the pels only when their row is read.
    const Case cases[] = {
        {"binary, short", "P4\n16 3\n\x01\x02\x03\x04", nullptr, "data ends at row 3 of 3"},
        {"plain, short", "P1\n2 2\n0 1 1", nullptr, "data ends at row 2 of 2"},
        {"plain, bad digit", "P1\n2 1\n0 7", nullptr, "undecodable data at row 1: '7' is not a pel (0 or 1)"},
        {"no size", "P4\n", "the PBM header has no valid width and height", nullptr},
        {"not PBM", "P5\n2 2\n255\n", "not a PBM file (P1 or P4)", nullptr},
        {"zero width", "P4\n0 5\n", "the image has no pels (width 0, length 5)", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("bad.pbm");
        WriteFileBytes(path, std::vector<unsigned char>(c.text.begin(), c.text.end()));
        std::string error;
        auto reader = raster::OpenPbmReader(path, &error);
        if (c.openError) {
            EXPECT_FALSE(reader);
            EXPECT_EQ(error, c.openError);
            continue;
        }
        ASSERT_TRUE(reader) << error;
        std::vector<uint8_t> row(RowBytes(reader->info().width));
        // Reads until a row fails. A reader that wrongly accepted all the rows would also end the
        // loop, but with no error, and the comparison below would catch it.
        while (reader->ReadRow(row.data())) {}
        EXPECT_EQ(reader->error(), c.rowError);
    }
}

} // namespace
