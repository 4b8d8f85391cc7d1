// The fast PNG reader: the file read whole, its chunks walked and their
// CRCs checked before any row is given, the image data inflated by ISA-L
// in blocks of rows and unfiltered row by row.
#include "pngfastread.h"
#include "transforms/rowops.h"
#include "files/readat.h"

#include <sys/stat.h>
#include <unistd.h>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace raster {
namespace {

constexpr double kMetresPerInch = 0.0254;
// Files larger than this are streamed by libpng rather than read whole.
constexpr uint64_t kMaxWholeFile = uint64_t{256} << 20;
// Rows wider than this (in filtered bytes) are left to libpng, which
// holds one at a time.
constexpr std::size_t kMaxRowBytes = std::size_t{16} << 20;
// Ancillary chunks libpng gives no more memory than this: it skips larger
// ones, so they are left to it.
constexpr uint32_t kMaxAncillary = uint32_t{8} << 20;
// Inflated bytes asked for at a time: about this many, whole rows or not.
constexpr std::size_t kInflateBlock = std::size_t{256} << 10;
// Deflate's window is 32 KiB, the output a match may reach back into;
// twice that keeps even a match coded with a distance code past the last
// (which ISA-L may not refuse) within the buffer.
constexpr std::size_t kWindow = std::size_t{64} << 10;

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

uint32_t Be32(const uint8_t *p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

bool IsType(const uint8_t *type, const char *name)
{
    return std::memcmp(type, name, 4) == 0;
}

// Where the image data lie in the file: the data of each IDAT chunk.
struct Span {
    std::size_t at = 0, size = 0;
};

class PngFastReader final : public RowSource {
public:
    // false with *declined: for libpng; false without: refused.
    bool Open(int fd, int threshold, uint64_t maxPels, TextRecords *records, bool *declined, std::string *error);
    const Info &info() const override { return info_; }
    bool ReadRow(uint8_t *row) override;
    uint32_t rowsRead() const override { return rows_; }
    const std::string &error() const override { return error_; }

private:
    bool ReadWhole(int fd, uint64_t size);
    // The largest IDAT chunk libpng takes for the image: its raw rows and
    // what zlib may add to them.
    uint64_t IdatLimit() const
    {
        const uint64_t factor = uint64_t{info_.width} + 1;
        uint64_t limit = uint64_t{info_.length} * factor;
        limit += 6 + 5 * (limit / std::min<uint64_t>(factor, 32566) + 1);
        return std::min<uint64_t>(limit, 0x7fffffffu);
    }
    // Walks the chunks; false when the file is one for libpng.
    bool Walk(TextRecords *records);
    bool Fail(const std::string &what)
    {
        error_ = "undecodable data at row " + std::to_string(rows_ + 1) + ": " + what;
        return false;
    }
    // Inflates until the buffer holds a whole filtered row; false with
    // error_ set when the data cannot give one.
    bool Fill();
    bool InflateWithZlib();
    bool Unfilter(const uint8_t *filtered);

    std::vector<uint8_t> file_;
    std::vector<Span> idat_;
    Info info_;
    uint8_t depth_ = 1;
    int threshold_ = -1;
    std::size_t pngRowBytes_ = 0; // a row's samples, without its filter byte
    std::size_t stride_ = 0;      // with it

    std::unique_ptr<inflate_state> z_;
    std::size_t nextSpan_ = 0;
    unsigned headerSeen_ = 0; // of the zlib header's two bytes
    uint8_t header_[2] = {};
    bool finished_ = false;    // the deflate stream has ended
    bool corrupt_ = false;     // at a fault
    std::vector<uint8_t> out_; // inflated, not yet taken
    std::size_t outBegin_ = 0, outEnd_ = 0;
    uint64_t inflated_ = 0; // bytes inflated so far
    // After a fault ISA-L found: zlib over the image data from the start.
    struct ZlibEnd {
        void operator()(z_stream *z) const
        {
            inflateEnd(z);
            delete z;
        }
    };
    std::unique_ptr<z_stream, ZlibEnd> zlib_;
    std::vector<uint8_t> idatWhole_;
    std::vector<uint8_t> cur_; // the row last unfiltered: the prior row of the next

    uint32_t rows_ = 0;
    std::string error_;
};

bool PngFastReader::ReadWhole(int fd, uint64_t size)
{
    file_.resize(static_cast<std::size_t>(size));
    return files::ReadAt(fd, file_.data(), file_.size(), 0) == file_.size();
}

bool PngFastReader::Walk(TextRecords *records)
{
    if (file_.size() < 8 || std::memcmp(file_.data(), kSignature, 8) != 0)
        return false;
    std::size_t at = 8;
    bool header = false, seenPhys = false, inIdat = false, idatDone = false;
    TextRecords texts;
    for (;;) {
        if (file_.size() - at < 12)
            return false; // ends before IEND
        const uint8_t *p = file_.data() + at;
        const uint32_t length = Be32(p);
        if (length > 0x7fffffffu || file_.size() - at - 12 < length)
            return false;
        const uint8_t *type = p + 4, *data = p + 8;
        for (int i = 0; i < 4; ++i)
            if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z')))
                return false; // libpng refuses the chunk's name
        if (crc32_gzip_refl(0, type, uint64_t{length} + 4) != Be32(data + length))
            return false;
        at += std::size_t{length} + 12;
        const bool critical = (type[0] & 0x20) == 0;
        if (!header) {
            if (!IsType(type, "IHDR") || length != 13)
                return false;
            info_.width = Be32(data);
            info_.length = Be32(data + 4);
            depth_ = data[8];
            const uint8_t colour = data[9];
            if (info_.width == 0 || info_.length == 0 || info_.width > 0x7fffffffu || info_.length > 0x7fffffffu ||
                colour != 0 || (depth_ != 1 && depth_ != 8) || data[10] != 0 || data[11] != 0 || data[12] != 0)
                return false;
            header = true;
            continue;
        }
        if (IsType(type, "IDAT")) {
            if (idatDone || length > IdatLimit())
                return false;
            inIdat = true;
            idat_.push_back({static_cast<std::size_t>(data - file_.data()), length});
            continue;
        }
        if (inIdat)
            idatDone = true;
        if (IsType(type, "IEND"))
            break;
        if (idatDone)
            continue; // libpng reads no further while giving rows
        if (critical || length > kMaxAncillary || IsType(type, "zTXt") || IsType(type, "iTXt"))
            return false;
        if (IsType(type, "pHYs")) {
            if (length != 9 || seenPhys)
                return false;
            seenPhys = true;
            const uint32_t xppu = Be32(data);
            if (data[8] == 1 && xppu > 0)
                info_.dpi = xppu * kMetresPerInch;
        } else if (IsType(type, "tEXt")) {
            const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(data, 0, length));
            if (nul == nullptr || nul == data || nul - data > 79)
                return false;
            texts.emplace_back(
                std::string(reinterpret_cast<const char *>(data), static_cast<std::size_t>(nul - data)),
                std::string(reinterpret_cast<const char *>(nul + 1), reinterpret_cast<const char *>(data + length)));
        }
    }
    if (!header || idat_.empty())
        return false;
    if (records != nullptr)
        records->insert(records->end(), texts.begin(), texts.end());
    return true;
}

bool PngFastReader::Open(int fd, int threshold, uint64_t maxPels, TextRecords *records, bool *declined,
                         std::string *error)
{
    *declined = true;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxWholeFile)
        return false;
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    TextRecords texts;
    if (!ReadWhole(fd, fileSize) || !Walk(&texts))
        return false;
    if (depth_ == 8 && threshold < 0)
        return false; // libpng's reader says what a threshold is for
    pngRowBytes_ = (std::size_t{info_.width} * depth_ + 7) / 8;
    stride_ = pngRowBytes_ + 1;
    if (stride_ > kMaxRowBytes)
        return false;
    *declined = false;
    const uint64_t pels = uint64_t{info_.width} * info_.length;
    if (maxPels != 0 && pels > maxPels) {
        *error = "the image has " + std::to_string(pels) + " pels, more than --max-pels allows (" +
                 std::to_string(maxPels) + ")";
        return false;
    }
    // Deflate packs at most 1032 bytes into one.
    if (uint64_t{stride_} * info_.length > fileSize * 1032 + (1u << 20)) {
        *error = "the header claims " + std::to_string(info_.width) + " x " + std::to_string(info_.length) +
                 " pels, more than the file's " + std::to_string(fileSize) + " bytes can hold";
        return false;
    }
    if (records != nullptr)
        records->insert(records->end(), texts.begin(), texts.end());
    threshold_ = threshold;
    z_ = std::make_unique<inflate_state>();
    isal_inflate_init(z_.get());
    z_->crc_flag = 0; // raw deflate: the zlib header is read here, the Adler-32 is not (the CRCs guard the data)
    // The output starts after a window of zeros: ISA-L does not always
    // refuse a match that reaches back before the start of the stream,
    // and such a match reads those zeros, never memory before the buffer.
    out_.assign(kWindow + std::max(kInflateBlock, 2 * stride_), 0);
    outBegin_ = outEnd_ = kWindow;
    cur_.assign(pngRowBytes_, 0);
    return true;
}

