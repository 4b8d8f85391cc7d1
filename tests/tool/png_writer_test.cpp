// The PNG writer of the raster layer: files read back with libpng (pels,
// density, texts, every chunk's CRC against zlib's), checked by GDAL and
// GraphicsMagick against libpng's own writing of the same pels, texts it
// must refuse, and outputs that fail.  Also the reader's tolerance of a bad
// Adler-32 when the chunk CRCs hold.
#include "shell.h"
#include "codecs/pngwriter.h"
#include "raster/raster.h"
#include "rasterfiles.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tempdir.h"

namespace {

using raster::Info;
using raster::PngFilter;
using raster::PngText;
using raster::PngWriteOptions;

// Rows as the writer takes them: bilevel (1 = black, zero pad bits) or
// 8-bit grey, RowBytes or width bytes each.
struct Image {
    uint32_t width = 0, length = 0;
    // Bits per pel, 1 or 8. The depth decides how stride(), row() and sample() read bytes, so it
    // has to be set together with bytes and not changed afterwards.
    int depth = 1;
    std::vector<uint8_t> bytes;

    // Bytes from the start of one row to the next, with no padding beyond the row's last byte. At
    // depth 8 a pel is a byte, so the width itself is the stride.
    std::size_t stride() const { return depth == 1 ? raster::RowBytes(width) : width; }
    const uint8_t *row(uint32_t y) const { return bytes.data() + y * stride(); }
    // The stored sample at x, y: PNG's grey (0 = black).
    unsigned sample(uint32_t x, uint32_t y) const
    {
        if (depth == 8)
            return row(y)[x];
        // The leftmost pel is the top bit of a byte: pel 10 is in byte 1, shifted down by 5. The
        // bit is then inverted, because rows hold 1 for black while PNG's grey holds 0 for black.
        // At depth 8 nothing is inverted.
        return ((row(y)[x / 8] >> (7 - x % 8)) & 1) ? 0 : 1;
    }
};

// Runs of both colours, rows repeated (which Up turns into zeros), rows of
// noise and a diagonal, so that every byte of a row matters somewhere.
Image MakeImage(uint32_t width, uint32_t length, int depth)
{
    Image image{width, length, depth, {}};
    // Zeroed before drawing, because the bilevel branch below only sets bits. White pels and the
    // pad bits after the last pel thus stay zero, as the writer's rows require.
    image.bytes.assign(image.stride() * length, 0);
    // The seed comes from the size and depth, so the same arguments give the same image each time,
    // also on another thread or in another test. The tests that compare whole files byte by byte
    // depend on this.
    std::mt19937 random(width * 31u + length * 7u + depth);
    for (uint32_t y = 0; y < length; ++y) {
        uint8_t *row = image.bytes.data() + y * image.stride();
        // Rows 2, 7, 12 and so on are copies of the row above, which is complete by then because
        // rows are filled from the top down.
        if (y % 5 == 2 && y > 0) {
            std::memcpy(row, row - image.stride(), image.stride());
            continue;
        }
        for (uint32_t x = 0; x < width; ++x) {
            // The diagonal wraps at the width: in an image 9 pels wide, row 10 has its black pel
            // at x = 1. At depth 8 black becomes a value from 0 to 63 and white one from 248 to
            // 255, so grey rows vary even where the bilevel ones would be plain.
            const bool black = (x + y) % 97 < 3 || (y % 3 == 0 && random() % 7 == 0) || x == y % width;
            if (depth == 8)
                row[x] = black ? static_cast<uint8_t>(random() % 64) : static_cast<uint8_t>(255 - random() % 8);
            else if (black)
                row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }
    return image;
}

// Creates the file or empties an existing one. The result is negative on failure, and the caller
// closes the descriptor.
int OpenForWriting(const std::string &path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// Writes image through the writer into fd; the error of the first failure.
std::string WriteImage(int fd, const Image &image, double dpi, const PngWriteOptions &options)
{
    // An empty result means success. Otherwise the prefix tells whether opening, a row or
    // finishing failed, which matters since a failed write may be reported later than the row that
    // caused it.
    std::string error;
    // Info carries no depth: the writer takes it from options.bitDepth, not from image.depth, so a
    // caller with grey rows has to set it. The writer is destroyed on return, before the callers
    // close fd.
    auto writer = raster::OpenPngWriterFd(fd, Info{image.width, image.length, dpi}, options, &error);
    if (!writer)
        return "open: " + error;
    for (uint32_t y = 0; y < image.length; ++y)
        if (!writer->WriteRow(image.row(y)))
            return "row: " + writer->error();
    if (!writer->Finish())
        return "finish: " + writer->error();
    return "";
}

// A PNG file as libpng reads it, with no transformation.
struct Decoded {
    bool ok = false;
    std::string error;
    uint32_t width = 0, length = 0;
    // No PNG colour type is -1, so a decode that stops before the header is read cannot pass for
    // grey.
    int depth = 0, colourType = -1;
    bool hasPhys = false;
    png_uint_32 xppm = 0, yppm = 0;
    int unit = -1;
    std::vector<PngText> texts;
    std::vector<std::vector<uint8_t>> rows;
};

// One object serves libpng both as the source of bytes and as the place for the error message, so
// ReadFromMemory and OnError each get it back through their own libpng pointer.
struct ReadContext {
    // Borrowed: the vector has to outlive the decoding, which it does because Decode gets it by
    // reference and finishes before it returns.
    const std::vector<uint8_t> *bytes;
    std::size_t at;
    char error[200];
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count)
{
    auto *ctx = static_cast<ReadContext *>(png_get_io_ptr(png));
    // The check comes before the copy, so a truncated file ends in a libpng error with a message
    // and not in a read beyond the vector. png_error does not return.
    if (ctx->at + count > ctx->bytes->size())
        png_error(png, "read past the end of the file");
    std::memcpy(out, ctx->bytes->data() + ctx->at, count);
    ctx->at += count;
}

// libpng requires that an error handler does not return. This one keeps the message, cut to 199
// characters if longer, and jumps back to the setjmp in DecodeInto, which then returns false.
[[noreturn]] void OnError(png_structp png, png_const_charp message)
{
    auto *ctx = static_cast<ReadContext *>(png_get_error_ptr(png));
    std::snprintf(ctx->error, sizeof ctx->error, "%s", message);
    png_longjmp(png, 1);
}

// Nothing with a destructor lives across the setjmp.
bool DecodeInto(png_structp png, png_infop info, png_infop end, Decoded *d)
{
    // A libpng error in the calls below lands here a second time with a non-zero value. What was
    // decoded up to then stays in *d, which belongs to the caller and so is destroyed normally.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, png_get_io_ptr(png), ReadFromMemory);
    // Damage to an ancillary chunk is an error here, not a warning.
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    // libpng refuses by default images wider or higher than a million pels. The test row of
    // 2100001 pels needs the limit raised, here to the largest size PNG can state.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    d->width = png_get_image_width(png, info);
    d->length = png_get_image_height(png, info);
    d->depth = png_get_bit_depth(png, info);
    d->colourType = png_get_color_type(png, info);
    d->hasPhys = png_get_pHYs(png, info, &d->xppm, &d->yppm, &d->unit) != 0;
    png_textp texts = nullptr;
    // png_read_info stops at the first IDAT, so these are the texts that precede the image data.
    // Texts after it would go to the end info and be missing from the result, which makes the
    // tests check their position too.
    const int count = png_get_text(png, info, &texts, nullptr);
    for (int i = 0; i < count; ++i)
        d->texts.push_back({texts[i].key, std::string(texts[i].text, texts[i].text_length)});
    d->rows.resize(d->length);
    for (auto &row : d->rows) {
        row.resize(png_get_rowbytes(png, info));
        png_read_row(png, row.data(), nullptr);
    }
    // Reads on to IEND, so damage after the last row still fails the decode.
    png_read_end(png, end);
    return true;
}

Decoded Decode(const std::vector<uint8_t> &bytes)
{
    Decoded d;
    // The message starts empty, so Decoded::error stays empty when libpng reports no error.
    ReadContext ctx{&bytes, 0, ""};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, OnError, nullptr);
    png_infop info = png_create_info_struct(png), end = png_create_info_struct(png);
    png_set_read_fn(png, &ctx, ReadFromMemory);
    d.ok = DecodeInto(png, info, end, &d);
    d.error = ctx.error;
    png_destroy_read_struct(&png, &info, &end);
    return d;
}

// The chunk types in order, each CRC checked against zlib's.
std::vector<std::string> ChunkTypes(const std::vector<uint8_t> &bytes, bool *crcsHold)
{
    // PNG stores its numbers with the high byte first. Each byte is widened to uint32_t before the
    // shift, since a byte of 0x80 or more shifted by 24 as an int would reach the sign bit.
    auto get32 = [&](std::size_t at) {
        return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
    };
    std::vector<std::string> types;
    *crcsHold = true;
    // The first chunk follows the 8-byte signature, which is skipped here unchecked; libpng checks
    // it in Decode.
    std::size_t at = 8;
    // A chunk costs 12 bytes besides its data: length, type and CRC of 4 bytes each. An IEND
    // without data is exactly 12 bytes, so the comparison has to admit equality.
    while (at + 12 <= bytes.size()) {
        const uint32_t length = get32(at);
        if (at + 12 + length > bytes.size())
            break;
        types.emplace_back(reinterpret_cast<const char *>(&bytes[at + 4]), 4);
        // The CRC covers the type and the data but not the length field, hence the start at + 4
        // and the count of 4 + length. With 13 bytes of IHDR data that is 17 bytes, and the stored
        // CRC is at offset 21 of the chunk.
        if (crc32(0, &bytes[at + 4], 4 + length) != get32(at + 8 + length))
            *crcsHold = false;
        at += 12 + length;
    }
    // Both stray bytes after the last chunk and a chunk that claims more than the file holds leave
    // at short of the end. The extra entry then becomes the last one, so a check that the file
    // ends with IEND fails.
    if (at != bytes.size())
        types.push_back("(trailing bytes)");
    return types;
}

// The sizes and depth are asserted first because the loops index d.rows by the image's own
// dimensions. A failed assertion leaves this function only, and the calling test goes on.
void ExpectPels(const Decoded &d, const Image &image)
{
    ASSERT_EQ(d.width, image.width);
    ASSERT_EQ(d.length, image.length);
    ASSERT_EQ(d.depth, image.depth);
    ASSERT_EQ(d.colourType, PNG_COLOR_TYPE_GRAY);
    for (uint32_t y = 0; y < image.length; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            // No inversion here, unlike in sample(): libpng hands over PNG's own bits, where 0 is
            // black, and sample() has already turned the image's bits into that sense.
            const unsigned got = image.depth == 8 ? d.rows[y][x] : (d.rows[y][x / 8] >> (7 - x % 8)) & 1;
            ASSERT_EQ(got, image.sample(x, y)) << "pel " << x << "," << y;
        }
}

TEST(PngWriter, EverySizeAndDepthReadsBackInLibpng)
{
    struct Size {
        uint32_t width, length;
    };
    // Widths around a byte and a 16-byte vector; a page of several blocks
    // and IDAT chunks; rows wider than a block.
    const Size sizes[] = {{1, 1}, {7, 3}, {8, 2}, {9, 5}, {63, 7}, {64, 9}, {65, 4}, {4099, 1301}, {2100001, 3}};
    // The third text repeats the first keyword with an empty text: duplicates have to be kept
    // apart, in the given order, and an empty text must not be dropped. The second holds a line
    // feed and a Latin-1 byte.
    const PngText texts[] = {{"srcdocid", "A-4711"}, {"notes", "line one\nline two, caf\xe9"}, {"srcdocid", ""}};
    TempDir dir;
    int n = 0;
    for (const Size &size : sizes)
        for (int depth : {1, 8})
            for (const PngFilter filter : {PngFilter::Adaptive, PngFilter::Up, PngFilter::None})
                for (const bool extras : {false, true}) {
                    // The widest size is tested at depth 1 alone, where its 2100001 pels pack into
                    // 262501 bytes a row.
                    if (depth == 8 && size.width > 100000)
                        continue;
                    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.length) + " depth " +
                                 std::to_string(depth) +
                                 (filter == PngFilter::Up     ? " Up"
                                  : filter == PngFilter::None ? " None"
                                                              : " Adaptive") +
                                 (extras ? " with density and texts" : ""));
                    const Image image = MakeImage(size.width, size.length, depth);
                    PngWriteOptions options;
                    options.bitDepth = depth;
                    options.filter = filter;
                    if (extras)
                        options.texts.assign(std::begin(texts), std::end(texts));
                    const std::string path = dir.file("out" + std::to_string(n++) + ".png");
                    const int fd = OpenForWriting(path);
                    ASSERT_GE(fd, 0);
                    // A density of 0 stands for none: the checks below then expect no pHYs chunk,
                    // and one when 400 is given.
                    EXPECT_EQ(WriteImage(fd, image, extras ? 400 : 0, options), "");
                    ::close(fd);

                    const std::vector<uint8_t> bytes = ReadFileBytes(path);
                    bool crcs = false;
                    const std::vector<std::string> types = ChunkTypes(bytes, &crcs);
                    EXPECT_TRUE(crcs);
                    // Fatal, since the index types.size() - 2 below would wrap round for a list of
                    // one entry. Three is the least a valid grey file has: IHDR, IDAT and IEND.
                    ASSERT_GE(types.size(), 3u);
                    EXPECT_EQ(types.front(), "IHDR");
                    EXPECT_EQ(types.back(), "IEND");
                    EXPECT_EQ(types[types.size() - 2], "IDAT");
                    EXPECT_EQ(std::count(types.begin(), types.end(), "tEXt"), extras ? 3 : 0);
                    EXPECT_EQ(std::count(types.begin(), types.end(), "pHYs"), extras ? 1 : 0);

                    const Decoded d = Decode(bytes);
                    ASSERT_TRUE(d.ok) << d.error;
                    ExpectPels(d, image);
                    EXPECT_EQ(d.hasPhys, extras);
                    if (extras) {
                        // PNG counts pels per metre: 400 / 0.0254 is 15748.03, stored as 15748.
                        EXPECT_EQ(d.xppm, 15748u); // 400 dpi
                        EXPECT_EQ(d.yppm, 15748u);
                        EXPECT_EQ(d.unit, PNG_RESOLUTION_METER);
                        ASSERT_EQ(d.texts.size(), 3u);
                        for (std::size_t i = 0; i < 3; ++i) {
                            EXPECT_EQ(d.texts[i].keyword, texts[i].keyword);
                            EXPECT_EQ(d.texts[i].text, texts[i].text);
                        }
                    }
                }
}

