/*
 * Makes drawings as bitmaps, writes them as TIFF, PBM, PNG and CALS files, reads images back, and
 * runs the command-line tool on them. A Bitmap has black as 1, the leftmost pel in the top bit and
 * rows of stride() bytes, and each format's code converts to or from that. Group 4 data comes from
 * libtiff: WriteTiff makes a scratch file of one strip, ReadTiffFacts takes that strip undecoded,
 * and the CALS makers put it behind a header. RunCals waits for the tool and collects its output,
 * while SpawnCals returns at once and leaves the waiting to WaitCals.
 */
#include "toolfixtures.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include "tempdir.h"

// POSIX leaves this declaration to the program; it is passed on so that the tool runs in the
// tests' own environment.
extern char **environ;

namespace {

// Points outside the sheet are dropped, so MakeDrawing can let shapes run over the edge; the
// coordinates are signed so that negative ones are caught. Pel x = 10 is byte 1, mask 0x20.
void Set(Bitmap &bitmap, int64_t x, int64_t y)
{
    if (x < 0 || y < 0 || x >= bitmap.width || y >= bitmap.length)
        return;
    bitmap.bits[static_cast<std::size_t>(y) * bitmap.stride() + static_cast<std::size_t>(x / 8)] |=
        static_cast<uint8_t>(0x80 >> (x % 8));
}

// Flips padding bits along with the pels, and leaves the bitmap's own row untouched.
std::vector<uint8_t> Inverted(const uint8_t *row, std::size_t bytes)
{
    std::vector<uint8_t> out(row, row + bytes);
    for (uint8_t &b : out)
        b = static_cast<uint8_t>(~b);
    return out;
}

// The tool wrote through a duplicate of this descriptor, which shares its file offset, so without
// the seek reading would start at the end and find nothing.
std::string ReadFd(int fd)
{
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buffer[65536];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

// The pointers returned lead into storage, so storage must outlive them and stay unchanged. It is
// filled completely before the first pointer is taken, because growing it could move the strings.
std::vector<char *> Argv(const std::vector<std::string> &args, std::vector<std::string> &storage)
{
    storage.assign(1, CALS_TOOL);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

// Death by a signal is told apart from an exit in the way shells do: signal 9 gives 137, while an
// exit code comes back as it is.
int StatusOf(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

// The same size gives the same bits on each call, as nothing here depends on time or outside
// state, so tests can make a drawing again to compare with.
Bitmap MakeDrawing(uint32_t width, uint32_t length)
{
    Bitmap bitmap{width, length, {}};
    bitmap.bits.assign(bitmap.stride() * length, 0);
    const int64_t w = width, l = length;
    for (int64_t t = 0; t < 3; ++t) { // border, three pels thick
        for (int64_t x = 0; x < w; ++x) {
            Set(bitmap, x, t);
            Set(bitmap, x, l - 1 - t);
        }
        for (int64_t y = 0; y < l; ++y) {
            Set(bitmap, t, y);
            Set(bitmap, w - 1 - t, y);
        }
    }
    for (int64_t y = 0; y < l; ++y) { // diagonals
        // The product is formed in 64 bits before the division. On a sheet 800 by 600, row 300
        // gets pels 400 and 399, where the two diagonals cross.
        Set(bitmap, y * w / l, y);
        Set(bitmap, w - 1 - y * w / l, y);
    }
    const double r = std::min(w, l) / 3.0; // a circle
    for (int i = 0; i < 2000; ++i) {
        const double a = i * 2 * M_PI / 2000;
        Set(bitmap, static_cast<int64_t>(w / 2 + r * std::cos(a)), static_cast<int64_t>(l / 2 + r * std::sin(a)));
    }
    for (int64_t y = l / 8; y < l / 4; ++y) { // hatching in a box
        for (int64_t x = w / 8; x < w / 3; ++x) {
            // The sum keeps its remainder when x falls by one as y rises by one, so the lines
            // slant at 45 degrees, six pels apart along a row.
            if ((x + y) % 6 == 0)
                Set(bitmap, x, y);
        }
    }
    // A fixed start and unsigned arithmetic, which wraps by definition, give the same strokes on
    // every machine.
    uint32_t seed = 12345; // strokes of the title block
    for (int i = 0; i < 400; ++i) {
        seed = seed * 1103515245 + 12345;
        // The modulus is held to at least 1, since on a small sheet w / 3 - 8 is zero or less and
        // would divide by zero or turn into a huge number.
        const int64_t x = w * 2 / 3 + (seed >> 8) % static_cast<uint32_t>(std::max<int64_t>(w / 3 - 8, 1));
        const int64_t y = l * 3 / 4 + (seed >> 4) % static_cast<uint32_t>(std::max<int64_t>(l / 4 - 8, 1));
        // The top four bits give a length of 1 to 16 pels, so a stroke may pass the right edge,
        // where Set drops the rest.
        for (int64_t k = 0; k < 1 + (seed >> 28); ++k)
            Set(bitmap, x + k, y);
    }
    return bitmap;
}

std::vector<uint8_t> EncodeG4(const Bitmap &bitmap, const std::string &scratch)
{
    // Rows per strip of 0 puts the whole page in one strip, so strip0 is all the data. MinIsWhite
    // stores the bitmap's bits as they are. The 200 dpi reaches only the scratch file's tags, not
    // the coded data.
    WriteTiff(scratch, bitmap, {"g4", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 0}, 200);
    return ReadTiffFacts(scratch).strip0;
}

// The header is 16 records of 128 bytes, so record 8 starts at byte 1024. Short records are filled
// up with spaces, longer ones cut at 128 bytes, and records past the sixteenth dropped.
std::vector<uint8_t> HeaderOf(const std::vector<std::string> &records)
{
    std::vector<uint8_t> header(2048, ' ');
    for (std::size_t k = 0; k < records.size() && k < 16; ++k)
        std::memcpy(header.data() + k * 128, records[k].data(), std::min<std::size_t>(records[k].size(), 128));
    return header;
}

// The order counts, because MakeCalsWith replaces records by position: the pel counts are at 8 and
// the density at 9. A sheet of 800 by 600 gives "rpelcnt: 000800,000600"; the widths are minimums,
// so longer numbers are not cut.
std::vector<std::string> StandardRecords(uint32_t width, uint32_t length, uint32_t dpi)
{
    char counts[64], density[32];
    std::snprintf(counts, sizeof counts, "rpelcnt: %06u,%06u", width, length);
    std::snprintf(density, sizeof density, "rdensty: %04u", dpi);
    return {"srcdocid: NONE", "dstdocid: NONE",   "txtfilid: NONE", "figid: NONE", "srcgph: NONE", "doccls: NONE",
            "rtype: 1",       "rorient: 000,270", counts,           density,       "notes: NONE"};
}

std::vector<uint8_t> MakeCals(const Bitmap &bitmap, uint32_t dpi, const std::string &scratch)
{
    // The coded data follows the header directly, so it starts at byte 2048.
    std::vector<uint8_t> file = HeaderOf(StandardRecords(bitmap.width, bitmap.length, dpi));
    const std::vector<uint8_t> g4 = EncodeG4(bitmap, scratch);
    file.insert(file.end(), g4.begin(), g4.end());
    return file;
}

// Only the header changes; the data is still coded from the bitmap, so a test can make the two
// disagree, for instance by stating another size in record 8.
std::vector<uint8_t> MakeCalsWith(const Bitmap &bitmap, uint32_t dpi,
                                  const std::vector<std::pair<std::size_t, std::string>> &records,
                                  const std::string &scratch)
{
    std::vector<std::string> all = StandardRecords(bitmap.width, bitmap.length, dpi);
    // An index past the standard records throws std::out_of_range instead of growing the header,
    // and of two entries for one index the later wins.
    for (const auto &[index, record] : records)
        all.at(index) = record;
    std::vector<uint8_t> file = HeaderOf(all);
    const std::vector<uint8_t> g4 = EncodeG4(bitmap, scratch);
    file.insert(file.end(), g4.begin(), g4.end());
    return file;
}

void WriteTiff(const std::string &path, const Bitmap &bitmap, const TiffVariant &variant, float dpi, int pages)
{
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        throw std::runtime_error("cannot write " + path);
    for (int page = 0; page < pages; ++page) {
        // Every tag is set again for each page, since libtiff starts an empty directory after
        // TIFFWriteDirectory.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, bitmap.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, bitmap.length);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, variant.compression);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, variant.photometric);
        TIFFSetField(tif, TIFFTAG_FILLORDER, variant.fillOrder);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, variant.rowsPerStrip != 0 ? variant.rowsPerStrip : bitmap.length);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, dpi);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, dpi);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        if (pages > 1) {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, page, pages);
        }
        // Black is 1 in the bitmap: MinIsBlack stores the inverse, and
        // every page after the first is the inverse again.
        const bool invert = (variant.photometric == PHOTOMETRIC_MINISBLACK) != (page % 2 == 1);
        for (uint32_t y = 0; y < bitmap.length; ++y) {
            // Each row is written from a copy, because TIFFWriteScanline takes a buffer it may
            // change and the bitmap must stay as it is for the next page.
            std::vector<uint8_t> row = invert ? Inverted(bitmap.row(y), bitmap.stride())
                                              : std::vector<uint8_t>(bitmap.row(y), bitmap.row(y) + bitmap.stride());
            if (TIFFWriteScanline(tif, row.data(), y, 0) < 0)
                throw std::runtime_error("cannot write a row of " + path);
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
}

// Looks at the first page only. Tags read with the defaulted call give the standard's value when
// absent; the others leave the field as TiffFacts set it up.
TiffFacts ReadTiffFacts(const std::string &path)
{
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr)
        throw std::runtime_error("cannot read " + path);
    TiffFacts facts;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &facts.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &facts.length);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &facts.compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &facts.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &facts.fillOrder);
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &facts.unit);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &facts.xres);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &facts.yres);
    facts.strips = TIFFNumberOfStrips(tif);
    // These are the stored bytes of the first strip, still coded; they are the whole page only if
    // strips is 1. An empty strip leaves strip0 empty and is no error.
    const tmsize_t size = static_cast<tmsize_t>(TIFFGetStrileByteCount(tif, 0));
    facts.strip0.resize(static_cast<std::size_t>(size));
    if (size > 0 && TIFFReadRawStrip(tif, 0, facts.strip0.data(), size) != size)
        throw std::runtime_error("cannot read the strip of " + path);
    TIFFClose(tif);
    return facts;
}

