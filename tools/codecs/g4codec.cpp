// Group 3 (T.4) decoding through libtiff's CCITT codec, and libtiff's
// Group 4 (T.6) decoding as the reference ours (g4decoder.cpp) is proven
// against.
//
// libtiff decodes only inside a TIFF, so the decoder wraps the stream in a
// small virtual one-strip TIFF in memory that libtiff maps; it moves one
// row per call and no decoded page is ever held.  (Group 4 coding and
// decoding in the tool are our own: g4encoder.cpp, g4decoder.cpp.)
//
// What libtiff's codec reads, and so what is taken here: Group 4 whose
// rows follow one another bit by bit; Group 3 1-D or 2-D with an
// end-of-line code before each row (fill bits before the codes, as
// byte-aligned streams have them, are skipped while looking for them); and
// Group 3 1-D without end-of-line codes (libtiff's Modified Huffman
// decoder), its rows byte-aligned or not.  Its Group 3 decoders need the
// end-of-line codes to find the rows, and its Group 4 decoder takes no
// fill bits between rows, so 2-D rows without end-of-line codes and
// byte-aligned Group 4 are refused with a message.
#include "boundedread.h"
#include "g4decoder.h"
#include "raster/raster.h"
#include "tiffmsg.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <span>

namespace raster {
namespace {

// ---- the decoder's virtual file --------------------------------------

// Header and directory of the virtual file, written before the stream:
// classic little-endian TIFF, one directory of up to kEntries entries at
// offset 8, the strip right after room for all of them.
constexpr unsigned kEntries = 11;
constexpr std::size_t kPrefix = 8 + 2 + 12 * kEntries + 4 + 2; // even offset

// How libtiff is to read a stream: its compression, Group 3 options and
// fax mode (the codec's own pseudo-tag; -1 keeps the codec's default).
struct FaxCoding {
    uint16_t compression = COMPRESSION_CCITTFAX4;
    uint32_t group3Options = 0;
    int faxMode = -1;
    const char *name = "Group 4";
};

// Bytes that grow without being zero-filled: the stream is read over them.
class ByteBuffer {
public:
    uint8_t *data() { return data_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    // Makes room for count bytes; false when there is no memory.
    bool Reserve(std::size_t count)
    {
        if (count <= capacity_)
            return true;
        void *grown = std::realloc(data_.get(), count);
        if (grown == nullptr)
            return false;
        data_.release();
        data_.reset(static_cast<uint8_t *>(grown));
        capacity_ = count;
        return true;
    }
    // count <= capacity(); bytes added are as they were.
    void SetSize(std::size_t count) { size_ = count; }

private:
    struct Free {
        void operator()(uint8_t *p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

void Put16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void WritePrefix(uint8_t *p, const FaxCoding &coding, uint32_t width, uint32_t length, uint32_t stripBytes)
{
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    // In ascending tag order; the Group 3 options come last, and only for
    // Group 3.
    const Entry entries[kEntries] = {
        {TIFFTAG_IMAGEWIDTH, TIFF_LONG, width},
        {TIFFTAG_IMAGELENGTH, TIFF_LONG, length},
        {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 1},
        {TIFFTAG_COMPRESSION, TIFF_SHORT, coding.compression},
        {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, PHOTOMETRIC_MINISWHITE},
        {TIFFTAG_FILLORDER, TIFF_SHORT, FILLORDER_MSB2LSB},
        {TIFFTAG_STRIPOFFSETS, TIFF_LONG, uint32_t{kPrefix}},
        {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1},
        {TIFFTAG_ROWSPERSTRIP, TIFF_LONG, length},
        {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, stripBytes},
        {TIFFTAG_GROUP3OPTIONS, TIFF_LONG, coding.group3Options},
    };
    const unsigned count = coding.compression == COMPRESSION_CCITTFAX3 ? kEntries : kEntries - 1;
    std::memset(p, 0, kPrefix);
    p[0] = 'I', p[1] = 'I';
    Put16(p + 2, 42);
    Put32(p + 4, 8);
    Put16(p + 8, uint16_t(count));
    uint8_t *e = p + 10;
    for (const Entry &entry : std::span(entries, count)) {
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
tmsize_t NoWrite(thandle_t, void *, tmsize_t)
{
    return -1;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence)
{
    auto *f = static_cast<MemFile *>(h);
    const uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->size;
    f->pos = base + off;
    return f->pos;
}
int NoClose(thandle_t)
{
    return 0;
}
toff_t MemSize(thandle_t h)
{
    return static_cast<MemFile *>(h)->size;
}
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

// The codec's fill function, which paints each decoded row's runs into
// the row; a pass that keeps no pels gives it one that paints nothing
// (most of a sparse sheet's decoding time is the painting).
using FaxFill = void (*)(unsigned char *, uint32_t *, uint32_t *, uint32_t);
void PaintNothing(unsigned char *, uint32_t *, uint32_t *, uint32_t) {}

// Whether a Group 3 stream has end-of-line codes: it starts with eleven
// or more zero bits (fill, then an end-of-line code), which no row's first
// code has.
bool StartsWithEndOfLine(const uint8_t *data, uint64_t bytes)
{
    unsigned zeros = 0;
    for (uint64_t i = 0; i < bytes && zeros < 11; ++i) {
        if (data[i] != 0)
            return zeros + static_cast<unsigned>(std::countl_zero(data[i])) >= 11;
        zeros += 8;
    }
    return zeros >= 11;
}

class FaxDecoder final : public RowSource {
public:
    FaxDecoder(const Info &info, const FaxParams &params) : info_(info), params_(params) {}

    bool Open(ByteReader &read, std::string *error);
    const Info &info() const override { return info_; }
    bool ReadRow(uint8_t *row) override;
    uint32_t rowsRead() const override { return rows_; }
    const std::string &error() const override { return error_; }
    bool HasTrailingData();

private:
    enum class Outcome { Row, EndOfBlock, End, Bad };
    bool Choose(std::string *error);
    bool Start(uint64_t stripBytes);
    Outcome Decode(uint32_t y, uint8_t *row);
    bool RanOutOfData(uint32_t y, uint8_t *row);
    bool ProbePastImage();
    bool Paint(bool on);
    bool EndsInFillAndEndOfLines();
    bool Fail(std::string message)
    {
        error_ = std::move(message);
        failed_ = true;
        return false;
    }

    Info info_;
    FaxParams params_;
    FaxCoding coding_;
    ByteBuffer file_; // prefix, then the compressed stream
    uint64_t dataBytes_ = 0;
    MemFile mem_;
    TiffMessages messages_;
    TiffHandle tif_;
    uint32_t virtualLength_ = 0; // info_.length, plus the rows to probe
    uint32_t rows_ = 0;
    FaxFill paintRuns_ = nullptr; // the codec's own fill function
    bool painting_ = true;
    // Where rows decoded without pels go: never painted, so never written
    // and, left uninitialised, never given pages.
    std::unique_ptr<uint8_t[]> dropped_;
    bool clipped_ = false; // the stream went on past what any valid image needs
    bool failed_ = false;
    std::string error_;
};

bool FaxDecoder::Open(ByteReader &read, std::string *error)
{
    if (info_.width == 0 || info_.length == 0) {
        *error = "the image has no pels (width " + std::to_string(info_.width) + ", length " +
                 std::to_string(info_.length) + ")";
        return false;
    }
    if (params_.k < 0 && params_.byteAligned) {
        *error = "byte-aligned Group 4 data is not read";
        return false;
    }
    // No valid Group 4 or Group 3 row takes more than a few bits per pel,
    // so ten bytes per decoded byte bounds the stream, with room for an
    // end-of-line code, fill and tag bit per Group 3 row; anything beyond
    // is trailing data and is not read into memory.
    const uint64_t decoded = uint64_t{RowBytes(info_.width)} * info_.length;
    const uint64_t perRow = params_.k < 0 ? 0 : 8;
    constexpr uint64_t kMaxStrip = std::numeric_limits<uint32_t>::max() - (kPrefix << 1);
    const uint64_t limit =
        decoded >= kMaxStrip / 10 ? kMaxStrip : std::min(decoded * 10 + perRow * info_.length + 4096, kMaxStrip);
    uint64_t have = 0;
    const auto grow = [this](uint64_t bytes) -> uint8_t * {
        return file_.Reserve(kPrefix + static_cast<std::size_t>(bytes)) ? file_.data() + kPrefix : nullptr;
    };
    if (!ReadBounded(read, limit, grow, &have, &clipped_, error))
        return false;
    file_.SetSize(kPrefix + have);
    if (have == 0) {
        *error = "there is no compressed data (data ends at row " + RowsText(1, info_.length) + ")";
        return false;
    }
    dataBytes_ = have;
    if (!Choose(error))
        return false;
    virtualLength_ =
        info_.length <= std::numeric_limits<uint32_t>::max() - kProbeRows ? info_.length + kProbeRows : info_.length;
    if (!Start(have)) {
        *error = Explain(std::string("the ") + coding_.name + " decoder could not start", messages_);
        return false;
    }
    return true;
}

// Which of libtiff's decoders reads the stream, now that its first bytes
// are known.
bool FaxDecoder::Choose(std::string *error)
{
    if (params_.k < 0)
        return true; // Group 4, the default
    const bool eol = params_.endOfLine || StartsWithEndOfLine(file_.data() + kPrefix, dataBytes_);
    if (eol) {
        coding_.compression = COMPRESSION_CCITTFAX3;
        coding_.group3Options = params_.k > 0 ? GROUP3OPT_2DENCODING : 0;
        coding_.name = params_.k > 0 ? "Group 3 2-D" : "Group 3 1-D";
        return true;
    }
    if (params_.k > 0) {
        *error = "Group 3 2-D data without end-of-line codes is not read";
        return false;
    }
    // Modified Huffman rows one after another, or each from a byte boundary.
    coding_.compression = COMPRESSION_CCITTRLE;
    coding_.faxMode = FAXMODE_NORTC | FAXMODE_NOEOL | (params_.byteAligned ? FAXMODE_BYTEALIGN : 0);
    coding_.name = "Group 3 1-D";
    return true;
}

// Opens libtiff on the virtual file whose strip is the first stripBytes
// bytes after the prefix.
bool FaxDecoder::Start(uint64_t stripBytes)
{
    tif_.reset();
    painting_ = true;
    WritePrefix(file_.data(), coding_, info_.width, virtualLength_, static_cast<uint32_t>(stripBytes));
    mem_ = {file_.data(), kPrefix + stripBytes, 0};
    messages_.Clear();
    TiffOptions opts = MakeTiffOptions(&messages_);
    tif_.reset(TIFFClientOpenExt("CCITT data", "r", &mem_, MemRead, NoWrite, MemSeek, NoClose, MemSize, MemMap, NoUnmap,
                                 opts.get()));
    if (tif_ == nullptr)
        return false;
    // The fax mode is no tag of the file: it is set before the first row.
    return coding_.faxMode < 0 || TIFFSetField(tif_.get(), TIFFTAG_FAXMODE, coding_.faxMode) == 1;
}

// One row from libtiff.  The codec flags undecodable code words with a
// message yet still fills the row; an end-of-block code shows as an
// end-of-line before the row's first pel, and running out of data as a
// failed row, with or without a word.
FaxDecoder::Outcome FaxDecoder::Decode(uint32_t y, uint8_t *row)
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
bool FaxDecoder::RanOutOfData(uint32_t y, uint8_t *row)
{
    const std::string first = messages_.first;
    const std::size_t guard = RowBytes(info_.width) + 64;
    if (dataBytes_ + guard > std::numeric_limits<uint32_t>::max())
        return false;
    tif_.reset(); // it maps the buffer, which may move
    if (!file_.Reserve(kPrefix + dataBytes_ + guard))
        return false;
    std::memset(file_.data() + kPrefix + dataBytes_, 0xff, guard);
    file_.SetSize(kPrefix + dataBytes_ + guard);
    if (!Start(dataBytes_ + guard))
        return false;
    for (uint32_t i = 0; i < y; ++i)
        if (Decode(i, row) != Outcome::Row)
            return false;
    const Outcome again = Decode(y, row);
    tif_.reset();
    return again != Outcome::Bad || messages_.first != first;
}

// Whether decoded rows are painted (the default) or only decoded.
bool FaxDecoder::Paint(bool on)
{
    if (on == painting_)
        return true;
    if (paintRuns_ == nullptr && TIFFGetField(tif_.get(), TIFFTAG_FAXFILLFUNC, &paintRuns_) != 1)
        return false;
    if (TIFFSetField(tif_.get(), TIFFTAG_FAXFILLFUNC, on ? paintRuns_ : &PaintNothing) != 1)
        return false;
    painting_ = on;
    return true;
}

bool FaxDecoder::ReadRow(uint8_t *row)
{
    if (failed_)
        return false;
    if (rows_ >= info_.length)
        return Fail("all " + std::to_string(info_.length) + " rows have been read");
    if (row == nullptr && !dropped_)
        dropped_.reset(new uint8_t[RowBytes(info_.width)]);
    if (!Paint(row != nullptr))
        return Fail("the decoder cannot skip painting rows");
    const bool painted = row != nullptr;
    if (!painted)
        row = dropped_.get();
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
    if (const unsigned spare = bytes * 8 - info_.width; painted && spare != 0)
        row[bytes - 1] &= uint8_t(0xff << spare);
    ++rows_;
    return true;
}

// Past the last row the stream may hold end-of-block codes and zero fill
// (the codec reads both as end-of-line codes); anything that libtiff takes
// for a further row or rejects as a code word is trailing data, and so is
// anything beyond what a valid image of this size can need.
bool FaxDecoder::ProbePastImage()
{
    std::vector<uint8_t> probe(RowBytes(info_.width));
    for (uint32_t y = info_.length; y < virtualLength_; ++y) {
        const Outcome next = Decode(y, probe.data());
        if (next == Outcome::End)
            return false;
        if (next != Outcome::EndOfBlock)
            return true;
    }
    return false;
}

// libtiff takes an end-of-line code as eleven zeros and skips the next 13
// bits as the rest of an end-of-block code, so zero fill before the
// end-of-block code (encoders that start it on a byte boundary write it)
// throws its reading off by the fill's length.  Whether the stream then
// ends in nothing but zero fill and end-of-line codes: those are dropped
// from the stream (an end-of-line code's 1 has eleven zeros before it,
// which no valid row holds), and the rows decoded and probed again without
// them.  The decoder is spent afterwards.
bool FaxDecoder::EndsInFillAndEndOfLines()
{
    uint8_t *data = file_.data() + kPrefix;
    const auto bit = [data](uint64_t i) { return (data[i >> 3] >> (7 - (i & 7))) & 1; };
    uint64_t end = dataBytes_ * 8; // bits [end, ...) are fill and end-of-line codes
    const auto skipZeros = [&] {
        while (end > 0) {
            if ((end & 7) == 0 && data[(end >> 3) - 1] == 0)
                end -= 8;
            else if (!bit(end - 1))
                --end;
            else
                break;
        }
    };
    skipZeros();
    const uint64_t lastOne = end;
    for (;;) {
        if (end == 0)
            return false;
        unsigned zeros = 0;
        while (zeros < 11 && zeros + 2 <= end && !bit(end - 2 - zeros))
            ++zeros;
        if (zeros < 11)
            break;
        --end;
        skipZeros();
    }
    if (end == lastOne)
        return false; // no end-of-line code to drop
    tif_.reset();
    uint64_t at = end >> 3;
    if ((end & 7) != 0)
        data[at++] &= uint8_t(0xff << (8 - (end & 7)));
    std::memset(data + at, 0, static_cast<std::size_t>(dataBytes_ - at));
    if (!Start(dataBytes_) || !Paint(false))
        return false;
    std::vector<uint8_t> row(RowBytes(info_.width));
    for (uint32_t y = 0; y < info_.length; ++y)
        if (Decode(y, row.data()) != Outcome::Row)
            return false;
    return !ProbePastImage();
}

bool FaxDecoder::HasTrailingData()
{
    if (clipped_)
        return true;
    if (failed_ || rows_ != info_.length || !tif_)
        return false;
    const bool trailing = ProbePastImage() && !(params_.k < 0 && EndsInFillAndEndOfLines());
    Fail("all " + std::to_string(info_.length) + " rows have been read");
    return trailing;
}

} // namespace

std::unique_ptr<RowSource> OpenTiffG4Decoder(const Info &info, ByteReader read, std::string *error)
{
    auto decoder = std::make_unique<FaxDecoder>(info, FaxParams{});
    if (!decoder->Open(read, error))
        return nullptr;
    return decoder;
}

std::unique_ptr<RowSource> OpenFaxDecoder(const Info &info, const FaxParams &params, ByteReader read,
                                          std::string *error)
{
    if (params.k < 0 && !params.byteAligned)
        return OpenG4Decoder(info, std::move(read), error);
    auto decoder = std::make_unique<FaxDecoder>(info, params);
    if (!decoder->Open(read, error))
        return nullptr;
    return decoder;
}

bool TiffG4HasTrailingData(RowSource &decoder)
{
    auto *g4 = dynamic_cast<FaxDecoder *>(&decoder);
    return g4 != nullptr && g4->HasTrailingData();
}

} // namespace raster