// The filter type of every row, from the inflated image data.
std::vector<int> RowFilters(const std::vector<uint8_t> &bytes, std::size_t rowBytes, uint32_t length)
{
    // The IDAT chunks together hold a single zlib stream that may be cut anywhere between them, so
    // their data is joined before it is inflated.
    std::vector<uint8_t> stream;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const uint32_t n =
            uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
        if (std::memcmp(&bytes[at + 4], "IDAT", 4) == 0)
            stream.insert(stream.end(), bytes.begin() + at + 8, bytes.begin() + at + 8 + n);
        at += 12 + n;
    }
    // Each row is preceded by one byte with its filter type, so a row of 100 bytes takes 101 here
    // and the filter of row y is at y * 101.
    std::vector<uint8_t> raw((rowBytes + 1) * length);
    uLongf size = raw.size();
    std::vector<int> filters;
    // uncompress takes the room in size and leaves the inflated length there. A damaged stream, or
    // one with too few rows, gives an empty list, which the caller notices by its count.
    if (uncompress(raw.data(), &size, stream.data(), stream.size()) != Z_OK || size != raw.size())
        return filters;
    for (uint32_t y = 0; y < length; ++y)
        filters.push_back(raw[y * (rowBytes + 1)]);
    return filters;
}

TEST(PngWriter, WithoutItsThreadTheWriterWritesTheSameBytes)
{
    // A sheet whose share of the threads is one deflates on the caller's
    // thread: the file must not change by a byte.  A pipe keeps the thread.
    TempDir dir;
    int n = 0;
    for (const auto &[width, length] : {std::pair<uint32_t, uint32_t>{9, 5}, {4099, 1301}, {70000, 40}})
        for (int depth : {1, 8}) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(length) + " depth " + std::to_string(depth));
            const Image image = MakeImage(width, length, depth);
            // Indexed by the flag: files[1] is written with the deflate thread, files[0] without
            // it.
            std::vector<uint8_t> files[2];
            for (const bool threaded : {true, false}) {
                PngWriteOptions options;
                options.bitDepth = depth;
                options.texts = {{"srcdocid", "A-4711"}};
                options.deflateThread = threaded;
                const std::string path = dir.file("same" + std::to_string(n++) + ".png");
                const int fd = OpenForWriting(path);
                ASSERT_GE(fd, 0);
                EXPECT_EQ(WriteImage(fd, image, 300, options), "");
                ::close(fd);
                files[threaded] = ReadFileBytes(path);
            }
            // Two files that could not be read would also be equal, so an empty one fails first.
            ASSERT_FALSE(files[1].empty());
            EXPECT_TRUE(files[0] == files[1]);
        }
}

