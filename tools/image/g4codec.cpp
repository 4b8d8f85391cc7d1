// Group 4 (T.6) coding through libtiff's CCITT codec.
//
// libtiff codes and decodes only inside a TIFF, so each coder works on a
// small virtual TIFF in memory: the decoder wraps the stream in a one-strip
// file that libtiff maps, the encoder lets libtiff write a one-strip file
// and passes on only the strip's bytes.  Either way libtiff moves one row
// per call and no decoded page is ever held.
#include "raster.h"
#include "tiffmsg.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace raster {
namespace {

// ---- the decoder's virtual file --------------------------------------

// Header and directory of the virtual file, written before the stream:
// classic little-endian TIFF, one directory of kEntries entries at offset
// 8, the strip right after it.
constexpr unsigned kEntries = 10;
constexpr std::size_t kPrefix = 8 + 2 + 12 * kEntries + 4 + 2; // even offset

// Compressed bytes asked of the reader at a time.
constexpr std::size_t kReadChunk = std::size_t{1} << 20;

void Put16(uint8_t *p, uint16_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void Put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void WritePrefix(uint8_t *p, uint32_t width, uint32_t length, uint32_t stripBytes)
{
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    const Entry entries[kEntries] = {
        {TIFFTAG_IMAGEWIDTH, TIFF_LONG, width},
        {TIFFTAG_IMAGELENGTH, TIFF_LONG, length},
        {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 1},
        {TIFFTAG_COMPRESSION, TIFF_SHORT, COMPRESSION_CCITTFAX4},
        {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, PHOTOMETRIC_MINISWHITE},
        {TIFFTAG_FILLORDER, TIFF_SHORT, FILLORDER_MSB2LSB},
        {TIFFTAG_STRIPOFFSETS, TIFF_LONG, uint32_t{kPrefix}},
        {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1},
        {TIFFTAG_ROWSPERSTRIP, TIFF_LONG, length},
        {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, stripBytes},
    };
    std::memset(p, 0, kPrefix);
    p[0] = 'I', p[1] = 'I';
    Put16(p + 2, 42);
    Put32(p + 4, 8);
    Put16(p + 8, kEntries);
    uint8_t *e = p + 10;
    for (const Entry &entry : entries) {
        Put16(e, entry.tag);
        Put16(e + 2, entry.type);
        Put32(e + 4, 1);
        if (entry.type == TIFF_SHORT)
            Put16(e + 8, uint16_t(entry.value));
        else
            Put32(e + 8, entry.value);
        e += 12;
    }
    // next-directory offset 0 is already there
}

// A file in memory that libtiff reads through a mapping.
struct MemFile {
    const uint8_t *data = nullptr;
    uint64_t size = 0;
    uint64_t pos = 0;
};

tmsize_t MemRead(thandle_t h, void *buf, tmsize_t n)
{
    auto *f = static_cast<MemFile *>(h);
    const uint64_t left = f->pos < f->size ? f->size - f->pos : 0;
    const auto count = static_cast<tmsize_t>(std::min<uint64_t>(left, static_cast<uint64_t>(n)));
    std::memcpy(buf, f->data + f->pos, static_cast<std::size_t>(count));
    f->pos += static_cast<uint64_t>(count);
    return count;
}
tmsize_t NoWrite(thandle_t, void *, tmsize_t) { return -1; }
toff_t MemSeek(thandle_t h, toff_t off, int whence)
{
    auto *f = static_cast<MemFile *>(h);
    const uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->size;
    f->pos = base + off;
    return f->pos;
}
int NoClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemFile *>(h)->size; }
int MemMap(thandle_t h, void **base, toff_t *size)
{
    auto *f = static_cast<MemFile *>(h);
    *base = const_cast<uint8_t *>(f->data);
    *size = f->size;
    return 1;
}
void NoUnmap(thandle_t, void *, toff_t) {}

std::string RowsText(uint32_t row, uint32_t length)
{
    return std::to_string(row) + " of " + std::to_string(length);
}

// Rows past the image that the decoder may look at to tell an end-of-block
// code and zero fill from trailing data.
constexpr uint32_t kProbeRows = 3;

class G4Decoder final : public RowSource {
public:
    explicit G4Decoder(const Info &info) : info_(info) {}

