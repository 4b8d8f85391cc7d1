// Turning stored rows upright (see upright.h): a mirror that streams, a
// row reverser over the held bitmap, and a banded bit-block transposer.
// Pels move a word of 64 at a time.
#include "upright.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace raster {
namespace {

// Working memory the transposer may use beside the held bitmap.
constexpr std::size_t WorkingBytes = std::size_t{32} << 20;
// Stored columns turned per band, a multiple of 64.  Each pass down the
// bitmap reads this many columns of every stored row (BandColumns / 8
// bytes, whole cache lines) and fills BandColumns upright rows.
constexpr uint32_t BandColumns = 512;

constexpr std::array<uint8_t, 256> ReversedBytes = [] {
    std::array<uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        int r = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (b & (1 << bit))
                r |= 0x80 >> bit;
        table[b] = static_cast<uint8_t>(r);
    }
    return table;
}();

// 64 pels of a packed row as a word, the first pel in the top bit.
inline uint64_t LoadPels(const uint8_t *bytes)
{
    uint64_t word;
    std::memcpy(&word, bytes, 8);
    if constexpr (std::endian::native == std::endian::little)
        word = __builtin_bswap64(word);
    return word;
}
inline void StorePels(uint8_t *bytes, uint64_t word)
{
    if constexpr (std::endian::native == std::endian::little)
        word = __builtin_bswap64(word);
    std::memcpy(bytes, &word, 8);
}

inline uint64_t ReverseWord(uint64_t x)
{
    x = __builtin_bswap64(x);
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    return x;
}

// Transposes a 64x64 bit block held one row per word (the first pel in the
// top bit) by swapping its off-diagonal halves, then quarters, down to
// single bits: the last three rounds are the 8x8 bit-block transposes of
// its 64 byte blocks.
inline void Transpose64x64(uint64_t a[64])
{
    uint64_t mask = 0x00000000FFFFFFFFull;
    for (unsigned j = 32; j != 0; j >>= 1, mask ^= mask << j) {
        for (unsigned k = 0; k < 64; k = ((k | j) + 1) & ~j) {
            const uint64_t t = (a[k] ^ (a[k | j] >> j)) & mask;
            a[k] ^= t;
            a[k | j] ^= t << j;
        }
    }
}

// Bytes of an upright row in the transposer's band: whole words, as it
// writes them.
inline std::size_t BandStride(uint32_t width)
{
    return (std::size_t{width} + 63) / 64 * 8;
}

// Clears the pad bits after the first width pels of a packed row.
inline void ClearPad(uint8_t *row, uint32_t width)
{
    if (width % 8 != 0)
        row[width / 8] &= static_cast<uint8_t>(0xFF00 >> (width % 8));
}

// Orientation 2: each row mirrored as it comes.
class MirroredRows final : public RowSource {
public:
    explicit MirroredRows(std::unique_ptr<RowSource> stored)
        : stored_(std::move(stored)), scratch_(RowBytes(stored_->info().width))
    {
    }

    const Info &info() const override { return stored_->info(); }
    bool ReadRow(uint8_t *row) override
    {
        if (!stored_->ReadRow(scratch_.data()))
            return false;
        MirrorRow(scratch_.data(), row, stored_->info().width);
        return true;
    }
    uint32_t rowsRead() const override { return stored_->rowsRead(); }
    const std::string &error() const override { return stored_->error(); }

private:
    std::unique_ptr<RowSource> stored_;
    std::vector<uint8_t> scratch_;
};

// The whole stored bitmap, read at the first row asked for.
class HeldBitmap : public RowSource {
public:
    HeldBitmap(std::unique_ptr<RowSource> stored, std::unique_ptr<uint8_t[]> bits, Info upright)
        : stored_(std::move(stored)), bits_(std::move(bits)), upright_(upright),
          stride_(RowBytes(stored_->info().width))
    {
    }

    const Info &info() const override { return upright_; }
    uint32_t rowsRead() const override { return delivered_; }
    const std::string &error() const override { return error_; }

    bool ReadRow(uint8_t *row) override
    {
        if (!loaded_ && !Load())
            return false;
        if (delivered_ >= upright_.length) {
            error_ = "no rows left after row " + std::to_string(upright_.length);
            return false;
        }
        Deliver(delivered_, row);
        ++delivered_;
        return true;
    }

protected:
    // Fills row with upright row y; rows come in order, each once.
    virtual void Deliver(uint32_t y, uint8_t *row) = 0;