// A worker keeps its writer buffers from file to file: whatever the files
// before left in them, the same sheet gives the same bytes as on a thread
// that never wrote a file.
TEST(PngWriter, BuffersKeptFromFileToFileChangeNoByte)
{
    TempDir dir;
    // The other images differ from the sheet in row size both ways: 70000 bytes and 2 bytes a row
    // against the sheet's 513. Buffers left too long or too short would show up in the sheet's
    // bytes.
    const Image sheet = MakeImage(4099, 1301, 1), other = MakeImage(70000, 40, 8), small = MakeImage(9, 5, 1);
    int n = 0;
    const auto write = [&](const Image &image, int depth) {
        PngWriteOptions options;
        options.bitDepth = depth;
        options.deflateThread = false; // everything on this thread
        const std::string path = dir.file("kept" + std::to_string(n++) + ".png");
        const int fd = OpenForWriting(path);
        EXPECT_EQ(WriteImage(fd, image, 300, options), "");
        ::close(fd);
        return ReadFileBytes(path);
    };
    std::vector<uint8_t> fresh, after;
    // Joined at once, so the two threads never run together and can share n, fresh and after
    // without a lock. This thread has written no file before the sheet.
    std::thread([&] { fresh = write(sheet, 1); }).join();
    // The sheet is written twice here, once after a small file and once after a large one; the
    // second result is the one compared.
    std::thread([&] {
        write(other, 8);
        write(small, 1);
        write(sheet, 1);
        write(other, 8);
        after = write(sheet, 1);
    }).join();
    ASSERT_FALSE(fresh.empty());
    EXPECT_TRUE(fresh == after);
}

