// libtiff's Group 4 coder behind a row sink: the reference the own coder
// (g4encoder.cpp) is proven bit for bit against and measured against.
//
// libtiff codes only inside a TIFF, so it writes a one-strip file of which
// only the strip's bytes are passed on; one row is coded per call and no
// page is ever held.
#include "codecs/g4encoder.h"
#include "codecs/tiffmsg.h"
#include "rasterfiles.h"

#include <algorithm>

namespace raster {
namespace {

int NoClose(thandle_t)
{
    return 0;
}
void NoUnmap(thandle_t, void *, toff_t) {}

std::string RowsText(uint32_t row, uint32_t length)
{
    return std::to_string(row) + " of " + std::to_string(length);
}

// libtiff writes a whole TIFF; while the rows are being coded, the writes
// that extend the strip are passed on and the rest (header, directory) are
// dropped.
struct SinkFile {
    ByteWriter *write = nullptr;
    uint64_t pos = 0;
    uint64_t size = 0;
    bool passing = false; // strip data is being written
    uint64_t stripEnd = 0;
    bool started = false;
    bool failed = false;
};

tmsize_t NoRead(thandle_t, void *, tmsize_t)
{
    return 0;
}
tmsize_t SinkWrite(thandle_t h, void *buf, tmsize_t n)
{
    auto *f = static_cast<SinkFile *>(h);
    if (f->passing) {
        if (!f->started)
            f->started = true, f->stripEnd = f->pos;
        if (f->pos == f->stripEnd) {
            if (!(*f->write)(buf, static_cast<std::size_t>(n))) {
                f->failed = true;
                return -1;
            }
            f->stripEnd += static_cast<uint64_t>(n);
        }
    }
    f->pos += static_cast<uint64_t>(n);
    f->size = std::max(f->size, f->pos);
    return n;
}
toff_t SinkSeek(thandle_t h, toff_t off, int whence)
{
    auto *f = static_cast<SinkFile *>(h);
    const uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->size;
    f->pos = base + off;
    return f->pos;
}
toff_t SinkSize(thandle_t h)
{
    return static_cast<SinkFile *>(h)->size;
}
int NoMap(thandle_t, void **, toff_t *)
{
    return 0;
}

// Bytes libtiff codes into before it flushes them to the writer.
constexpr tmsize_t kEncodeBuffer = tmsize_t{256} << 10;

class G4Encoder final : public RowSink {
public:
    G4Encoder(const Info &info, ByteWriter write) : info_(info), write_(std::move(write)) {}

    bool Open(std::string *error);
    bool WriteRow(const uint8_t *row) override;
    bool Finish() override;
    const std::string &error() const override { return error_; }

private:
    bool Fail(const std::string &what)
    {
        error_ = file_.failed ? "writing the Group 4 data failed" : Explain(what, messages_);
        failed_ = true;
        return false;
    }

    Info info_;
    ByteWriter write_;
    SinkFile file_;
    TiffMessages messages_;
    TiffHandle tif_;
    uint32_t rows_ = 0;
    bool failed_ = false;
    bool finished_ = false;
    std::string error_;
};

bool G4Encoder::Open(std::string *error)
{
    if (info_.width == 0 || info_.length == 0) {
        *error = "the image has no pels (width " + std::to_string(info_.width) + ", length " +
                 std::to_string(info_.length) + ")";
        return false;
    }
    file_.write = &write_;
    TiffOptions opts = MakeTiffOptions(&messages_);
    tif_.reset(TIFFClientOpenExt("Group 4 data", "w", &file_, NoRead, SinkWrite, SinkSeek, NoClose, SinkSize, NoMap,
                                 NoUnmap, opts.get()));
    TIFF *tif = tif_.get();
    const bool ok = tif && TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, info_.width) &&
                    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, info_.length) &&
                    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) &&
                    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) &&
                    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) &&
                    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) &&
                    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, info_.length) &&
                    TIFFWriteBufferSetup(tif, nullptr, kEncodeBuffer);
    if (!ok) {
        *error = Explain("the Group 4 encoder could not start", messages_);
        return false;
    }
    return true;
}

bool G4Encoder::WriteRow(const uint8_t *row)
{
    if (failed_)
        return false;
    if (finished_ || rows_ >= info_.length)
        return Fail("more rows than the " + std::to_string(info_.length) + " of the image");
    messages_.Clear();
    file_.passing = true;
    // The codec only reads the row; libtiff's signature is not const.
    if (TIFFWriteScanline(tif_.get(), const_cast<uint8_t *>(row), rows_, 0) != 1)
        return Fail("coding row " + std::to_string(rows_ + 1) + " failed");
    file_.passing = false;
    ++rows_;
    return true;
}

bool G4Encoder::Finish()
{
    if (failed_)
        return false;
    if (finished_)
        return true;
    if (rows_ != info_.length)
        return Fail("only " + RowsText(rows_, info_.length) + " rows were written");
    // Flushing codes the end-of-block and passes the last bytes on; the
    // directory that closing writes is dropped.
    messages_.Clear();
    file_.passing = true;
    const bool ok = TIFFFlushData(tif_.get()) == 1;
    file_.passing = false;
    if (!ok)
        return Fail("completing the Group 4 data failed");
    tif_.reset();
    finished_ = true;
    return true;
}

} // namespace

std::unique_ptr<RowSink> OpenTiffG4Encoder(const Info &info, ByteWriter write, std::string *error)
{
    auto encoder = std::make_unique<G4Encoder>(info, std::move(write));
    if (!encoder->Open(error))
        return nullptr;
    return encoder;
}

} // namespace raster
