// Turning stored rows upright (see upright.h): a mirror that streams, a
// row reverser over the held bitmap, and a banded bit-block transposer.
#include "upright.h"

#include <algorithm>
#include <array>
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
// Stored columns turned per band: 64 bytes of every stored row, a cache
// line's worth, read down the bitmap in one pass.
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

// Transposes an 8x8 bit block held one row per byte, the first row in the
// most significant byte and each row's first pel in its top bit.
inline uint64_t Transpose8x8(uint64_t x)
{
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x ^= t ^ (t << 28);
    return x;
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
    explicit MirroredRows(std::unique_ptr<RowSource> stored) : stored_(std::move(stored)) {}

    const Info &info() const override { return stored_->info(); }
    bool ReadRow(uint8_t *row) override
    {
        if (!stored_->ReadRow(row))
            return false;
        MirrorRow(row, stored_->info().width);
        return true;
    }
    uint32_t rowsRead() const override { return stored_->rowsRead(); }
    const std::string &error() const override { return stored_->error(); }

private:
    std::unique_ptr<RowSource> stored_;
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
        std::memcpy(row, storedRow(stored().length - 1 - y), storedStride());
        if (mirror_)
            MirrorRow(row, stored().width);
    }

    bool mirror_;
};

// Orientations 5 to 8.  Upright row y is stored column y (5, 6) or
// width-1-y (7, 8), read from the top (5, 8) or from the bottom (6, 7).
// Columns are transposed a band at a time: for every eight stored rows,
// each byte of the band's columns gives an 8x8 block whose transpose is
// one byte of eight upright rows.
class TurnedRows final : public HeldBitmap {
public:
    TurnedRows(std::unique_ptr<RowSource> stored, std::unique_ptr<uint8_t[]> bits, Info upright, int orientation,
               uint32_t bandRows)
        : HeldBitmap(std::move(stored), std::move(bits), upright),
          fromRight_(orientation == 7 || orientation == 8), mirror_(orientation == 6 || orientation == 7),
          bandRows_(bandRows), outStride_(RowBytes(upright.width)), zeroRow_(storedStride(), 0),
          band_(std::size_t{bandRows} * outStride_)
    {
    }

private:
    void Deliver(uint32_t y, uint8_t *row) override
    {
        const uint32_t column = fromRight_ ? stored().width - 1 - y : y;
        const uint32_t first = column - column % bandRows_;
        if (!haveBand_ || first != bandFirst_)
            TurnBand(first);
        std::memcpy(row, band_.data() + std::size_t{column - first} * outStride_, outStride_);
        if (mirror_)
            MirrorRow(row, uprightWidth());
    }

    uint32_t uprightWidth() const { return stored().length; }

    // Upright rows for stored columns first .. first+bandRows-1 (fewer at
    // the right edge), into band_.
    void TurnBand(uint32_t first)
    {
        const uint32_t columns = std::min(bandRows_, stored().width - first);
        const std::size_t firstByte = first / 8, bytes = (std::size_t{columns} + 7) / 8;
        const uint32_t length = stored().length;
        const uint8_t *rows[8];
        for (uint32_t y = 0; y < length; y += 8) {
            for (uint32_t k = 0; k < 8; ++k)
                rows[k] = (y + k < length ? storedRow(y + k) : zeroRow_.data()) + firstByte;
            uint8_t *out = band_.data() + y / 8;
            for (std::size_t j = 0; j < bytes; ++j) {
                uint64_t block = 0;
                for (uint32_t k = 0; k < 8; ++k)
                    block = (block << 8) | rows[k][j];
                if (block == 0) {
                    for (uint32_t k = 0; k < 8; ++k)
                        out[(j * 8 + k) * outStride_] = 0;
                    continue;
                }
                block = Transpose8x8(block);
                for (uint32_t k = 0; k < 8; ++k)
                    out[(j * 8 + k) * outStride_] = static_cast<uint8_t>(block >> (56 - 8 * k));
            }
        }
        bandFirst_ = first;
        haveBand_ = true;
    }

    bool fromRight_, mirror_;
    uint32_t bandRows_;
    std::size_t outStride_;
    std::vector<uint8_t> zeroRow_;
    std::vector<uint8_t> band_;
    uint32_t bandFirst_ = 0;
    bool haveBand_ = false;
};

} // namespace

void MirrorRow(uint8_t *row, uint32_t width)
{
    const std::size_t n = RowBytes(width);
    if (n == 0)
        return;
    for (std::size_t i = 0, j = n - 1; i < j; ++i, --j) {
        const uint8_t a = row[i];
        row[i] = ReversedBytes[row[j]];
        row[j] = ReversedBytes[a];
    }
    if (n % 2 == 1)
        row[n / 2] = ReversedBytes[row[n / 2]];
    // The pad bits are now at the front: shift the row over them.
    const unsigned pad = static_cast<unsigned>(n * 8 - width);
    if (pad == 0)
        return;
    for (std::size_t i = 0; i + 1 < n; ++i)
        row[i] = static_cast<uint8_t>((row[i] << pad) | (row[i + 1] >> (8 - pad)));
    row[n - 1] = static_cast<uint8_t>(row[n - 1] << pad);
}

std::unique_ptr<RowSource> OpenUpright(std::unique_ptr<RowSource> stored, int orientation, uint64_t maxPels,
                                       std::string *error)
{
    if (orientation < 1 || orientation > 8) {
        *error = "orientation " + std::to_string(orientation) + " is not one of 1 to 8";
        return nullptr;
    }
    if (orientation == 1)
        return stored;
    if (orientation == 2)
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
        *error = "cannot turn a " + sheet + " sheet upright: not enough memory for its " +
                 std::to_string(bytes) + " bytes";
        return nullptr;
    }
    if (orientation <= 4)
        return std::make_unique<ReversedRows>(std::move(stored), std::move(bits), in, orientation == 3);

    const Info upright{in.length, in.width, in.dpi};
    // A band of up to 512 upright rows, fewer where rows are so long that
    // 512 of them would pass the working memory; eight at the least.
    const std::size_t outStride = RowBytes(upright.width);
    const std::size_t fit = outStride == 0 ? BandColumns : WorkingBytes / outStride;
    const uint32_t bandRows = static_cast<uint32_t>(std::clamp<std::size_t>(fit / 8 * 8, 8, BandColumns));
    try {
        return std::make_unique<TurnedRows>(std::move(stored), std::move(bits), upright, orientation, bandRows);
    } catch (const std::bad_alloc &) {
        *error = "cannot turn a " + sheet + " sheet upright: not enough memory for its working rows";
        return nullptr;
    }
}

} // namespace raster
