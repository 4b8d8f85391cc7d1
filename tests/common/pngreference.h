// libpng reading a PNG from memory without transformations, set up as the
// tool's libpng reader is (Adler-32 not checked, no limits on the size):
// the reference our own PNG reader is held to.
#ifndef QEL_TESTS_PNGREFERENCE_H
#define QEL_TESTS_PNGREFERENCE_H

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pngref {

class Reader {
public:
    explicit Reader(const std::vector<uint8_t> &bytes) : bytes_(bytes)
    {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
        info_ = png_ ? png_create_info_struct(png_) : nullptr;
    }
    ~Reader() { png_destroy_read_struct(&png_, &info_, nullptr); }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // Reads the chunks up to the image data; false on an error.
    bool Start()
    {
        if (!info_ || setjmp(png_jmpbuf(png_)))
            return false;
        png_set_read_fn(png_, this, OnRead);
        png_set_user_limits(png_, 0x7fffffff, 0x7fffffff);
        png_set_chunk_malloc_max(png_, 8 << 20);
        png_set_option(png_, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
        png_read_info(png_, info_);
        width = png_get_image_width(png_, info_);
        height = png_get_image_height(png_, info_);
        depth = png_get_bit_depth(png_, info_);
        row.resize(png_get_rowbytes(png_, info_));
        return true;
    }
    // The next row as the file holds it, unfiltered; false on an error.
    bool Next()
    {
        if (setjmp(png_jmpbuf(png_)))
            return false;
        png_read_row(png_, row.data(), nullptr);
        return true;
    }
    // The row in the tool's form: 1 = black; 8-bit grey below threshold is black.
    std::vector<uint8_t> Bilevel(int threshold) const
    {
        std::vector<uint8_t> out((std::size_t{width} + 7) / 8, 0);
        for (uint32_t x = 0; x < width; ++x) {
            const bool black = depth == 1 ? !((row[x / 8] >> (7 - x % 8)) & 1) : row[x] < threshold;
            if (black)
                out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        return out;
    }

    uint32_t width = 0, height = 0;
    int depth = 0;
    std::vector<uint8_t> row;
    std::string error; // libpng's last message

private:
    [[noreturn]] static void OnError(png_structp png, png_const_charp message)
    {
        auto *self = static_cast<Reader *>(png_get_io_ptr(png));
        if (self != nullptr)
            self->error = message;
        png_longjmp(png, 1);
    }
    static void OnWarning(png_structp, png_const_charp) {}
    static void OnRead(png_structp png, png_bytep out, size_t count)
    {
        auto *self = static_cast<Reader *>(png_get_io_ptr(png));
        if (self->bytes_.size() - self->at_ < count)
            png_error(png, "read past the end");
        std::memcpy(out, self->bytes_.data() + self->at_, count);
        self->at_ += count;
    }

    const std::vector<uint8_t> &bytes_;
    std::size_t at_ = 0;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

} // namespace pngref

#endif
