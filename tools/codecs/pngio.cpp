// Reading PNG files through libpng, one row at a time: 1-bit grey as it
// is, and, with a threshold, any other non-interlaced PNG.  The files our
// own reader takes go to it first (pngfastread.h).  (PNG files are
// written by pngwriter.cpp.)
//
// PNG grey 0 is black, the opposite of our rows, so 1-bit rows are
// inverted.  libpng reports errors by longjmp, so each call into it sits in
// a small function that holds nothing with a destructor.
#include "pngfastread.h"
#include "raster/raster.h"
#include "transforms/rowops.h"
#include "raster/sheetmeta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace raster {
namespace {

constexpr double kMetresPerInch = 0.0254;

// Where libpng's error text lands before it jumps back.
struct PngError {
    char text[200] = "";
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message)
{
    auto *err = static_cast<PngError *>(png_get_error_ptr(png));
    std::snprintf(err->text, sizeof err->text, "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string Said(const std::string &what, const PngError &err)
{
    return err.text[0] ? what + ": " + err.text : what;
}

// ---- reading -------------------------------------------------------------

struct ReadState {
    png_structp png = nullptr;
    png_infop info = nullptr;
};

bool ReadHeader(ReadState &s, std::FILE *f)
{
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_init_io(s.png, f);
    png_set_sig_bytes(s.png, 8);
    png_read_info(s.png, s.info);
    return true;
}

// Asks libpng for 8-bit grey without alpha, whatever the file holds.
bool ToGrey8(ReadState &s)
{
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_set_expand(s.png);
    png_set_strip_16(s.png);
    png_set_strip_alpha(s.png);
    if (png_get_color_type(s.png, s.info) & PNG_COLOR_MASK_COLOR)
        png_set_rgb_to_gray_fixed(s.png, 1, -1, -1);
    png_read_update_info(s.png, s.info);
    return true;
}

bool ReadPngRow(ReadState &s, uint8_t *line)
{
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_read_row(s.png, line, nullptr);
    return true;
}

class PngReader final : public RowSource {
public:
    ~PngReader() override { png_destroy_read_struct(&s_.png, &s_.info, nullptr); }

    bool OpenFd(int fd, int threshold, uint64_t maxPels, TextRecords *records, std::string *error);
    const Info &info() const override { return info_; }
    bool ReadRow(uint8_t *row) override;
    uint32_t rowsRead() const override { return rows_; }
    const std::string &error() const override { return error_; }

private:
    bool ReadStart(int threshold, uint64_t fileSize, uint64_t maxPels, TextRecords *records, std::string *error);

    FilePtr file_;
    ReadState s_;
    PngError err_;
    Info info_;
    bool direct_ = true; // 1-bit grey, taken as it is
    int threshold_ = -1;
    std::vector<uint8_t> line_;
    uint32_t rows_ = 0;
    std::string error_;
};

bool PngReader::OpenFd(int fd, int threshold, uint64_t maxPels, TextRecords *records, std::string *error)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "not a regular file";
        return false;
    }
    // A stream of its own from the start; the caller's descriptor stays its own.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0 || ::lseek(own, 0, SEEK_SET) != 0 || !(file_.reset(::fdopen(own, "rb")), file_)) {
        if (own >= 0 && !file_)
            ::close(own);
        *error = "cannot read the file: " + std::string(std::strerror(errno));
        return false;
    }
    return ReadStart(threshold, static_cast<uint64_t>(st.st_size), maxPels, records, error);
}

