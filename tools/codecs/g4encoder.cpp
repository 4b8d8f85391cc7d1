// The Group 4 band coder.
//
// Each row is first turned into its list of changing elements (positions
// where a pel differs from the one to its left, the row starting white),
// found a 64-bit word at a time by counting leading zeros.  The 2-D coding
// then walks the row's list against the reference row's list, so finding
// a1, a2, b1 and b2 is moving an index, and the row's list becomes the
// next row's reference.  Codes go through a 64-bit bit buffer.
#include "g4encoder.h"
#include "g4codes.h"

#include <algorithm>
#include <cstring>

namespace raster {
namespace {

using namespace g4codes;

struct RunCodes {
    const Code *terminating;
    const Code *makeup;
};
constexpr RunCodes kWhite{kWhiteTerminating, kWhiteMakeup};
constexpr RunCodes kBlack{kBlackTerminating, kBlackMakeup};

uint64_t LoadBigEndian64(const uint8_t *p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}
void StoreBigEndian64(uint8_t *p, uint64_t v)
{
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}
void StoreBigEndian32(uint8_t *p, uint32_t v)
{
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

// The changing elements of a row of width pels, in order, followed by
// three copies of width so that the coder may look up to two past the
// last one.  Even entries turn the row black, odd ones white.
uint32_t *FindChanges(const uint8_t *row, uint32_t width, uint32_t *out)
{
    const std::size_t words = G4PaddedRowBytes(width) / 8;
    uint64_t before = 0; // the pel left of the word, as its lowest bit
    for (std::size_t i = 0; i < words; ++i) {
        const uint64_t w = LoadBigEndian64(row + 8 * i);
        uint64_t changed = w ^ (w >> 1 | before << 63);
        before = w & 1;
        while (changed != 0) {
            const unsigned z = static_cast<unsigned>(__builtin_clzll(changed));
            const uint64_t at = uint64_t{i} * 64 + z;
            if (at >= width)
                goto done; // pad bits
            *out++ = static_cast<uint32_t>(at);
            changed ^= uint64_t{1} << (63 - z);
        }
    }
done:
    out[0] = out[1] = out[2] = width;
    return out;
}

} // namespace

// ---- bits -------------------------------------------------------------------

void BitString::Put(uint32_t code, unsigned count)
{
    for (unsigned i = count; i-- > 0;) {
        if (bits_ % 8 == 0)
            bytes_.push_back(0);
        if ((code >> i) & 1)
            bytes_.back() = static_cast<uint8_t>(bytes_.back() | 0x80 >> (bits_ % 8));
        ++bits_;
    }
}

void BitString::PutEndOfBlock()
{
    Put(kEndOfLine.bits, kEndOfLine.length);
    Put(kEndOfLine.bits, kEndOfLine.length);
}

void BitString::Append(const BitString &other)
{
    if (other.bits_ == 0)
        return;
    const unsigned shift = bits_ % 8;
    const std::size_t n = other.bytes_.size();
    if (shift == 0) {
        bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end());
    } else {
        // Eight bytes at a time: each output word is the partial byte's
        // bits followed by the next source bits.
        const std::size_t at = bytes_.size() - 1; // the partial byte
        bytes_.resize(at + n + 1 + 8);
        uint8_t *dst = bytes_.data() + at;
        const uint8_t *src = other.bytes_.data();
        uint64_t carry = uint64_t{*dst} << 56;
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const uint64_t w = LoadBigEndian64(src + i);
            StoreBigEndian64(dst + i, carry | w >> shift);
            carry = w << (64 - shift);
        }
        uint8_t tail[8] = {};
        std::memcpy(tail, src + i, n - i);
        const uint64_t w = LoadBigEndian64(tail);
        StoreBigEndian64(dst + i, carry | w >> shift);
        dst[i + 8] = static_cast<uint8_t>((w << (64 - shift)) >> 56);
    }
    bits_ += other.bits_;
    bytes_.resize(static_cast<std::size_t>((bits_ + 7) / 8));
}

void BitString::AppendBits(const uint8_t *data, uint64_t from, uint64_t to)
{
    if (to <= from)
        return;
    const uint64_t total = bits_ + (to - from);
    const unsigned partial = bits_ % 8;
    const std::size_t at = bytes_.size() - (partial != 0 ? 1 : 0);
    bytes_.resize(static_cast<std::size_t>((total + 7) / 8));
    uint8_t *dst = bytes_.data() + at;
    // The output bits not yet stored, n of them at the top of acc.
    uint64_t acc = partial != 0 ? uint64_t{*dst} << 56 : 0;
    unsigned n = partial;
    const uint64_t endByte = (to + 7) / 8; // the bytes that may be read
    for (uint64_t p = from; p < to;) {
        const unsigned take = static_cast<unsigned>(std::min<uint64_t>(to - p, 64));
        const uint64_t b = p >> 3;
        const unsigned o = static_cast<unsigned>(p & 7);
        uint64_t w;
        if (b + 9 <= endByte) {
            w = LoadBigEndian64(data + b) << o | (o != 0 ? data[b + 8] >> (8 - o) : 0);
        } else {
            uint8_t tail[9] = {};
            std::memcpy(tail, data + b, static_cast<std::size_t>(endByte - b));
            w = LoadBigEndian64(tail) << o | (o != 0 ? tail[8] >> (8 - o) : 0);
        }
        if (take < 64)
            w &= ~uint64_t{0} << (64 - take);
        acc |= w >> n;
        if (n + take >= 64) {
            StoreBigEndian64(dst, acc);
            dst += 8;
            acc = n != 0 ? w << (64 - n) : 0;
            n = n + take - 64;
        } else {
            n += take;
        }
        p += take;
    }
    for (unsigned k = 0; k < (n + 7) / 8; ++k)
        dst[k] = static_cast<uint8_t>(acc >> (56 - 8 * k));
    bits_ = total;
}