void WritePbm(const std::string &path, const Bitmap &bitmap)
{
    // P4 also has black as 1, so the rows need no change. The comment line makes each reader of
    // these files prove that it can skip one.
    std::string head = "P4\n# a drawing\n" + std::to_string(bitmap.width) + " " + std::to_string(bitmap.length) + "\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), bitmap.bits.begin(), bitmap.bits.end());
    WriteFileBytes(path, bytes);
}

Bitmap ReadPbm(const std::string &path)
{
    // P4, then width and length, separated by white space and by comment
    // lines (the tool writes a sheet's records as comments), then one white
    // space byte before the rows.
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    std::size_t at = 0;
    // White space and comments may alternate any number of times before a word, hence the outer
    // loop. The word ends at white space, which is left unread: after the length, at rests on the
    // byte that parts header from rows.
    auto token = [&]() -> std::string {
        for (;;) {
            while (at < bytes.size() && std::isspace(bytes[at]))
                ++at;
            if (at < bytes.size() && bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n')
                    ++at;
                continue;
            }
            break;
        }
        std::string word;
        while (at < bytes.size() && !std::isspace(bytes[at]) && bytes[at] != '#')
            word += static_cast<char>(bytes[at++]);
        return word;
    };
    // Declarators in one declaration are initialised from left to right, so the three calls take
    // the words in file order.
    const std::string magic = token(), width = token(), length = token();
    // A file that ends right after the length has no separator, and the step past it below would
    // leave the buffer.
    if (magic != "P4" || width.empty() || length.empty() || at >= bytes.size() ||
        width.find_first_not_of("0123456789") != std::string::npos ||
        length.find_first_not_of("0123456789") != std::string::npos)
        throw std::runtime_error(path + " is not a P4 PBM");
    Bitmap bitmap;
    bitmap.width = static_cast<uint32_t>(std::stoul(width));
    bitmap.length = static_cast<uint32_t>(std::stoul(length));
    // Exactly one byte is skipped, as the first row byte may itself look like white space, 0x20
    // for example. All the rest is taken without checking it against the size, so a comparison
    // shows missing or extra bytes.
    bitmap.bits.assign(bytes.begin() + static_cast<long>(at) + 1, bytes.end());
    return bitmap;
}