TEST(PngWriter, AdaptiveTakesUpForRepeatedRowsAndNoneForNoise)
{
    // 32 rows of a drawing (dots that repeat, a line that moves a byte a
    // row), 32 rows of noise, then the drawing again.  Each group of 16
    // rows takes Up when its first row is much like the one above, else
    // None; and Up against any row but the one above would be wrong.
    const uint32_t width = 800, length = 96, bytes = raster::RowBytes(width);
    // 800 pels are 100 bytes a row. With 96 rows the solid byte at i == y always falls inside the
    // row.
    Image image{width, length, 1, std::vector<uint8_t>(bytes * length)};
    std::mt19937 random(7);
    for (uint32_t y = 0; y < length; ++y)
        for (uint32_t i = 0; i < bytes; ++i)
            image.bytes[y * bytes + i] = (y / 32) % 2  ? static_cast<uint8_t>(random())
                                         : i == y      ? 0xff
                                         : i % 10 == 3 ? 0x18
                                                       : 0;
    TempDir dir;
    const std::string path = dir.file("adaptive.png");
    const int fd = OpenForWriting(path);
    // Written with the default options, so the choice of filters checked below is the one a caller
    // gets who sets nothing.
    ASSERT_EQ(WriteImage(fd, image, 0, PngWriteOptions{}), "");
    ::close(fd);
    const std::vector<uint8_t> file = ReadFileBytes(path);
    const Decoded d = Decode(file);
    ASSERT_TRUE(d.ok) << d.error;
    ExpectPels(d, image);
    const std::vector<int> filters = RowFilters(file, bytes, length);
    ASSERT_EQ(filters.size(), length);
    // In PNG's numbering 2 is Up and 0 is None. Group 4, rows 64 to 79, is drawing again but its
    // first row lies under noise, so None is expected; group 5 follows drawing and takes Up. The
    // -1 is never compared, as the loop starts at row 16.
    const int expected[] = {-1, 2, 0, 0, 0, 2}; // by group; the first has no row above
    for (uint32_t y = 16; y < length; ++y)
        EXPECT_EQ(filters[y], expected[y / 16]) << "row " << y;
}