    const Info &stored() const { return stored_->info(); }
    const uint8_t *storedRow(uint32_t y) const { return bits_.get() + std::size_t{y} * stride_; }
    std::size_t storedStride() const { return stride_; }

private:
    bool Load()
    {
        if (failed_)
            return false;
        const Info &in = stored_->info();
        for (uint32_t y = 0; y < in.length; ++y) {
            uint8_t *row = bits_.get() + std::size_t{y} * stride_;
            if (!stored_->ReadRow(row)) {
                error_ = stored_->error();
                failed_ = true;
                return false;
            }
            ClearPad(row, in.width);
        }
        loaded_ = true;
        return true;
    }

    std::unique_ptr<RowSource> stored_;
    std::unique_ptr<uint8_t[]> bits_;
    Info upright_;
    std::size_t stride_;
    uint32_t delivered_ = 0;
    bool loaded_ = false, failed_ = false;
    std::string error_;
};

// Orientations 3 and 4: the stored rows from the last, mirrored for 3.
class ReversedRows final : public HeldBitmap {
public:
    ReversedRows(std::unique_ptr<RowSource> stored, std::unique_ptr<uint8_t[]> bits, const Info &info, bool mirror)
        : HeldBitmap(std::move(stored), std::move(bits), info), mirror_(mirror)
    {
    }

private:
    void Deliver(uint32_t y, uint8_t *row) override
    {
        const uint8_t *from = storedRow(stored().length - 1 - y);
        if (mirror_)
            MirrorRow(from, row, stored().width);
        else
            std::memcpy(row, from, storedStride());
    }

    bool mirror_;
};

// Orientations 5 to 8.  Upright row y is stored column y (5, 6) or
// width-1-y (7, 8), read from the top (5, 8) or from the bottom (6, 7).
// Columns are transposed a band at a time, then copied out (mirrored for
// 6 and 7) row by row.
class TurnedRows final : public HeldBitmap {
public:
    TurnedRows(std::unique_ptr<RowSource> stored, std::unique_ptr<uint8_t[]> bits, Info upright,
               Orientation orientation, uint32_t bandRows)
        : HeldBitmap(std::move(stored), std::move(bits), upright),
          fromRight_(orientation == Orientation::RightBottom || orientation == Orientation::LeftBottom),
          mirror_(orientation == Orientation::RightTop || orientation == Orientation::RightBottom), bandRows_(bandRows),
          outStride_(RowBytes(upright.width)), bandStride_(BandStride(upright.width)),
          band_(std::size_t{bandRows} * bandStride_)
    {
    }

private:
    void Deliver(uint32_t y, uint8_t *row) override
    {
        const uint32_t column = fromRight_ ? stored().width - 1 - y : y;
        const uint32_t first = column - column % bandRows_;
        if (!haveBand_ || first != bandFirst_)
            TurnBand(first);
        const uint8_t *from = band_.data() + std::size_t{column - first} * bandStride_;
        if (mirror_)
            MirrorRow(from, row, uprightWidth());
        else
            std::memcpy(row, from, outStride_);
    }

    uint32_t uprightWidth() const { return stored().length; }

    // Upright rows for stored columns first .. first+bandRows-1 (fewer at
    // the right edge), into band_: for each 64 stored rows, each word of the
    // band's columns is a 64x64 block whose transpose is one word of 64
    // upright rows.  Blocks all white, most of a drawing, are only stored.
    void TurnBand(uint32_t first)
    {
        const uint32_t columns = std::min(bandRows_, stored().width - first);
        const std::size_t stride = storedStride(), firstByte = first / 8;
        const std::size_t words = (std::size_t{columns} + 63) / 64;
        const uint32_t length = stored().length;
        uint64_t block[64];
        for (uint32_t y = 0; y < length; y += 64) {
            const uint32_t rows = std::min<uint32_t>(64, length - y);
            uint8_t *out = band_.data() + y / 8;
            for (std::size_t w = 0; w < words; ++w) {
                const std::size_t at = firstByte + 8 * w;
                uint64_t any = 0;
                for (uint32_t k = 0; k < rows; ++k) {
                    const uint8_t *from = storedRow(y + k) + at;
                    if (at + 8 <= stride) {
                        block[k] = LoadPels(from);
                    } else { // the row's last word, short
                        uint8_t last[8] = {};
                        std::memcpy(last, from, stride - at);
                        block[k] = LoadPels(last);
                    }
                    any |= block[k];
                }
                for (uint32_t k = rows; k < 64; ++k)
                    block[k] = 0;
                if (any != 0)
                    Transpose64x64(block);
                for (uint32_t k = 0; k < 64; ++k)
                    StorePels(out + (w * 64 + k) * bandStride_, block[k]);
            }
        }
        bandFirst_ = first;
        haveBand_ = true;
    }