bool PngFastReader::Fill()
{
    // Room is made by moving what is not taken to the front, with the
    // window before it: ISA-L copies its matches from the output itself.
    if (out_.size() - outEnd_ < stride_) {
        const std::size_t keep = std::min(outBegin_, outEnd_ - std::min(outEnd_, kWindow));
        std::memmove(out_.data(), out_.data() + keep, outEnd_ - keep);
        outBegin_ -= keep;
        outEnd_ -= keep;
    }
    inflate_state &z = *z_;
    while (outEnd_ - outBegin_ < stride_) {
        if (finished_)
            return Fail(corrupt_ ? "invalid compressed data" : "Not enough image data");
        if (z.avail_in == 0) {
            if (nextSpan_ == idat_.size())
                return Fail("Not enough image data");
            const Span span = idat_[nextSpan_++];
            const uint8_t *data = file_.data() + span.at;
            std::size_t skip = 0;
            while (headerSeen_ < 2 && skip < span.size)
                header_[headerSeen_++] = data[skip++];
            if (headerSeen_ == 2 && skip > 0) {
                const unsigned cmf = header_[0], flg = header_[1];
                if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0 || (flg & 0x20) != 0)
                    return Fail("incorrect header check");
            }
            z.next_in = const_cast<uint8_t *>(data + skip);
            z.avail_in = static_cast<uint32_t>(span.size - skip);
            continue;
        }
        // Never more than the image's rows: what follows them is not read.
        const uint64_t wanted = uint64_t{info_.length} * stride_ - inflated_;
        z.next_out = out_.data() + outEnd_;
        z.avail_out = static_cast<uint32_t>(std::min<uint64_t>(out_.size() - outEnd_, wanted));
        const int rc = isal_inflate(&z);
        if (rc < 0) {
            // ISA-L finds faults ahead of what it was asked for, and may
            // have written bytes past one: nothing of this call is taken,
            // and zlib, what libpng inflates with, takes over from here.
            return InflateWithZlib();
        }
        const std::size_t end = static_cast<std::size_t>(z.next_out - out_.data());
        inflated_ += end - outEnd_;
        outEnd_ = end;
        if (inflated_ == uint64_t{info_.length} * stride_ || z.block_state == ISAL_BLOCK_FINISH)
            finished_ = true;
    }
    return true;
}