// libpng's own writing of the same pels, as the peers' reference.
bool WriteWithLibpng(const std::string &path, const Image &image)
{
    png_image out{};
    out.version = PNG_IMAGE_VERSION;
    out.width = image.width;
    out.height = image.length;
    out.format = PNG_FORMAT_GRAY;
    // Always one byte a pel, whatever the image's depth: a bilevel sample of 0 or 1 becomes 0 or
    // 255. The product is taken in size_t so that it cannot wrap at 32 bits.
    std::vector<uint8_t> grey(std::size_t{image.width} * image.length);
    for (uint32_t y = 0; y < image.length; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            grey[std::size_t{y} * image.width + x] =
                static_cast<uint8_t>(image.depth == 8 ? image.sample(x, y) : image.sample(x, y) * 255);
    // A row stride of 0 tells libpng that the rows lie back to back.
    return png_image_write_to_file(&out, path.c_str(), 0, grey.data(), 0, nullptr) != 0;
}

// Cuts out what lies between a label and the next end character: "Size is 65, 9" with its newline
// gives "65, 9". Without the end character the rest of the text is returned, and without the label
// a note that names it.
std::string Between(const std::string &text, const std::string &before, char end)
{
    const std::size_t at = text.find(before);
    if (at == std::string::npos)
        return "(no " + before + ")";
    const std::size_t from = at + before.size();
    return text.substr(from, text.find(end, from) - from);
}

TEST(PngWriter, GdalAndGraphicsMagickSeeTheSamePelsAsInLibpngsOwnFile)
{
    TempDir dir;
    const struct {
        uint32_t width, length;
        int depth;
    } cases[] = {{65, 9, 1}, {1203, 517, 1}, {301, 77, 8}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.length) + " depth " + std::to_string(c.depth));
        const Image image = MakeImage(c.width, c.length, c.depth);
        const std::string ours = dir.file("ours.png"), theirs = dir.file("libpng.png");
        PngWriteOptions options;
        options.bitDepth = c.depth;
        const int fd = OpenForWriting(ours);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(WriteImage(fd, image, 300, options), "");
        ::close(fd);
        ASSERT_TRUE(WriteWithLibpng(theirs, image));

        // GDAL reads a 1-bit file as 0 and 1, libpng's 8-bit one as 0 and
        // 255: the checksum is compared within a depth, the size always.
        const std::string gdal = Shell("gdalinfo -checksum " + ours + " 2>&1");
        EXPECT_EQ(Between(gdal, "Size is ", '\n'), std::to_string(c.width) + ", " + std::to_string(c.length)) << gdal;
        if (c.depth == 8) {
            EXPECT_EQ(Between(gdal, "Checksum=", '\n'),
                      Between(Shell("gdalinfo -checksum " + theirs + " 2>&1"), "Checksum=", '\n'));
        } else {
            EXPECT_NE(gdal.find("NBITS=1"), std::string::npos) << gdal;
        }

        // Both files show the same pels although one may be 1-bit and the other 8-bit, so the mean
        // absolute error has to be exactly zero.
        const std::string compare = Shell("gm compare -metric mae " + ours + " " + theirs + " 2>&1");
        EXPECT_NE(compare.find("Total: 0.0000000000"), std::string::npos) << compare;
        // 300 dpi is 118.11 pels per centimetre to GraphicsMagick.
        EXPECT_EQ(Shell("gm identify -format '%w %h %q %x' " + ours + " 2>&1"),
                  std::to_string(c.width) + " " + std::to_string(c.length) + " " + std::to_string(c.depth) +
                      " 118.11\n");
    }

    // GDAL's checksum of a 1-bit file against a 1-bit file libpng wrote
    // through its row interface with the same pels.
    const Image image = MakeImage(1203, 517, 1);
    const std::string ours = dir.file("ours1.png"), theirs = dir.file("libpng1.png");
    const int fd = OpenForWriting(ours);
    ASSERT_EQ(WriteImage(fd, image, 0, PngWriteOptions{}), "");
    ::close(fd);
    FILE *f = std::fopen(theirs.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, image.width, image.length, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // One buffer for an inverted copy of each row: the image has 1 for black, while libpng is
    // given a 1-bit grey image, where 0 is black.
    std::vector<uint8_t> row(image.stride());
    for (uint32_t y = 0; y < image.length; ++y) {
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<uint8_t>(~image.row(y)[i]);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    EXPECT_EQ(Between(Shell("gdalinfo -checksum " + ours + " 2>&1"), "Checksum=", '\n'),
              Between(Shell("gdalinfo -checksum " + theirs + " 2>&1"), "Checksum=", '\n'));
}

TEST(PngWriter, TextsPngCannotHoldAreRefused)
{
    // The cases sit on the limits: a keyword of 79 bytes passes and one of 80 or 0 does not. The
    // text with a NUL is built with its length, 10, as it would otherwise end at the NUL. A third
    // value of true in a text asks for iTXt.
    const struct {
        PngText text;
        bool ok;
    } cases[] = {
        {{"srcdocid", "plain"}, true},
        {{std::string(79, 'k'), "longest keyword"}, true},
        {{"caf\xe9 ok", "Latin-1 \xe9\xff and a\nline feed"}, true},
        {{"", "no keyword"}, false},
        {{std::string(80, 'k'), "keyword too long"}, false},
        {{" lead", "x"}, false},
        {{"trail ", "x"}, false},
        {{"two  spaces", "x"}, false},
        {{"tab\tkey", "x"}, false},
        {{"C1\x85key", "x"}, false},
        {{"nbsp\xa0key", "x"}, false},
        {{"key", std::string("nul\0inside", 10)}, false},
        {{"key", "carriage\rreturn"}, false},
        {{"key", "C1 \x9b"}, false},
        // iTXt: UTF-8, whose continuation bytes are not C1 controls.
        {{"figid", "Zeichnung \xe2\x80\x93 \xc3\x84", true}, true},
        {{"figid", "tab\there", true}, false},
    };
    TempDir dir;
    const int fd = OpenForWriting(dir.file("t.png"));
    ASSERT_GE(fd, 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.keyword);
        std::string error;
        EXPECT_EQ(raster::CheckPngText(c.text, &error), c.ok) << error;
        PngWriteOptions options;
        // A good text goes first, so the error has to name text 2. This shows that texts are
        // counted from 1 and that the faulty one is named, not merely the first.
        options.texts = {{"first", "fine"}, c.text};
        auto writer = raster::OpenPngWriterFd(fd, Info{3, 1, 0}, options, &error);
        EXPECT_EQ(writer != nullptr, c.ok);
        if (!c.ok) {
            EXPECT_EQ(error.rfind("PNG text 2: ", 0), 0u) << error;
        }
    }
    ::close(fd);
}