    bool Open(ByteReader &read, std::string *error);
    const Info &info() const override { return info_; }
    bool ReadRow(uint8_t *row) override;
    uint32_t rowsRead() const override { return rows_; }
    const std::string &error() const override { return error_; }
    bool HasTrailingData();

private:
    enum class Outcome { Row, EndOfBlock, End, Bad };
    bool Start(uint64_t stripBytes);
    Outcome Decode(uint32_t y, uint8_t *row);
    bool RanOutOfData(uint32_t y, uint8_t *row);
    bool Fail(std::string message)
    {
        error_ = std::move(message);
        failed_ = true;
        return false;
    }

    Info info_;
    std::vector<uint8_t> file_; // prefix, then the compressed stream
    uint64_t dataBytes_ = 0;
    MemFile mem_;
    TiffMessages messages_;
    TiffHandle tif_;
    uint32_t virtualLength_ = 0; // info_.length, plus the rows to probe
    uint32_t rows_ = 0;
    bool clipped_ = false; // the stream went on past what any valid image needs
    bool failed_ = false;
    std::string error_;
};

bool G4Decoder::Open(ByteReader &read, std::string *error)
{
    if (info_.width == 0 || info_.length == 0) {
        *error = "the image has no pels (width " + std::to_string(info_.width) + ", length " +
                 std::to_string(info_.length) + ")";
        return false;
    }
    // No valid Group 4 row takes more than a few bits per pel, so ten bytes
    // per decoded byte bounds the stream; anything beyond is trailing data
    // and is not read into memory.
    const uint64_t decoded = uint64_t{RowBytes(info_.width)} * info_.length;
    constexpr uint64_t kMaxStrip = std::numeric_limits<uint32_t>::max() - (kPrefix << 1);
    const uint64_t limit = decoded >= kMaxStrip / 10 ? kMaxStrip : std::min(decoded * 10 + 4096, kMaxStrip);

    file_.resize(kPrefix);
    uint64_t have = 0;
    for (;;) {
        if (have == limit) {
            uint8_t probe;
            const int64_t more = read(&probe, 1);
            if (more < 0) {
                *error = "reading the compressed data failed";
                return false;
            }
            clipped_ = more > 0;
            break;
        }
        const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(kReadChunk, limit - have));
        file_.resize(kPrefix + have + want);
        const int64_t got = read(file_.data() + kPrefix + have, want);
        if (got < 0) {
            *error = "reading the compressed data failed";
            return false;
        }
        have += static_cast<uint64_t>(got);
        if (got == 0)
            break;
    }
    file_.resize(kPrefix + have);
    if (have == 0) {
        *error = "there is no compressed data (data ends at row " + RowsText(1, info_.length) + ")";
        return false;
    }
    dataBytes_ = have;
    virtualLength_ = info_.length <= std::numeric_limits<uint32_t>::max() - kProbeRows ? info_.length + kProbeRows
                                                                                      : info_.length;
    if (!Start(have)) {
        *error = Explain("the Group 4 decoder could not start", messages_);
        return false;
    }
    return true;
}

// Opens libtiff on the virtual file whose strip is the first stripBytes
// bytes after the prefix.
bool G4Decoder::Start(uint64_t stripBytes)
{
    tif_.reset();
    WritePrefix(file_.data(), info_.width, virtualLength_, static_cast<uint32_t>(stripBytes));
    mem_ = {file_.data(), kPrefix + stripBytes, 0};
    messages_.Clear();
    TiffOptions opts = MakeTiffOptions(&messages_);
    tif_.reset(TIFFClientOpenExt("Group 4 data", "r", &mem_, MemRead, NoWrite, MemSeek, NoClose, MemSize,
                                 MemMap, NoUnmap, opts.get()));
    return tif_ != nullptr;
}

// One row from libtiff.  The codec flags undecodable code words with a
// message yet still fills the row; an end-of-block code shows as an
// end-of-line before the row's first pel, and running out of data as a
// failed row, with or without a word.
G4Decoder::Outcome G4Decoder::Decode(uint32_t y, uint8_t *row)
{
    messages_.Clear();
    const int rc = TIFFReadScanline(tif_.get(), row, y, 0);
    const std::string &said = messages_.first;
    if (messages_.count == 0)
        return rc > 0 ? Outcome::Row : Outcome::End;
    if (said.starts_with("Premature EOL") && said.find("(got 0,") != std::string::npos)
        return Outcome::EndOfBlock;
    return said.starts_with("Premature EOF") ? Outcome::End : Outcome::Bad;
}

