// A sheet's grey preview, written as an 8-bit grey PNG.

#include "engine/previewfile.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "image/preview.h"

namespace {

// 8-bit grey PNG rows through the output's descriptor.  libpng reports
// errors by longjmp, so each call into it sits in a small function that
// holds nothing with a destructor.
class GreyPng {
public:
    ~GreyPng()
    {
        png_destroy_write_struct(&png_, &info_);
        if (file_ != nullptr)
            std::fclose(file_);
    }

    bool Open(int fd, const raster::Info &info, std::string *error)
    {
        const int own = dup(fd);
        if (own < 0 || (file_ = fdopen(own, "wb")) == nullptr) {
            if (own >= 0)
                close(own);
            *error = std::string("cannot write the PNG file: ") + std::strerror(errno);
            return false;
        }
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, OnError, OnWarning);
        info_ = png_ != nullptr ? png_create_info_struct(png_) : nullptr;
        if (info_ == nullptr) {
            *error = "out of memory for the PNG writer";
            return false;
        }
        return Check(Header(info), "writing the PNG header failed", error);
    }
    bool Row(const uint8_t *row, std::string *error) { return Check(WriteRow(row), "writing the PNG file failed", error); }
    bool Finish(std::string *error)
    {
        if (!Check(End(), "writing the PNG file failed", error))
            return false;
        const bool flushed = std::fflush(file_) == 0;
        if (!flushed)
            *error = std::string("writing the PNG file failed: ") + std::strerror(errno);
        return flushed;
    }

private:
    static void OnError(png_structp png, png_const_charp message)
    {
        auto *self = static_cast<GreyPng *>(png_get_error_ptr(png));
        std::snprintf(self->message_, sizeof self->message_, "%s", message);
        png_longjmp(png, 1);
    }
    static void OnWarning(png_structp, png_const_charp) {}

    bool Header(const raster::Info &info)
    {
        if (setjmp(png_jmpbuf(png_)))
            return false;
        png_init_io(png_, file_);
        png_set_IHDR(png_, info_, info.width, info.length, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (info.dpi > 0) {
            const auto ppm = static_cast<png_uint_32>(std::lround(info.dpi / 0.0254));
            png_set_pHYs(png_, info_, ppm, ppm, PNG_RESOLUTION_METER);
        }
        png_write_info(png_, info_);
        return true;
    }
    bool WriteRow(const uint8_t *row)
    {
        if (setjmp(png_jmpbuf(png_)))
            return false;
        png_write_row(png_, row);
        return true;
    }
    bool End()
    {
        if (setjmp(png_jmpbuf(png_)))
            return false;
        png_write_end(png_, nullptr);
        return true;
    }
    bool Check(bool ok, const char *what, std::string *error) const
    {
        if (!ok)
            *error = message_[0] != '\0' ? std::string(what) + ": " + message_ : what;
        return ok;
    }

    std::FILE *file_ = nullptr;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    char message_[256] = {};
};

} // namespace

bool WritePreview(SheetReader &reader, const PageFacts &facts, const std::string &inLabel, const OutputTarget &target,
                  uint32_t pixels, uint64_t maxPels, Failure *failure)
{
    Failure readFailure;
    bool readFailed = false;
    raster::ByteReader pull = [&](void *buffer, std::size_t count) -> int64_t {
        const int64_t got = reader.ReadG4(buffer, count, &readFailure);
        readFailed = got < 0;
        return got;
    };
    std::string error;
    std::unique_ptr<raster::RowSource> rows =
        reader.HasG4() ? raster::OpenG4Decoder({facts.width, facts.length, static_cast<double>(facts.dpi)}, pull, &error)
                       : reader.OpenRows(&error);
    std::unique_ptr<raster::GreySource> preview;
    if (rows)
        preview = raster::OpenPreview(std::move(rows), facts.orientation, pixels, maxPels, &error);
    if (!preview) {
        *failure = readFailed ? readFailure : Failure{inLabel, error, 0};
        return false;
    }
    const raster::Info info = preview->info();
    GreyPng png;
    if (!png.Open(target.fd, info, &error)) {
        *failure = {target.label, error, 0};
        return false;
    }
    std::vector<uint8_t> row(info.width);
    for (uint32_t y = 0; y < info.length; ++y) {
        if (!preview->ReadRow(row.data())) {
            *failure = readFailed ? readFailure : Failure{inLabel, preview->error(), 0};
            return false;
        }
        if (!png.Row(row.data(), &error)) {
            *failure = {target.label, error, 0};
            return false;
        }
    }
    if (!png.Finish(&error)) {
        *failure = {target.label, error, 0};
        return false;
    }
    return true;
}