TEST(PngWriter, BadArgumentsAreRefusedAtOpen)
{
    TempDir dir;
    const std::string path = dir.file("a.png");
    const int fd = OpenForWriting(path);
    // Opened after the line above has created the file, since this call would not create it.
    const int readOnly = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(readOnly, 0);
    PngWriteOptions depth2;
    depth2.bitDepth = 2;
    // A length of 0x80000000 is one more than PNG's limit of 2^31 - 1. A density of 0.001 dpi is
    // about 0.04 pels per metre, which rounds to 0, a value the test wants refused instead of
    // stored.
    const struct {
        const char *name;
        int fd;
        Info info;
        PngWriteOptions options;
        const char *says;
    } cases[] = {
        {"no width", fd, {0, 5, 0}, {}, "cannot hold an image of 0 x 5"},
        {"too long", fd, {5, 0x80000000u, 0}, {}, "cannot hold an image"},
        {"depth 2", fd, {5, 5, 0}, depth2, "1 or 8 bits"},
        {"infinite density", fd, {5, 5, HUGE_VAL}, {}, "cannot be stored"},
        {"density rounding to 0", fd, {5, 5, 0.001}, {}, "cannot be stored"},
        {"read-only descriptor", readOnly, {5, 5, 0}, {}, "not open for writing"},
        {"no descriptor", -1, {5, 5, 0}, {}, "Bad file descriptor"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(raster::OpenPngWriterFd(c.fd, c.info, c.options, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    ::close(fd);
    ::close(readOnly);
    EXPECT_EQ(ReadFileBytes(path).size(), 0u); // nothing written for a refusal
}

TEST(PngWriter, FailedWritesAreReportedNotFatal)
{
    const Image image = MakeImage(4099, 1301, 8); // several blocks and chunks
    {
        SCOPED_TRACE("/dev/full");
        // On Linux each write to this device fails with ENOSPC, which stands in for a full disk.
        // The error may surface in a row or in Finish, so the test looks for its text alone.
        const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string error = WriteImage(fd, image, 0, PngWriteOptions{});
        EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
        ::close(fd);
    }
    {
        SCOPED_TRACE("a pipe nobody reads");
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        ::close(ends[0]);
        // Writing to a pipe without a reader raises SIGPIPE besides failing with EPIPE. The error
        // text is reached only if the signal does not end the process.
        const std::string error = WriteImage(ends[1], image, 0, PngWriteOptions{});
        EXPECT_NE(error.find(std::strerror(EPIPE)), std::string::npos) << error;
        ::close(ends[1]);
    }
    {
        SCOPED_TRACE("rows missing, rows too many, and a writer dropped half way");
        TempDir dir;
        const int fd = OpenForWriting(dir.file("short.png"));
        std::string error;
        auto writer = raster::OpenPngWriterFd(fd, Info{image.width, image.length, 0}, {8, {}, PngFilter::Up}, &error);
        ASSERT_TRUE(writer) << error;
        // Stops one row early: 1300 of the 1301 rows are written, and Finish has to refuse the
        // incomplete image.
        for (uint32_t y = 0; y + 1 < image.length; ++y)
            ASSERT_TRUE(writer->WriteRow(image.row(y)));
        EXPECT_FALSE(writer->Finish());
        EXPECT_EQ(writer->error(), "only 1300 of 1301 rows were written");
        EXPECT_FALSE(writer->WriteRow(image.row(0)));

        auto small = raster::OpenPngWriterFd(fd, Info{8, 1, 0}, PngWriteOptions{}, &error);
        const uint8_t row[1] = {0x5a};
        ASSERT_TRUE(small->WriteRow(row));
        EXPECT_FALSE(small->WriteRow(row));
        EXPECT_EQ(small->error(), "more rows than the 1 of the image");
        small.reset(); // its thread has written the header and waits

        // 500 rows of 4099 bytes are about 2 MB, enough to have work under way when the writer is
        // dropped without Finish.
        auto dropped = raster::OpenPngWriterFd(fd, Info{image.width, image.length, 0}, {8, {}, PngFilter::Up}, &error);
        for (uint32_t y = 0; y < 500; ++y)
            ASSERT_TRUE(dropped->WriteRow(image.row(y)));
        dropped.reset(); // stops the deflate thread
        ::close(fd);
    }
}

TEST(PngWriter, ANonBlockingPipeIsWaitedFor)
{
    const Image image = MakeImage(4099, 1301, 8);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    std::vector<uint8_t> received;
    // The read end is made blocking again inside the thread. The ends of a pipe have separate
    // status flags, so the write end stays non-blocking and the writer meets a full pipe.
    std::thread reader([&] {
        // Slowly at first, so that the pipe fills, then until the end.
        const int in = ends[0];
        ::fcntl(in, F_SETFL, 0);
        uint8_t buffer[65536];
        for (int i = 0;; ++i) {
            if (i < 20)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const ssize_t got = ::read(in, buffer, sizeof buffer);
            // Zero means that the write end is closed and the pipe is drained; a read error ends
            // the loop as well.
            if (got <= 0)
                break;
            received.insert(received.end(), buffer, buffer + got);
        }
    });
    PngWriteOptions options;
    options.bitDepth = 8;
    EXPECT_EQ(WriteImage(ends[1], image, 0, options), "");
    ::close(ends[1]);
    // The write end has to be closed before this, or the reader would wait for more data and the
    // join would never return. After the join received can be read without a lock.
    reader.join();
    ::close(ends[0]);
    const Decoded d = Decode(received);
    ASSERT_TRUE(d.ok) << d.error;
    ExpectPels(d, image);
}

TEST(PngWriter, ThePathWriterDoesNotFollowALink)
{
    TempDir dir;
    const std::string target = dir.file("target"), link = dir.file("link.png");
    // Four known bytes make it visible if the link is followed: opening the target for writing
    // with truncation would leave it empty.
    WriteFileBytes(target, {'k', 'e', 'e', 'p'});
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    std::string error;
    EXPECT_FALSE(raster::OpenPngWriter(link, Info{8, 1, 0}, &error));
    EXPECT_NE(error.find("cannot create the file"), std::string::npos) << error;
    EXPECT_EQ(ReadFileBytes(target).size(), 4u);
}

// The last IDAT's data ends with the stream's Adler-32; chunk CRCs are
// rewritten or not to taste.
std::vector<uint8_t> Damaged(std::vector<uint8_t> bytes, bool fixCrc)
{
    // Counted back from the end of the file: IEND takes 12 bytes, the CRC of the last IDAT the 4
    // before it, and the Adler-32 the 4 before those. This needs a file whose last IDAT directly
    // precedes IEND and holds at least those 4 bytes.
    const std::size_t iend = bytes.size() - 12, crcAt = iend - 4, adlerAt = crcAt - 4;
    bytes[adlerAt] ^= 0x55;
    if (fixCrc) {
        std::size_t start = 8; // find the chunk that holds adlerAt
        for (;;) {
            const uint32_t length = uint32_t{bytes[start]} << 24 | uint32_t{bytes[start + 1]} << 16 |
                                    uint32_t{bytes[start + 2]} << 8 | bytes[start + 3];
            // The chunk that ends where IEND starts is the last IDAT. The walk has no other way
            // out, so the input has to be a whole, well-formed file.
            if (start + 12 + length == iend) {
                const uint32_t crc = static_cast<uint32_t>(crc32(0, &bytes[start + 4], 4 + length));
                for (int i = 0; i < 4; ++i)
                    bytes[crcAt + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
                break;
            }
            start += 12 + length;
        }
    }
    return bytes;
}

TEST(PngReader, AStreamChecksumIsNotCheckedButChunkCrcsAre)
{
    TempDir dir;
    const Image image = MakeImage(301, 77, 1);
    const std::string good = dir.file("good.png");
    const int fd = OpenForWriting(good);
    ASSERT_EQ(WriteImage(fd, image, 0, PngWriteOptions{}), "");
    ::close(fd);
    for (const bool fixCrc : {true, false}) {
        SCOPED_TRACE(fixCrc ? "bad Adler-32, good CRC" : "bad CRC");
        const std::string path = dir.file(fixCrc ? "adler.png" : "crc.png");
        WriteFileBytes(path, Damaged(ReadFileBytes(good), fixCrc));
        std::string error;
        auto reader = raster::OpenPngReader(path, -1, &error);
        // Opening succeeds for both files: the damage is at the end of the image data and has to
        // show up while rows are read.
        ASSERT_TRUE(reader) << error;
        std::vector<uint8_t> row(raster::RowBytes(image.width));
        bool all = true;
        for (uint32_t y = 0; y < image.length && all; ++y) {
            all = reader->ReadRow(row.data());
            if (all) {
                // Compared with the image's own bytes, so the reader has to give back 1 for black
                // and zero pad bits, the form in which the writer took the rows.
                ASSERT_EQ(0, std::memcmp(row.data(), image.row(y), row.size())) << "row " << y;
            }
        }
        // With the CRC put right all rows come through despite the wrong Adler-32. With the CRC
        // left as it was, some row has to fail.
        EXPECT_EQ(all, fixCrc) << reader->error();
        if (!fixCrc) {
            EXPECT_NE(reader->error().find("CRC"), std::string::npos) << reader->error();
        }
    }
}

} // namespace
