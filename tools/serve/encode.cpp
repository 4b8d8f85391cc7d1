// Encoding rendered pictures.

#include "serve/encode.h"

#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codecs/pngwriter.h"
#include "raster/raster.h"
#include "raster/sheetmeta.h"
#include "codecs/tiffpages.h"

namespace serve {

namespace {

// Turns a grey picture into JPEG, PNG or TIFF bytes, with Encode choosing the coder by format.
// JPEG is built in a memory buffer and copied into the result's bytes, while PNG and TIFF go
// through writers that need a descriptor and so end in an unnamed memory file handed over as fd.
// Until Finished is called, that file belongs to the coder that made it, which closes it on
// failure. Failures come back as false with words in *error.
struct JpegErrors {
    // Has to stay the first member: libjpeg holds the address of manager, and JpegFail casts that
    // pointer back to reach escape and message.
    jpeg_error_mgr manager;
    jmp_buf escape;
    char message[JMSG_LENGTH_MAX];
};

// An error_exit handler must not return to libjpeg. The text is formatted before the jump, into an
// array in EncodeJpeg's frame, which is still live afterwards.
void JpegFail(j_common_ptr info)
{
    auto *errors = reinterpret_cast<JpegErrors *>(info->err);
    info->err->format_message(info, errors->message);
    longjmp(errors->escape, 1);
}

// libjpeg reports failures by a long jump: nothing with a destructor
// lives in this frame.
bool EncodeJpeg(const Picture &picture, Encoded *out, std::string *error)
{
    jpeg_compress_struct info;
    JpegErrors errors;
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JpegFail;
    // setjmp gives 0 when called and 1 when JpegFail jumps back here, so this block cleans up
    // after a failure in the libjpeg calls below.
    if (setjmp(errors.escape)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        *error = std::string("cannot code JPEG: ") + errors.message;
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = picture.width;
    info.image_height = picture.height;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // Widened to size_t before multiplying: in a picture 50000 pels wide, row 100000 starts at
        // 5000000000, past 32 bits.
        JSAMPROW row = const_cast<JSAMPROW>(picture.grey.data() + std::size_t{info.next_scanline} * picture.width);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    out->bytes.assign(buffer, buffer + size);
    out->size = size;
    // The buffer from jpeg_mem_dest is the caller's to free; jpeg_destroy_compress leaves it
    // alone.
    std::free(buffer);
    return true;
}

int UnnamedFile(std::string *error)
{
    const int fd = memfd_create("cals-serve", MFD_CLOEXEC);
    if (fd < 0)
        *error = std::string("cannot make a file in memory: ") + std::strerror(errno);
    return fd;
}

// Takes over fd: out owns it on success, and it is closed on failure, so callers return straight
// after. The size is read from the file itself.
bool Finished(int fd, Encoded *out, std::string *error)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *error = std::string("cannot read back: ") + std::strerror(errno);
        close(fd);
        return false;
    }
    out->fd = fd;
    out->size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool EncodePng(const Picture &picture, bool bitonal, Encoded *out, std::string *error)
{
    const int fd = UnnamedFile(error);
    if (fd < 0)
        return false;
    raster::PngWriteOptions options;
    options.bitDepth = bitonal ? 1 : 8;
    auto png = raster::OpenPngWriterFd(fd, {picture.width, picture.height, 0}, options, error);
    bool ok = png != nullptr;
    if (ok && bitonal) {
        const std::vector<uint8_t> bits = Bitonal(picture);
        const std::size_t stride = raster::RowBytes(picture.width);
        for (uint32_t y = 0; ok && y < picture.height; ++y)
            ok = png->WriteRow(bits.data() + y * stride);
    } else if (ok) {
        for (uint32_t y = 0; ok && y < picture.height; ++y)
            ok = png->WriteRow(picture.grey.data() + std::size_t{y} * picture.width);
    }
    ok = ok && png->Finish();
    if (!ok) {
        // A null writer has no message to ask for, so *error is left as the opening call set it.
        if (png)
            *error = png->error();
        close(fd);
        return false;
    }
    return Finished(fd, out, error);
}

bool EncodeTiff(const Picture &picture, Encoded *out, std::string *error)
{
    const int fd = UnnamedFile(error);
    if (fd < 0)
        return false;
    const raster::Info info{picture.width, picture.height, 0};
    auto tiff = raster::TiffG4Output::Open(fd, 1, error);
    raster::SheetMeta meta;
    meta.width = info.width;
    meta.length = info.length;
    // The order is fixed: BeginPage, the coder's Group 4 bytes through Append, then EndPage and
    // Close.
    bool ok = tiff && tiff->BeginPage(meta, error);
    if (ok) {
        auto coder = raster::OpenG4Encoder(
            info, [&](const void *data, std::size_t count) { return tiff->Append(data, count, error); }, error);
        ok = coder != nullptr;
        const std::vector<uint8_t> bits = Bitonal(picture);
        const std::size_t stride = raster::RowBytes(picture.width);
        for (uint32_t y = 0; ok && y < picture.height; ++y)
            ok = coder->WriteRow(bits.data() + y * stride);
        ok = ok && coder->Finish();
        // Append is given the same *error, so the coder's own message is used only when nothing is
        // there yet.
        if (!ok && coder && error->empty())
            *error = coder->error();
    }
    ok = ok && tiff->EndPage(error) && tiff->Close(error);
    if (!ok) {
        close(fd);
        return false;
    }
    return Finished(fd, out, error);
}

} // namespace

bool Encode(const Picture &picture, iiif::Quality quality, iiif::ImageFormat format, Encoded *out, std::string *error)
{
    *out = Encoded{};
    const bool bitonal = quality == iiif::Quality::Bitonal;
    switch (format) {
    case iiif::ImageFormat::Png:
        return EncodePng(picture, bitonal, out, error);
    case iiif::ImageFormat::Tif:
        return EncodeTiff(picture, out, error);
    default:
        if (bitonal) {
            // JPEG has no bilevel pels: black and white in grey.
            Picture two = picture;
            // 127 becomes 0 and 128 becomes 255. The copy lives in this frame and not in
            // EncodeJpeg's, so a long jump there does not skip its destructor.
            for (uint8_t &g : two.grey)
                g = g < 128 ? 0 : 255;
            return EncodeJpeg(two, out, error);
        }
        return EncodeJpeg(picture, out, error);
    }
}

} // namespace serve