// Whether row y failed because the data ended inside it rather than
// because of a bad code word: decoding again with the stream continued by
// all-ones (vertical-mode codes) gives row y, or fails otherwise, only
// when the decoder had reached the end of the data.
bool G4Decoder::RanOutOfData(uint32_t y, uint8_t *row)
{
    const std::string first = messages_.first;
    const std::size_t guard = RowBytes(info_.width) + 64;
    if (dataBytes_ + guard > std::numeric_limits<uint32_t>::max())
        return false;
    file_.resize(kPrefix + dataBytes_);
    file_.resize(kPrefix + dataBytes_ + guard, 0xff);
    if (!Start(dataBytes_ + guard))
        return false;
    for (uint32_t i = 0; i < y; ++i)
        if (Decode(i, row) != Outcome::Row)
            return false;
    const Outcome again = Decode(y, row);
    tif_.reset();
    return again != Outcome::Bad || messages_.first != first;
}

bool G4Decoder::ReadRow(uint8_t *row)
{
    if (failed_)
        return false;
    if (rows_ >= info_.length)
        return Fail("all " + std::to_string(info_.length) + " rows have been read");
    switch (Decode(rows_, row)) {
    case Outcome::Row:
        break;
    case Outcome::Bad:
        if (!RanOutOfData(rows_, row))
            return Fail("undecodable data at row " + std::to_string(rows_ + 1));
        [[fallthrough]];
    case Outcome::EndOfBlock:
    case Outcome::End:
        return Fail("data ends at row " + RowsText(rows_ + 1, info_.length));
    }
    const std::size_t bytes = RowBytes(info_.width);
    if (const unsigned spare = bytes * 8 - info_.width)
        row[bytes - 1] &= uint8_t(0xff << spare);
    ++rows_;
    return true;
}

// Past the last row the stream may hold end-of-block codes and zero fill
// (the codec reads both as end-of-line codes); anything that libtiff takes
// for a further row or rejects as a code word is trailing data, and so is
// anything beyond what a valid image of this size can need.
bool G4Decoder::HasTrailingData()
{
    if (clipped_)
        return true;
    if (failed_ || rows_ != info_.length || !tif_)
        return false;
    std::vector<uint8_t> probe(RowBytes(info_.width));
    bool trailing = false;
    for (uint32_t y = info_.length; y < virtualLength_; ++y) {
        const Outcome next = Decode(y, probe.data());
        if (next == Outcome::End)
            break;
        if (next != Outcome::EndOfBlock) {
            trailing = true;
            break;
        }
    }
    Fail("all " + std::to_string(info_.length) + " rows have been read");
    return trailing;
}

// ---- the encoder ------------------------------------------------------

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

tmsize_t NoRead(thandle_t, void *, tmsize_t) { return 0; }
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
toff_t SinkSize(thandle_t h) { return static_cast<SinkFile *>(h)->size; }
int NoMap(thandle_t, void **, toff_t *) { return 0; }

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
    tif_.reset(TIFFClientOpenExt("Group 4 data", "w", &file_, NoRead, SinkWrite, SinkSeek, NoClose, SinkSize,
                                 NoMap, NoUnmap, opts.get()));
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

std::unique_ptr<RowSource> OpenG4Decoder(const Info &info, ByteReader read, std::string *error)
{
    auto decoder = std::make_unique<G4Decoder>(info);
    if (!decoder->Open(read, error))
        return nullptr;
    return decoder;
}

std::unique_ptr<RowSink> OpenG4Encoder(const Info &info, ByteWriter write, std::string *error)
{
    auto encoder = std::make_unique<G4Encoder>(info, std::move(write));
    if (!encoder->Open(error))
        return nullptr;
    return encoder;
}

bool G4HasTrailingData(RowSource &decoder)
{
    auto *g4 = dynamic_cast<G4Decoder *>(&decoder);
    return g4 != nullptr && g4->HasTrailingData();
}

} // namespace raster