    bool fromRight_, mirror_;
    uint32_t bandRows_;
    std::size_t outStride_;
    std::size_t bandStride_; // outStride_ rounded up to whole groups of 64 stored rows
    std::vector<uint8_t> band_;
    uint32_t bandFirst_ = 0;
    bool haveBand_ = false;
};

} // namespace

void MirrorRow(const uint8_t *in, uint8_t *out, uint32_t width)
{
    const std::size_t n = RowBytes(width);
    std::size_t i = 0;
    // Whole words while they last: upright pels 64i .. 64i+63 are the 64
    // stored pels from p = width-64-64i, reversed.
    for (; 8 * i + 8 <= n && 64 * i + 64 <= width; ++i) {
        const std::size_t p = width - 64 - 64 * i, at = p / 8;
        const unsigned shift = p % 8;
        uint64_t pels = LoadPels(in + at);
        if (shift != 0)
            pels = (pels << shift) | (in[at + 8] >> (8 - shift));
        StorePels(out + 8 * i, ReverseWord(pels));
    }
    for (i *= 8; i < n; ++i) {
        // Upright pels 8i .. 8i+7 are the stored pels from p = width-8-8i,
        // taken from a window of two bytes and reversed.
        const int64_t p = int64_t{width} - 8 - 8 * int64_t(i);
        unsigned eight;
        if (p >= 0) {
            const std::size_t at = static_cast<std::size_t>(p / 8);
            const unsigned window = (unsigned{in[at]} << 8) | (at + 1 < n ? in[at + 1] : 0u);
            eight = (window >> (8 - p % 8)) & 0xFF;
        } else {
            eight = in[0] >> -p; // pels before the first are the pad
        }
        out[i] = ReversedBytes[eight];
    }
}

std::unique_ptr<RowSource> OpenUpright(std::unique_ptr<RowSource> stored, Orientation orientation, uint64_t maxPels,
                                       std::string *error)
{
    if (!OrientationFromTiff(TiffNumber(orientation))) {
        *error = "orientation " + std::to_string(TiffNumber(orientation)) + " is not one of 1 to 8";
        return nullptr;
    }
    if (orientation == Orientation::TopLeft)
        return stored;
    if (orientation == Orientation::TopRight)
        return std::make_unique<MirroredRows>(std::move(stored));

    // The rest hold the whole bitmap: check what it claims first.
    const Info in = stored->info();
    const uint64_t pels = uint64_t{in.width} * in.length;
    const std::string sheet = std::to_string(in.width) + " x " + std::to_string(in.length);
    if (maxPels != 0 && pels > maxPels) {
        *error = "cannot turn a " + sheet + " sheet upright: its " + std::to_string(pels) +
                 " pels are more than the limit of " + std::to_string(maxPels);
        return nullptr;
    }
    const uint64_t bytes = uint64_t{RowBytes(in.width)} * in.length;
    std::unique_ptr<uint8_t[]> bits;
    if (bytes <= std::numeric_limits<std::size_t>::max())
        bits.reset(new (std::nothrow) uint8_t[static_cast<std::size_t>(bytes)]); // pages commit as rows arrive
    if (!bits) {
        *error =
            "cannot turn a " + sheet + " sheet upright: not enough memory for its " + std::to_string(bytes) + " bytes";
        return nullptr;
    }
    if (!Transposes(orientation))
        return std::make_unique<ReversedRows>(std::move(stored), std::move(bits), in,
                                              orientation == Orientation::BottomRight);

    const Info upright{in.length, in.width, in.dpi};
    // A band of BandColumns upright rows, fewer where rows are so long that
    // these would pass the working memory; 64 at the least.
    const std::size_t bandStride = BandStride(upright.width);
    const std::size_t fit = bandStride == 0 ? BandColumns : WorkingBytes / bandStride;
    const uint32_t bandRows = static_cast<uint32_t>(std::clamp<std::size_t>(fit / 64 * 64, 64, BandColumns));
    try {
        return std::make_unique<TurnedRows>(std::move(stored), std::move(bits), upright, orientation, bandRows);
    } catch (const std::bad_alloc &) {
        *error = "cannot turn a " + sheet + " sheet upright: not enough memory for its working rows";
        return nullptr;
    }
}

} // namespace raster