bool PngReader::ReadStart(int threshold, uint64_t fileSize, uint64_t maxPels, TextRecords *records, std::string *error)
{
    png_byte signature[8];
    if (std::fread(signature, 1, 8, file_.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
        *error = "not a PNG file";
        return false;
    }
    s_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err_, OnPngError, OnPngWarning);
    s_.info = s_.png ? png_create_info_struct(s_.png) : nullptr;
    if (!s_.info) {
        *error = "out of memory for the PNG reader";
        return false;
    }
    // Rows of any width are fine: only one is held at a time.  Ancillary
    // chunks (text, profiles) get no more memory than a header would need.
    png_set_user_limits(s_.png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_malloc_max(s_.png, 8 << 20);
    // Every chunk's CRC-32 already guards the compressed data; the zlib
    // stream's own Adler-32 would cost as much again as inflating it.
    png_set_option(s_.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    if (!ReadHeader(s_, file_.get())) {
        *error = Said("the PNG header cannot be read", err_);
        return false;
    }
    info_.width = png_get_image_width(s_.png, s_.info);
    info_.length = png_get_image_height(s_.png, s_.info);
    const uint64_t pels = uint64_t{info_.width} * info_.length;
    if (maxPels != 0 && pels > maxPels) {
        *error = "the image has " + std::to_string(pels) + " pels, more than --max-pels allows (" +
                 std::to_string(maxPels) + ")";
        return false;
    }
    // Deflate packs at most 1032 bytes into one: a claimed size whose rows
    // the file cannot hold is refused before libpng makes room for a row.
    const uint64_t rawRow =
        (uint64_t{info_.width} * png_get_channels(s_.png, s_.info) * png_get_bit_depth(s_.png, s_.info) + 7) / 8 + 1;
    if (fileSize != 0 && rawRow * info_.length > fileSize * 1032 + (1u << 20)) {
        *error = "the header claims " + std::to_string(info_.width) + " x " + std::to_string(info_.length) +
                 " pels, more than the file's " + std::to_string(fileSize) + " bytes can hold";
        return false;
    }
    if (records != nullptr) {
        png_textp texts = nullptr;
        const int count = png_get_text(s_.png, s_.info, &texts, nullptr);
        for (int i = 0; i < count; ++i)
            if (texts[i].key != nullptr && texts[i].text != nullptr)
                records->emplace_back(texts[i].key,
                                      std::string(texts[i].text, texts[i].compression >= PNG_ITXT_COMPRESSION_NONE
                                                                     ? texts[i].itxt_length
                                                                     : texts[i].text_length));
    }
    png_uint_32 xppu = 0, yppu = 0;
    int unit = 0;
    if (png_get_pHYs(s_.png, s_.info, &xppu, &yppu, &unit) && unit == PNG_RESOLUTION_METER && xppu > 0)
        info_.dpi = xppu * kMetresPerInch;

    const int type = png_get_color_type(s_.png, s_.info);
    const int depth = png_get_bit_depth(s_.png, s_.info);
    if (png_get_interlace_type(s_.png, s_.info) != PNG_INTERLACE_NONE) {
        *error = "interlaced PNG files are not supported: they cannot be read row by row";
        return false;
    }
    direct_ = type == PNG_COLOR_TYPE_GRAY && depth == 1;
    threshold_ = threshold;
    if (!direct_) {
        if (threshold < 0) {
            const bool grey = (type & PNG_COLOR_MASK_COLOR) == 0;
            *error = std::string("not a bilevel image: a ") + (grey ? "grey" : "colour") + " PNG with " +
                     std::to_string(depth) + " bits per sample; give a threshold to make it bilevel";
            return false;
        }
        if (!ToGrey8(s_)) {
            *error = Said("the PNG file cannot be converted to grey", err_);
            return false;
        }
    }
    line_.resize(png_get_rowbytes(s_.png, s_.info));
    return true;
}

bool PngReader::ReadRow(uint8_t *row)
{
    if (!error_.empty())
        return false;
    if (rows_ >= info_.length) {
        error_ = "all " + std::to_string(info_.length) + " rows have been read";
        return false;
    }
    if (!ReadPngRow(s_, line_.data())) {
        error_ = Said("undecodable data at row " + std::to_string(rows_ + 1), err_);
        return false;
    }
    const std::size_t bytes = RowBytes(info_.width);
    if (direct_) {
        InvertRow(row, line_.data(), info_.width);
    } else {
        std::memset(row, 0, bytes);
        for (uint32_t x = 0; x < info_.width; ++x)
            if (line_[x] < threshold_)
                row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    ++rows_;
    return true;
}

} // namespace

std::unique_ptr<RowSource> OpenPngReaderFd(int fd, int threshold, uint64_t maxPels, TextRecords *records,
                                           std::string *error)
{
    bool declined = false;
    if (auto fast = OpenPngFastReader(fd, threshold, maxPels, records, &declined, error); fast || !declined)
        return fast;
    auto reader = std::make_unique<PngReader>();
    if (!reader->OpenFd(fd, threshold, maxPels, records, error))
        return nullptr;
    return reader;
}

} // namespace raster