bool PngFastReader::InflateWithZlib()
{
    if (!zlib_) {
        std::vector<uint8_t> all;
        for (const Span &span : idat_)
            all.insert(all.end(), file_.begin() + static_cast<long>(span.at),
                       file_.begin() + static_cast<long>(span.at + span.size));
        idatWhole_ = std::move(all);
        auto z = std::make_unique<z_stream>();
        if (inflateInit(z.get()) != Z_OK)
            return Fail("no memory to inflate the image data");
        zlib_.reset(z.release());
        zlib_->next_in = idatWhole_.data();
        zlib_->avail_in = static_cast<uInt>(idatWhole_.size());
        // What ISA-L gave is taken as it stands: zlib starts after it.
        std::vector<uint8_t> scratch(std::size_t{64} << 10);
        uint64_t skipped = 0;
        while (skipped < inflated_) {
            const uInt asked = static_cast<uInt>(std::min<uint64_t>(scratch.size(), inflated_ - skipped));
            zlib_->next_out = scratch.data();
            zlib_->avail_out = asked;
            const int rc = inflate(zlib_.get(), Z_NO_FLUSH);
            skipped += asked - zlib_->avail_out;
            if (rc != Z_OK && skipped < inflated_)
                return Fail("invalid compressed data");
        }
    }
    z_stream &z = *zlib_;
    while (outEnd_ - outBegin_ < stride_) {
        const uint64_t wanted = uint64_t{info_.length} * stride_ - inflated_;
        const uInt asked = static_cast<uInt>(std::min<uint64_t>(out_.size() - outEnd_, wanted));
        z.next_out = out_.data() + outEnd_;
        z.avail_out = asked;
        const int rc = inflate(&z, Z_NO_FLUSH);
        outEnd_ += asked - z.avail_out;
        inflated_ += asked - z.avail_out;
        if (outEnd_ - outBegin_ >= stride_)
            break;
        if (rc == Z_STREAM_END || (rc == Z_BUF_ERROR && z.avail_in == 0))
            return Fail("Not enough image data");
        if (rc != Z_OK)
            return Fail(z.msg != nullptr ? z.msg : "invalid compressed data");
    }
    return true;
}

