// The Group 4 band coder.
//
// Each row is first turned into its list of changing elements (positions
// where a pel differs from the one to its left, the row starting white),
// found a 64-bit word at a time by counting leading zeros.  The 2-D coding
// then walks the row's list against the reference row's list, so finding
// a1, a2, b1 and b2 is moving an index, and the row's list becomes the
// next row's reference.  Codes go through a 64-bit bit buffer.
#include "g4encoder.h"

#include <algorithm>
#include <cstring>

namespace raster {
namespace {

struct Code {
    uint16_t bits;
    uint8_t length;
};

// A code written as its bits, first bit first.
constexpr Code C(const char *s)
{
    uint16_t v = 0;
    uint8_t n = 0;
    for (; *s != '\0'; ++s, ++n)
        v = static_cast<uint16_t>(v << 1 | (*s == '1' ? 1 : 0));
    return {v, n};
}

// Terminating codes: runs of 0 to 63 pels.
constexpr Code kWhiteTerminating[64] = {
    C("00110101"), C("000111"),   C("0111"),     C("1000"),     C("1011"),     C("1100"),     C("1110"),
    C("1111"),     C("10011"),    C("10100"),    C("00111"),    C("01000"),    C("001000"),   C("000011"),
    C("110100"),   C("110101"),   C("101010"),   C("101011"),   C("0100111"),  C("0001100"),  C("0001000"),
    C("0010111"),  C("0000011"),  C("0000100"),  C("0101000"),  C("0101011"),  C("0010011"),  C("0100100"),
    C("0011000"),  C("00000010"), C("00000011"), C("00011010"), C("00011011"), C("00010010"), C("00010011"),
    C("00010100"), C("00010101"), C("00010110"), C("00010111"), C("00101000"), C("00101001"), C("00101010"),
    C("00101011"), C("00101100"), C("00101101"), C("00000100"), C("00000101"), C("00001010"), C("00001011"),
    C("01010010"), C("01010011"), C("01010100"), C("01010101"), C("00100100"), C("00100101"), C("01011000"),
    C("01011001"), C("01011010"), C("01011011"), C("01001010"), C("01001011"), C("00110010"), C("00110011"),
    C("00110100"),
};
constexpr Code kBlackTerminating[64] = {
    C("0000110111"),   C("010"),          C("11"),           C("10"),           C("011"),
    C("0011"),         C("0010"),         C("00011"),        C("000101"),       C("000100"),
    C("0000100"),      C("0000101"),      C("0000111"),      C("00000100"),     C("00000111"),
    C("000011000"),    C("0000010111"),   C("0000011000"),   C("0000001000"),   C("00001100111"),
    C("00001101000"),  C("00001101100"),  C("00000110111"),  C("00000101000"),  C("00000010111"),
    C("00000011000"),  C("000011001010"), C("000011001011"), C("000011001100"), C("000011001101"),
    C("000001101000"), C("000001101001"), C("000001101010"), C("000001101011"), C("000011010010"),
    C("000011010011"), C("000011010100"), C("000011010101"), C("000011010110"), C("000011010111"),
    C("000001101100"), C("000001101101"), C("000011011010"), C("000011011011"), C("000001010100"),
    C("000001010101"), C("000001010110"), C("000001010111"), C("000001100100"), C("000001100101"),
    C("000001010010"), C("000001010011"), C("000000100100"), C("000000110111"), C("000000111000"),
    C("000000100111"), C("000000101000"), C("000001011000"), C("000001011001"), C("000000101011"),
    C("000000101100"), C("000001011010"), C("000001100110"), C("000001100111"),
};
// Make-up codes: runs of 64 * k pels, k = 1..40; from 1792 on they are
// the same for both colours.
constexpr Code kWhiteMakeup[41] = {
    {0, 0},           C("11011"),        C("10010"),        C("010111"),       C("0110111"),
    C("00110110"),    C("00110111"),     C("01100100"),     C("01100101"),     C("01101000"),
    C("01100111"),    C("011001100"),    C("011001101"),    C("011010010"),    C("011010011"),
    C("011010100"),   C("011010101"),    C("011010110"),    C("011010111"),    C("011011000"),
    C("011011001"),   C("011011010"),    C("011011011"),    C("010011000"),    C("010011001"),
    C("010011010"),   C("011000"),       C("010011011"),    C("00000001000"),  C("00000001100"),
    C("00000001101"), C("000000010010"), C("000000010011"), C("000000010100"), C("000000010101"),
    C("000000010110"), C("000000010111"), C("000000011100"), C("000000011101"), C("000000011110"),
    C("000000011111"),
};
constexpr Code kBlackMakeup[41] = {
    {0, 0},            C("0000001111"),    C("000011001000"),  C("000011001001"),  C("000001011011"),
    C("000000110011"), C("000000110100"),  C("000000110101"),  C("0000001101100"), C("0000001101101"),
    C("0000001001010"), C("0000001001011"), C("0000001001100"), C("0000001001101"), C("0000001110010"),
    C("0000001110011"), C("0000001110100"), C("0000001110101"), C("0000001110110"), C("0000001110111"),
    C("0000001010010"), C("0000001010011"), C("0000001010100"), C("0000001010101"), C("0000001011010"),
    C("0000001011011"), C("0000001100100"), C("0000001100101"), C("00000001000"),   C("00000001100"),
    C("00000001101"),  C("000000010010"),  C("000000010011"),  C("000000010100"),  C("000000010101"),
    C("000000010110"), C("000000010111"),  C("000000011100"),  C("000000011101"),  C("000000011110"),
    C("000000011111"),
};
constexpr uint32_t kLongestMakeup = 2560;

// Vertical codes by b1 - a1 + 3: a1 three pels right of b1 first.
constexpr Code kVertical[7] = {C("0000011"), C("000011"), C("011"), C("1"), C("010"), C("000010"), C("0000010")};
constexpr Code kPass = C("0001");
constexpr Code kHorizontal = C("001");
constexpr Code kEndOfLine = C("000000000001");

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