std::size_t BitString::DropWholeBytes()
{
    const std::size_t whole = static_cast<std::size_t>(bits_ / 8);
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(whole));
    bits_ -= uint64_t{whole} * 8;
    return whole;
}

// ---- the coder ------------------------------------------------------------

// Codes rows into a BitString through a 64-bit buffer: pending bits sit at
// the top of acc_, and leave it 32 at a time.
class G4BandCoder {
public:
    G4BandCoder(uint32_t width, BitString *out) : width_(width), out_(out)
    {
        // A row never takes more than 16 bits a pel (the costliest step,
        // a horizontal code of two short runs, advances at least 2 pels
        // for at most 27 bits), plus the codes of the row's start.
        rowLimit_ = 2 * std::size_t{width} + 32;
        pos_ = out->bytes_.size();
        if (const unsigned partial = out->bits_ % 8) {
            --pos_;
            acc_ = uint64_t{out->bytes_[pos_]} << 56;
            n_ = partial;
        }
        const std::size_t changes = std::size_t{width} + 4;
        lists_.resize(2 * changes);
        ref_ = lists_.data();
        cur_ = lists_.data() + changes;
    }

    void SetReference(const uint8_t *row)
    {
        if (row != nullptr)
            FindChanges(row, width_, ref_);
        else
            ref_[0] = ref_[1] = ref_[2] = width_;
    }

    void CodeRow(const uint8_t *row)
    {
        if (out_->bytes_.size() - pos_ < rowLimit_)
            out_->bytes_.resize(std::max(out_->bytes_.size() * 2, pos_ + rowLimit_));
        FindChanges(row, width_, cur_);
        Code2D();
        std::swap(cur_, ref_);
    }

    void Close()
    {
        const unsigned tail = (n_ + 7) / 8;
        for (unsigned i = 0; i < tail; ++i)
            out_->bytes_[pos_ + i] = static_cast<uint8_t>(acc_ >> (56 - 8 * i));
        out_->bytes_.resize(pos_ + tail);
        out_->bits_ = uint64_t{pos_} * 8 + n_;
    }

private:
    void Put(uint32_t code, unsigned length)
    {
        acc_ |= uint64_t{code} << (64 - n_ - length);
        n_ += length;
        if (n_ >= 32) {
            StoreBigEndian32(out_->bytes_.data() + pos_, static_cast<uint32_t>(acc_ >> 32));
            pos_ += 4;
            acc_ <<= 32;
            n_ -= 32;
        }
    }
    void Put(Code c) { Put(c.bits, c.length); }

    void PutRun(const RunCodes &codes, uint32_t span)
    {
        while (span >= kLongestMakeup + 64) {
            Put(codes.makeup[kLongestMakeup / 64]);
            span -= kLongestMakeup;
        }
        if (span >= 64) {
            Put(codes.makeup[span / 64]);
            span %= 64;
        }
        Put(codes.terminating[span]);
    }

    void PutHorizontal(bool white, uint32_t first, uint32_t second)
    {
        const RunCodes &a = white ? kWhite : kBlack;
        const RunCodes &b = white ? kBlack : kWhite;
        if (first < 64 && second < 64) { // the common case in one write
            const Code x = a.terminating[first], y = b.terminating[second];
            Put((uint32_t{kHorizontal.bits} << x.length | x.bits) << y.length | y.bits,
                kHorizontal.length + x.length + y.length);
            return;
        }
        Put(kHorizontal);
        PutRun(a, first);
        PutRun(b, second);
    }

    // One row: a0 starts as the imaginary white pel before the row, a1
    // and b1 as the first changes of the two rows; afterwards a1 is the
    // first change of the row right of a0, and b1 the first change of the
    // reference right of a0 that turns to the colour opposite a0's.
    void Code2D()
    {
        const uint32_t *a = cur_;
        const uint32_t *b = ref_;
        const uint32_t width = width_;
        uint32_t a0 = 0;
        bool white = true; // the colour at a0
        std::size_t ia = 0, ib = 0, jb = 0;
        for (;;) {
            const uint32_t a1 = a[ia], b1 = b[ib], b2 = b[ib + 1];
            if (b2 < a1) {
                Put(kPass);
                a0 = b2;
            } else {
                const int64_t d = int64_t{b1} - int64_t{a1};
                if (d < -3 || d > 3) {
                    const uint32_t a2 = a[ia + 1];
                    PutHorizontal(white, a1 - a0, a2 - a1);
                    a0 = a2;
                    ia += 2;
                } else {
                    Put(kVertical[d + 3]);
                    a0 = a1;
                    ++ia;
                    white = !white;
                }
            }
            if (a0 >= width)
                break;
            while (b[jb] <= a0)
                ++jb;
            ib = jb + ((jb & 1) != (white ? 0u : 1u));
        }
    }

    uint32_t width_;
    BitString *out_;
    std::size_t rowLimit_ = 0;
    std::size_t pos_ = 0; // where acc_'s top byte goes
    uint64_t acc_ = 0;
    unsigned n_ = 0;
    std::vector<uint32_t> lists_;
    uint32_t *ref_ = nullptr;
    uint32_t *cur_ = nullptr;
};

void G4EncodeBand(uint32_t width, const uint8_t *reference, const uint8_t *rows, std::size_t stride, uint32_t count,
                  BitString *out)
{
    if (width == 0 || count == 0)
        return;
    G4BandCoder coder(width, out);
    coder.SetReference(reference);
    for (uint32_t y = 0; y < count; ++y)
        coder.CodeRow(rows + y * stride);
    coder.Close();
}

} // namespace raster