void WritePng(const std::string &path, const Bitmap &bitmap, int bitDepth)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // An error in a later libpng call jumps back here with a value other than zero and so ends in
    // the exception below.
    if (file == nullptr || png == nullptr || info == nullptr || setjmp(png_jmpbuf(png)))
        throw std::runtime_error("cannot write " + path);
    png_init_io(png, file);
    png_set_IHDR(png, info, bitmap.width, bitmap.length, bitDepth, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(bitDepth == 1 ? bitmap.stride() : bitmap.width);
    for (uint32_t y = 0; y < bitmap.length; ++y) {
        for (uint32_t x = 0; x < bitmap.width; ++x) {
            const bool black = (bitmap.row(y)[x / 8] >> (7 - x % 8)) & 1;
            if (bitDepth == 1) {
                // The buffer still holds the row before, so each byte is cleared at its first pel.
                // White pels then set bits, and the padding stays 0.
                if (x % 8 == 0)
                    row[x / 8] = 0;
                if (!black) // grey 1 is white
                    row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            } else {
                // The 8-bit greys stop short of pure black and white, so a reader has to apply a
                // threshold to get the drawing back.
                row[x] = black ? 0x20 : 0xe0;
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

Bitmap ReadPng(const std::string &path, double *dpi)
{
    FILE *file = std::fopen(path.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (file == nullptr || png == nullptr || info == nullptr || setjmp(png_jmpbuf(png)))
        throw std::runtime_error("cannot read " + path);
    png_init_io(png, file);
    png_read_info(png, info);
    // Anything else is refused, since the loop below reads each row straight into the bitmap's
    // packed bits.
    if (png_get_bit_depth(png, info) != 1 || png_get_color_type(png, info) != PNG_COLOR_TYPE_GRAY)
        throw std::runtime_error(path + " is not 1-bit grey");
    Bitmap bitmap{png_get_image_width(png, info), png_get_image_height(png, info), {}};
    bitmap.bits.resize(bitmap.stride() * bitmap.length);
    // PNG states pels per metre as whole numbers, so 200 dpi stored as 7874 comes back as 199.9996
    // and needs a tolerance. Only the horizontal value is used, and a missing or unitless density
    // gives 0.
    png_uint_32 xppm = 0, yppm = 0;
    int unit = 0;
    *dpi = png_get_pHYs(png, info, &xppm, &yppm, &unit) && unit == PNG_RESOLUTION_METER ? xppm * 0.0254 : 0;
    for (uint32_t y = 0; y < bitmap.length; ++y) {
        uint8_t *row = bitmap.bits.data() + y * bitmap.stride();
        png_read_row(png, row, nullptr);
        for (std::size_t i = 0; i < bitmap.stride(); ++i)
            row[i] = static_cast<uint8_t>(~row[i]);
        // The inversion turned zero padding into ones, which would spoil a comparison with a drawn
        // bitmap. At width 9 the mask for the second byte is 0x80.
        if (bitmap.width % 8 != 0) // pad bits are 0
            row[bitmap.stride() - 1] &= static_cast<uint8_t>(0xff << (8 - bitmap.width % 8));
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return bitmap;
}

ToolResult RunCals(const std::vector<std::string> &args, const std::string &stdinPath)
{
    // Files in memory take any amount of output, so the tool never blocks on a full pipe while
    // this process waits for it to end.
    const int out = memfd_create("cals-out", MFD_CLOEXEC);
    const int err = memfd_create("cals-err", MFD_CLOEXEC);
    const int in = open(stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (out < 0 || err < 0 || in < 0)
        throw std::runtime_error("cannot set up the tool's streams");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates on 0, 1 and 2 do not carry the close-on-exec flag, so the tool keeps these
    // three while the originals close when it starts.
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    std::vector<std::string> storage;
    std::vector<char *> argv = Argv(args, storage);
    pid_t pid = 0;
    if (posix_spawn(&pid, CALS_TOOL, &actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start the tool");
    posix_spawn_file_actions_destroy(&actions);
    ToolResult result;
    // The wait must come before the reads, or output still to be written would be missed.
    result.status = WaitCals(pid);
    result.out = ReadFd(out);
    result.err = ReadFd(err);
    close(in);
    close(out);
    close(err);
    return result;
}

// Does not wait, so a test can act while the tool runs. The caller must hand the pid to WaitCals
// to get the status and release the process. All three streams go to /dev/null, so only the status
// and files tell what happened.
pid_t SpawnCals(const std::vector<std::string> &args)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> storage;
    std::vector<char *> argv = Argv(args, storage);
    pid_t pid = 0;
    if (posix_spawn(&pid, CALS_TOOL, &actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start the tool");
    // The actions and the argument strings may go now, as the child was started with its own copy.
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A signal can interrupt the wait, so it is repeated until it succeeds; pid must be a child that
// has not been waited for yet.
int WaitCals(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {}
    return StatusOf(status);
}

// Gives bare names, hidden files included, sorted because readdir promises no order. A directory
// that cannot be opened gives the same empty list as an empty one.
std::vector<std::string> ListDir(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *entry = readdir(d)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}