bool PngFastReader::Unfilter(const uint8_t *filtered)
{
    const uint8_t *d = filtered + 1;
    uint8_t *c = cur_.data();
    const std::size_t n = pngRowBytes_;
    switch (filtered[0]) {
    case 0:
        std::memcpy(c, d, n);
        break;
    case 1: // Sub: one byte a pel, or eight pels a byte
        c[0] = d[0];
        for (std::size_t i = 1; i < n; ++i)
            c[i] = static_cast<uint8_t>(d[i] + c[i - 1]);
        break;
    case 2: // Up
        AddBytes(c, d, n);
        break;
    case 3: // Average
        c[0] = static_cast<uint8_t>(d[0] + (c[0] >> 1));
        for (std::size_t i = 1; i < n; ++i)
            c[i] = static_cast<uint8_t>(d[i] + ((unsigned{c[i - 1]} + c[i]) >> 1));
        break;
    case 4: { // Paeth
        int left = 0, upLeft = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const int up = c[i];
            const int p = left + up - upLeft;
            const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
            const int predictor = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
            c[i] = static_cast<uint8_t>(d[i] + predictor);
            left = c[i];
            upLeft = up;
        }
        break;
    }
    default:
        return Fail("bad adaptive filter value");
    }
    return true;
}

bool PngFastReader::ReadRow(uint8_t *row)
{
    if (!error_.empty())
        return false;
    if (rows_ >= info_.length) {
        error_ = "all " + std::to_string(info_.length) + " rows have been read";
        return false;
    }
    if (outEnd_ - outBegin_ < stride_ && !(zlib_ ? InflateWithZlib() : Fill()))
        return false;
    if (!Unfilter(out_.data() + outBegin_))
        return false;
    outBegin_ += stride_;
    if (depth_ == 1) {
        InvertRow(row, cur_.data(), info_.width);
    } else {
        std::memset(row, 0, RowBytes(info_.width));
        for (uint32_t x = 0; x < info_.width; ++x)
            if (cur_[x] < threshold_)
                row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    ++rows_;
    return true;
}

} // namespace

std::unique_ptr<RowSource> OpenPngFastReader(int fd, int threshold, uint64_t maxPels, TextRecords *records,
                                             bool *declined, std::string *error)
{
    auto reader = std::make_unique<PngFastReader>();
    if (!reader->Open(fd, threshold, maxPels, records, declined, error))
        return nullptr;
    return reader;
}

} // namespace raster
