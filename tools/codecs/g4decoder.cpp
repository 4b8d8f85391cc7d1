// Group 4 (T.6) decoding of our own; see g4decoder.h.
//
// Codes are looked up in tables built from g4codes.h, 7 bits at a time
// for the modes, 12 for white runs and 13 for black, peeked from the
// stream through a 64-bit load.  A row is decoded into its list of runs
// (white first, alternately), the reference row's list beside it; the
// next changing element of the reference row, b1, is the sum of its runs
// up to the index the decoder has reached.  Rows are painted from the
// runs as spans into the packed row; the decode-only mode skips the
// painting.
//
// Where data are damaged or unusual, the decoder does what libtiff's does,
// step for step, so that both take and refuse the same streams and give
// the same rows:
//   - the run lists are libtiff's: two of 2 * roundup32(width + 1)
//     entries, zeroed at the start, swapped after each row, a row's list
//     followed by an imaginary zero run; the reference row's entries past
//     its end are what an earlier row left there;
//   - a code the stream's last bits leave incomplete is read as if zero
//     bits followed, as many as that lookup asks for, and the data end
//     only when a lookup finds no bit left at all;
//   - an end-of-line code is taken after 11 zero bits and is followed by
//     13 more bits, read as the rest of an end-of-block code; once one was
//     seen, no later row of the stream decodes;
//   - a row is taken only when nothing went wrong in it, and a failure is
//     "data ends" when the data ended inside the row or an end-of-block
//     code came at its start; otherwise it is "data ends" only when
//     decoding again with the stream continued by one bits (vertical-mode
//     codes) reads the row, or fails otherwise: the damage was where the
//     data stopped.
// What follows the last row is judged on its own terms rather than
// libtiff's: zero fill and end-of-line codes, in any number, and nothing
// else (G4HasTrailingData).
#include "g4decoder.h"
#include "boundedread.h"

#include "g4codes.h"
#include "g4scan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

namespace raster {
namespace {

using namespace g4codes;

// ---- lookup tables ----------------------------------------------------

enum Kind : uint8_t {
    kInvalid,
    kPassMode,
    kHorizontalMode,
    kVerticalMode, // param: a1 - b1 + 3
    kExtensionCode,
    kEndOfLineCode,
    kTerminating,
    kMakeup,
};

struct Entry {
    uint8_t kind = kInvalid;
    uint8_t width = 0;
    uint16_t param = 0;
};

constexpr unsigned kModeBits = 7, kWhiteBits = 12, kBlackBits = 13;

struct Tables {
    Entry mode[1u << kModeBits];
    Entry white[1u << kWhiteBits];
    Entry black[1u << kBlackBits];
};

// Every lookup index whose first code.length bits are code's.
template <std::size_t N> void Fill(Entry (&table)[N], unsigned bits, Code code, uint8_t kind, uint16_t param)
{
    const unsigned shift = bits - code.length;
    const unsigned first = unsigned{code.bits} << shift, count = 1u << shift;
    for (unsigned i = first; i < first + count; ++i)
        table[i] = {kind, code.length, param};
}

Tables BuildTables()
{
    Tables t;
    Fill(t.mode, kModeBits, kPass, kPassMode, 0);
    Fill(t.mode, kModeBits, kHorizontal, kHorizontalMode, 0);
    // The vertical codes are listed by b1 - a1 + 3.
    for (uint16_t i = 0; i < 7; ++i)
        Fill(t.mode, kModeBits, kVertical[i], kVerticalMode, static_cast<uint16_t>(6 - i));
    Fill(t.mode, kModeBits, kExtension, kExtensionCode, 0);
    // Seven zero bits: the start of an end-of-line code.
    Fill(t.mode, kModeBits, Code{0, kModeBits}, kEndOfLineCode, 0);
    for (uint16_t n = 0; n < 64; ++n) {
        Fill(t.white, kWhiteBits, kWhiteTerminating[n], kTerminating, n);
        Fill(t.black, kBlackBits, kBlackTerminating[n], kTerminating, n);
    }
    for (uint16_t k = 1; k <= kLongestMakeup / 64; ++k) {
        Fill(t.white, kWhiteBits, kWhiteMakeup[k], kMakeup, static_cast<uint16_t>(64 * k));
        Fill(t.black, kBlackBits, kBlackMakeup[k], kMakeup, static_cast<uint16_t>(64 * k));
    }
    return t;
}

const Tables &Lookup()
{
    static const Tables tables = BuildTables();
    return tables;
}

// ---- the decoder ------------------------------------------------------

// How a row ended.
enum class Outcome { Row, EndOfBlock, End, Bad };

// What went wrong first in a row, as libtiff words it: the kind and the
// position it names.
enum class Trouble : uint8_t { None, BadCode, Uncompressed, Overflow, PrematureEol, LengthMismatch, PrematureEof };
struct Note {
    Trouble trouble = Trouble::None;
    int32_t x = 0;
    bool operator==(const Note &) const = default;
};

// How far past the data the decoder may read zero bits (it never gets
// near: every lookup past the end reads zeros and stops within a code).
constexpr uint64_t kTailBits = 512;

// The widest row whose run lists libtiff can size (their entries counted
// in 32 bits); a wider one fails at its first row, as does one whose
// lists cannot be had.
constexpr uint32_t kMaxRunsWidth = (uint32_t{1} << 30) - 33;

int32_t Add(int32_t a, uint32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + b);
}
int32_t Sub(int32_t a, uint32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - b);
}

// The decoding state of one stream.
class G4Core {
public:
    // False when the row is too wide for libtiff's run lists, or there is
    // no memory for them.  They are allocated untouched, so that a wide
    // row takes only the memory its runs use.
    bool Init(uint32_t width)
    {
        width_ = width;
        if (width > kMaxRunsWidth)
            return false;
        nruns_ = 2 * ((width + 1 + 31) / 32 * 32);
        const uint64_t entries = uint64_t{2} * nruns_ + 2;
        if (entries > std::numeric_limits<std::size_t>::max() / sizeof(uint32_t))
            return false;
        runsBytes_ = static_cast<std::size_t>(entries) * sizeof(uint32_t);
        runs_.reset(static_cast<uint32_t *>(std::calloc(static_cast<std::size_t>(entries), sizeof(uint32_t))));
        return runs_ != nullptr;
    }
    // Starts the stream over: bytes bytes of data, then guard bytes that
    // read as all one bits.
    void Restart(const uint8_t *data, uint64_t bytes, uint64_t guard = 0)
    {
        data_ = data;
        dataEnd_ = 8 * bytes;
        end_ = 8 * (bytes + guard);
        limit_ = static_cast<int64_t>(end_);
        pos_ = 0;
        endOfLine_ = false;
        // Fresh from calloc the lists are zero, and untouched pages of a
        // wide row's lists stay unallocated.
        if (!fresh_)
            std::memset(runs_.get(), 0, runsBytes_);
        fresh_ = false;
        cur_ = runs_.get();
        ref_ = runs_.get() + nruns_;
        ref_[0] = width_;
        ref_[1] = 0;
        lastRuns_ = 0;
        refRuns_ = 2;
        zeroLengthRun_ = false;
        runCut_ = false;
        readPastReference_ = false;
    }

    // Decodes the next row into its runs.  On Row the runs are the
    // reference for the next row, and zeroLengthRun() tells whether the
    // row holds one.  kWatch: notes, too, whether the row's codes reached
    // past the end of the reference row's list, where the entries are
    // what an earlier row left there, so that the row decoded as it did
    // for more than the reference row's pels.
    template <bool kWatch> Outcome DecodeRow(Note *first);
    // Paints the last row decoded into row (RowBytes(width) bytes).
    void Paint(uint8_t *row) const;
    bool zeroLengthRun() const { return zeroLengthRun_; }
    // Whether a row since the start ran past its end and was cut there.
    bool runCut() const { return runCut_; }
    // Whether a row since the start, decoded watching, read the reference
    // row's list past its end.
    bool readPastReference() const { return readPastReference_; }
    uint64_t position() const { return pos_; }

private:
    // 64 bits from bit pos on, the first in the most significant bit.
    static uint64_t Load(const uint8_t *data, uint64_t pos)
    {
        uint64_t word;
        std::memcpy(&word, data + (pos >> 3), 8);
        return __builtin_bswap64(word) << (pos & 7);
    }
    // The same near the end: one bits in the guard past the data, zeros
    // past that.
    uint64_t PeekPastTheEnd(uint64_t pos) const;
    // The rest of an end-of-block code after an end-of-line code.
    static void SkipEndOfBlock(uint64_t &pos, int64_t &limit)
    {
        const int64_t left = limit - static_cast<int64_t>(pos);
        if (left < 13 && left != 0)
            limit = static_cast<int64_t>(pos + 13);
        pos += 13;
    }
    // Runs past the end are cut as libtiff's painter cuts them, for the
    // row becomes the next one's reference; notes zero-length runs inside
    // the row.
    void Settle(uint32_t count);

    const uint8_t *data_ = nullptr;
    uint64_t dataEnd_ = 0; // bits of data
    uint64_t end_ = 0;     // and of the guard
    int64_t limit_ = 0;    // bits that may be read: the data, and zeros that complete a code
    uint64_t pos_ = 0;     // bits read
    bool endOfLine_ = false;
    uint32_t width_ = 0;
    uint32_t nruns_ = 0; // entries of each run list
    std::size_t runsBytes_ = 0;
    struct Free {
        void operator()(uint32_t *p) const { std::free(p); }
    };
    std::unique_ptr<uint32_t, Free> runs_;
    uint32_t *cur_ = nullptr;
    uint32_t *ref_ = nullptr;
    bool fresh_ = true;
    uint32_t lastRuns_ = 0; // runs of the last row decoded (in ref_)
    uint32_t refRuns_ = 0;  // entries of ref_ that are the reference row's, its imaginary end among them
    bool zeroLengthRun_ = false;
    bool runCut_ = false;
    bool readPastReference_ = false;
};

uint64_t G4Core::PeekPastTheEnd(uint64_t pos) const
{
    uint64_t word = 0;
    const uint64_t bytes = dataEnd_ >> 3;
    for (uint64_t i = pos >> 3, n = 0; n < 8; ++i, ++n)
        word = word << 8 | (i < bytes ? data_[i] : 0);
    word <<= pos & 7;
    for (unsigned k = 0; k < 64; ++k) {
        const uint64_t at = pos + k;
        if (at >= end_)
            break;
        if (at >= dataEnd_)
            word |= uint64_t{1} << (63 - k);
    }
    return word;
}

void G4Core::Settle(uint32_t count)
{
    const uint32_t lastx = width_;
    const uint32_t runs = count;
    bool zero = false;
    if (count & 1)
        cur_[count++] = 0;
    uint32_t x = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t run = cur_[i];
        // A run of 0 inside the row; one at its end (a horizontal mode
        // whose second run is 0, as every coder writes) is none.
        zero |= run == 0 && i != 0 && i < runs && x < lastx;
        if (x + run > lastx || run > lastx) {
            run = cur_[i] = lastx - x;
            runCut_ = true;
        }
        x += run;
    }
    zeroLengthRun_ = zero;
}

// The decoding loop keeps the stream's position, a 64-bit buffer of the
// bits from there on and the row's state in locals, and takes the
// vertical modes, most of a drawing's codes, on one path without a branch
// on which of them it is.
template <bool kWatch> Outcome G4Core::DecodeRow(Note *first)
{
    const Tables &t = Lookup();
    const int32_t lastx = static_cast<int32_t>(width_);
    const uint32_t nruns = nruns_;
    uint32_t *const cur = cur_;
    const uint32_t *const ref = ref_;
    const uint8_t *const data = data_;
    const uint64_t dataEnd = dataEnd_, end = end_;
    uint64_t pos = pos_;
    int64_t limit = limit_;
    // The bits from pos on, the first in the most significant bit, and
    // how many of them are the stream's.
    uint64_t acc = 0;
    int avail = 0;
    int32_t a0 = 0, runLength = 0;
    uint32_t pa = 0, pb = 1;
    int32_t b1 = static_cast<int32_t>(ref[0]);
    Trouble trouble = Trouble::None;
    int32_t troubleAt = 0;
    Outcome outcome = Outcome::Bad;
    // Watching: the furthest pb went.  Every entry read is below it, or at
    // it after a step back, which only follows pb having gone further.
    uint32_t reach = pb;

// What went wrong first.
#define QEL_G4_NOTE(kind, x)                                                                                           \
    do {                                                                                                               \
        if (trouble == Trouble::None)                                                                                  \
            trouble = (kind), troubleAt = (x);                                                                         \
    } while (0)
// The run lists are full: libtiff stops the row there.
#define QEL_G4_OVERFLOW()                                                                                              \
    do {                                                                                                               \
        QEL_G4_NOTE(Trouble::Overflow, 0);                                                                             \
        outcome = Outcome::Bad;                                                                                        \
        goto done;                                                                                                     \
    } while (0)
// count bits to look at.  While the buffer holds that many of the
// stream's bits there is nothing to check; it is filled again when it
// runs low, and near the end of the data every lookup checks the limit,
// zeros completing a code the data leave short.
#define QEL_G4_NEED(count)                                                                                             \
    do {                                                                                                               \
        if (avail < static_cast<int>(count)) {                                                                         \
            if (pos + 64 <= dataEnd) {                                                                                 \
                acc = Load(data, pos);                                                                                 \
                avail = 64 - static_cast<int>(pos & 7);                                                                \
            } else {                                                                                                   \
                if (limit - static_cast<int64_t>(pos) < static_cast<int64_t>(count)) {                                 \
                    if (limit == static_cast<int64_t>(pos) || pos > end + kTailBits)                                   \
                        goto dataEnded;                                                                                \
                    limit = static_cast<int64_t>(pos + (count));                                                       \
                }                                                                                                      \
                acc = PeekPastTheEnd(pos);                                                                             \
                avail = 0; /* near the end, every lookup comes here */                                                 \
            }                                                                                                          \
        }                                                                                                              \
    } while (0)
#define QEL_G4_PEEK(count) static_cast<uint32_t>(acc >> (64 - (count)))
#define QEL_G4_CONSUME(count)                                                                                          \
    do {                                                                                                               \
        const unsigned n_ = (count);                                                                                   \
        pos += n_, acc <<= n_, avail -= static_cast<int>(n_);                                                          \
    } while (0)
// Ends a run of value pels (and any pels a pass mode left pending).
#define QEL_G4_SET(value)                                                                                              \
    do {                                                                                                               \
        if (pa >= nruns)                                                                                               \
            QEL_G4_OVERFLOW();                                                                                         \
        const uint32_t v_ = static_cast<uint32_t>(value);                                                              \
        cur[pa++] = static_cast<uint32_t>(runLength) + v_;                                                             \
        a0 = Add(a0, v_);                                                                                              \
        runLength = 0;                                                                                                 \
    } while (0)
#define QEL_G4_REACH()                                                                                                 \
    do {                                                                                                               \
        if constexpr (kWatch)                                                                                          \
            reach = std::max(reach, pb);                                                                               \
    } while (0)
// Moves b1 past a0 on the reference row, keeping its colour: the first
// step (most often the only one, or none) without a branch, any further
// ones in a loop.
#define QEL_G4_ADVANCE_B1()                                                                                            \
    do {                                                                                                               \
        if (pa != 0) {                                                                                                 \
            const bool step_ = b1 <= a0 && b1 < lastx;                                                                 \
            if (step_ && pb + 1 >= nruns)                                                                              \
                QEL_G4_OVERFLOW();                                                                                     \
            const int32_t next_ = Add(b1, ref[pb] + ref[pb + 1]);                                                      \
            b1 = step_ ? next_ : b1;                                                                                   \
            pb = step_ ? pb + 2 : pb;                                                                                  \
            while (b1 <= a0 && b1 < lastx) {                                                                           \
                if (pb + 1 >= nruns)                                                                                   \
                    QEL_G4_OVERFLOW();                                                                                 \
                b1 = Add(b1, ref[pb] + ref[pb + 1]);                                                                   \
                pb += 2;                                                                                               \
            }                                                                                                          \
            QEL_G4_REACH();                                                                                            \
        }                                                                                                              \
    } while (0)
// A run of the given colour: make-up codes, then a terminating code.
#define QEL_G4_RUN(table, bits)                                                                                        \
    for (;;) {                                                                                                         \
        QEL_G4_NEED(bits);                                                                                             \
        const Entry r_ = table[QEL_G4_PEEK(bits)];                                                                     \
        QEL_G4_CONSUME(r_.width);                                                                                      \
        if (r_.kind == kTerminating) {                                                                                 \
            QEL_G4_SET(r_.param);                                                                                      \
            break;                                                                                                     \
        }                                                                                                              \
        if (r_.kind != kMakeup) {                                                                                      \
            QEL_G4_NOTE(Trouble::BadCode, a0);                                                                         \
            goto rowEnded;                                                                                             \
        }                                                                                                              \
        a0 = Add(a0, r_.param);                                                                                        \
        runLength = Add(runLength, r_.param);                                                                          \
    }

    while (a0 < lastx) {
        if (pa >= nruns)
            QEL_G4_OVERFLOW();
        QEL_G4_NEED(kModeBits);
        const Entry e = t.mode[QEL_G4_PEEK(kModeBits)];
        QEL_G4_CONSUME(e.width);
        if (e.kind == kVerticalMode) {
            // a1 is b1 + d; the next b1 is the change after a1's (d >= 0)
            // or the one before it (d < 0), on the reference row.
            QEL_G4_ADVANCE_B1();
            const int32_t d = static_cast<int32_t>(e.param) - 3;
            const bool left = d < 0;
            if (left && b1 < Add(a0, static_cast<uint32_t>(-d))) {
                QEL_G4_NOTE(Trouble::BadCode, a0);
                goto rowEnded;
            }
            QEL_G4_SET(static_cast<uint32_t>(b1 - a0) + static_cast<uint32_t>(d));
            if (!left && pb >= nruns)
                QEL_G4_OVERFLOW();
            const uint32_t at = left ? pb - 1 : pb;
            const uint32_t r = ref[at];
            b1 = left ? Sub(b1, r) : Add(b1, r);
            pb = left ? at : at + 1;
            QEL_G4_REACH();
            continue;
        }
        switch (e.kind) {
        case kPassMode:
            QEL_G4_ADVANCE_B1();
            if (pb + 1 >= nruns)
                QEL_G4_OVERFLOW();
            b1 = Add(b1, ref[pb++]);
            runLength = Add(runLength, static_cast<uint32_t>(b1 - a0));
            a0 = b1;
            b1 = Add(b1, ref[pb++]);
            QEL_G4_REACH();
            break;
        case kHorizontalMode:
            // Two runs, the first of a0's colour.
            if (pa & 1) {
                QEL_G4_RUN(t.black, kBlackBits)
                QEL_G4_RUN(t.white, kWhiteBits)
            } else {
                QEL_G4_RUN(t.white, kWhiteBits)
                QEL_G4_RUN(t.black, kBlackBits)
            }
            QEL_G4_ADVANCE_B1();
            break;
        case kExtensionCode:
            cur[pa++] = static_cast<uint32_t>(lastx - a0);
            QEL_G4_NOTE(Trouble::Uncompressed, a0);
            goto rowEnded;
        case kEndOfLineCode:
            cur[pa++] = static_cast<uint32_t>(lastx - a0);
            QEL_G4_NEED(4);
            if (QEL_G4_PEEK(4) != 0)
                QEL_G4_NOTE(Trouble::BadCode, a0);
            QEL_G4_CONSUME(4);
            endOfLine_ = true;
            goto rowEnded;
        default:
            QEL_G4_NOTE(Trouble::BadCode, a0);
            goto rowEnded;
        }
    }
    if (runLength != 0) {
        if (runLength + a0 < lastx) { // a last V0 is due
            QEL_G4_NEED(1);
            if (QEL_G4_PEEK(1) == 0) {
                QEL_G4_NOTE(Trouble::BadCode, a0);
                goto rowEnded;
            }
            QEL_G4_CONSUME(1);
        }
        QEL_G4_SET(0);
    }

rowEnded:
    if (runLength != 0)
        QEL_G4_SET(0);
    if (a0 != lastx)
        QEL_G4_NOTE(a0 < lastx ? Trouble::PrematureEol : Trouble::LengthMismatch, a0);
    if (endOfLine_) {
        SkipEndOfBlock(pos, limit);
        if (trouble == Trouble::None) {
            outcome = Outcome::End; // once an end of line was seen, nothing more decodes
            goto done;
        }
    }
    if (trouble != Trouble::None) {
        outcome = trouble == Trouble::PrematureEol && troubleAt == 0 ? Outcome::EndOfBlock : Outcome::Bad;
        goto done;
    }
    Settle(pa);
    // The imaginary change that ends the reference row.
    if (pa >= nruns)
        QEL_G4_OVERFLOW();
    cur[pa++] = 0;
    if constexpr (kWatch)
        readPastReference_ |= reach > refRuns_;
    lastRuns_ = refRuns_ = pa;
    std::swap(cur_, ref_);
    outcome = Outcome::Row;
    goto done;

dataEnded:
    QEL_G4_NOTE(Trouble::PrematureEof, a0);
    SkipEndOfBlock(pos, limit);
    outcome = Outcome::End;

done:
    pos_ = pos;
    limit_ = limit;
    *first = {trouble, trouble == Trouble::Overflow ? 0 : troubleAt};
    return outcome;
#undef QEL_G4_NOTE
#undef QEL_G4_OVERFLOW
#undef QEL_G4_NEED
#undef QEL_G4_PEEK
#undef QEL_G4_CONSUME
#undef QEL_G4_SET
#undef QEL_G4_ADVANCE_B1
#undef QEL_G4_REACH
#undef QEL_G4_RUN
}

// Sets count pels from x on, in a row of rowBytes bytes.  Short spans
// (most of a drawing's) are one read-modify-write of the 64 bits from x's
// byte on, where the row has them.
inline void PaintBlack(uint8_t *row, std::size_t rowBytes, uint32_t x, uint32_t count)
{
    const uint32_t offset = x & 7;
    if (count <= 56 && (x >> 3) + 8 <= rowBytes) {
        uint64_t word;
        std::memcpy(&word, row + (x >> 3), 8);
        word |= __builtin_bswap64(((uint64_t{1} << count) - 1) << (64 - offset - count));
        std::memcpy(row + (x >> 3), &word, 8);
        return;
    }
    const uint32_t end = x + count;
    uint32_t first = x >> 3;
    const uint32_t last = end >> 3;
    const uint8_t head = static_cast<uint8_t>(0xff >> offset);
    const uint8_t tail = static_cast<uint8_t>(~(0xff >> (end & 7)));
    if (first == last) {
        row[first] |= head & tail;
        return;
    }
    row[first++] |= head;
    std::memset(row + first, 0xff, last - first);
    if (end & 7)
        row[last] |= tail;
}

void G4Core::Paint(uint8_t *row) const
{
    const std::size_t rowBytes = RowBytes(width_);
    std::memset(row, 0, rowBytes);
    uint32_t x = 0;
    const uint32_t *runs = ref_;
    for (uint32_t i = 0; i + 1 < lastRuns_; i += 2) {
        x += runs[i];
        if (const uint32_t black = runs[i + 1]) {
            PaintBlack(row, rowBytes, x, black);
            x += black;
        }
    }
}

// ---- the stream and the row source ------------------------------------

// The bounds of what is read of a stream, as for libtiff's decoder
// (g4codec.cpp): no valid image takes more than ten bytes per decoded
// byte, and libtiff's strip is at most this large.
constexpr std::size_t kTiffPrefix = 148;
constexpr uint64_t kMaxStrip = std::numeric_limits<uint32_t>::max() - (kTiffPrefix << 1);

std::string RowsText(uint32_t row, uint32_t length)
{
    return std::to_string(row) + " of " + std::to_string(length);
}

class G4Decoder final : public RowSource {
public:
    explicit G4Decoder(const Info &info) : info_(info) {}

    bool Open(ByteReader &read, std::string *error);
    // The same over bytes already in memory, read where they are: they
    // must outlive the decoder.
    bool OpenOver(const uint8_t *data, std::size_t size, std::string *error);
    const Info &info() const override { return info_; }
    bool ReadRow(uint8_t *row) override { return NextRow(row); }
    uint32_t rowsRead() const override { return rows_; }
    const std::string &error() const override { return error_; }

    // row null: decode without painting.
    bool NextRow(uint8_t *row);
    bool HasTrailingData();
    uint32_t firstZeroLengthRun() const { return firstZeroLengthRun_; }
    // The bits the rows decoded so far take, from the stream's start.
    uint64_t bitsRead() const { return core_.position(); }
    // Whether every row decoded so far was coded as from its pels alone:
    // none holds a zero-length run or a run past its end, none needed bits
    // past the data, and (when watching) none read what an earlier row
    // left past the end of the row above.  Such rows decode the same
    // against any reference row of the same pels.
    bool plainRows() const
    {
        return firstZeroLengthRun_ == 0 && !core_.runCut() && !core_.readPastReference() &&
               core_.position() <= 8 * dataBytes_;
    }
    // Decode watching what each row reads of the row above (for
    // plainRows), at a small cost.
    void WatchReference() { watch_ = true; }
    // Paints the last row decoded again, into row.
    void PaintAgain(uint8_t *row) const { core_.Paint(row); }

private:
    bool RanOutOfData(uint32_t y, const Note &first);
    bool Fail(std::string message)
    {
        error_ = std::move(message);
        failed_ = true;
        return false;
    }

    Info info_;
    bool HasPels(std::string *error) const;
    uint64_t ReadLimit() const;
    bool Start(const uint8_t *bytes, uint64_t have, std::string *error);

    std::vector<uint8_t> data_;      // the stream, when read here
    const uint8_t *bytes_ = nullptr; // the stream's bytes, in data_ or the caller's
    uint64_t dataBytes_ = 0;
    bool clipped_ = false; // the stream went on past what any valid image needs
    bool tooWide_ = false;
    bool watch_ = false;
    G4Core core_;
    uint32_t rows_ = 0;
    uint32_t firstZeroLengthRun_ = 0;
    bool failed_ = false;
    std::string error_;
};

bool G4Decoder::HasPels(std::string *error) const
{
    if (info_.width == 0 || info_.length == 0) {
        *error = "the image has no pels (width " + std::to_string(info_.width) + ", length " +
                 std::to_string(info_.length) + ")";
        return false;
    }
    return true;
}

uint64_t G4Decoder::ReadLimit() const
{
    const uint64_t decoded = uint64_t{RowBytes(info_.width)} * info_.length;
    return decoded >= kMaxStrip / 10 ? kMaxStrip : std::min(decoded * 10 + 4096, kMaxStrip);
}

bool G4Decoder::Start(const uint8_t *bytes, uint64_t have, std::string *error)
{
    if (have == 0) {
        *error = "there is no compressed data (data ends at row " + RowsText(1, info_.length) + ")";
        return false;
    }
    bytes_ = bytes;
    dataBytes_ = have;
    tooWide_ = !core_.Init(info_.width);
    if (!tooWide_)
        core_.Restart(bytes_, dataBytes_);
    return true;
}

bool G4Decoder::OpenOver(const uint8_t *data, std::size_t size, std::string *error)
{
    if (!HasPels(error))
        return false;
    const uint64_t limit = ReadLimit();
    clipped_ = size > limit;
    return Start(data, std::min<uint64_t>(size, limit), error);
}

bool G4Decoder::Open(ByteReader &read, std::string *error)
{
    if (!HasPels(error))
        return false;
    uint64_t have = 0;
    const auto grow = [this](uint64_t bytes) -> uint8_t * {
        try {
            data_.resize(static_cast<std::size_t>(bytes));
        } catch (const std::exception &) { // no memory, or more than this machine can address
            return nullptr;
        }
        return data_.data();
    };
    if (!ReadBounded(read, ReadLimit(), grow, &have, &clipped_, error))
        return false;
    data_.resize(static_cast<std::size_t>(have));
    return Start(data_.data(), have, error);
}

bool G4Decoder::NextRow(uint8_t *row)
{
    if (failed_)
        return false;
    if (rows_ >= info_.length)
        return Fail("all " + std::to_string(info_.length) + " rows have been read");
    if (tooWide_)
        return Fail("undecodable data at row 1");
    Note first;
    switch (watch_ ? core_.DecodeRow<true>(&first) : core_.DecodeRow<false>(&first)) {
    case Outcome::Row:
        break;
    case Outcome::Bad:
        if (!RanOutOfData(rows_, first))
            return Fail("undecodable data at row " + std::to_string(rows_ + 1));
        [[fallthrough]];
    case Outcome::EndOfBlock:
    case Outcome::End:
        return Fail("data ends at row " + RowsText(rows_ + 1, info_.length));
    }
    if (row != nullptr)
        core_.Paint(row);
    ++rows_;
    if (firstZeroLengthRun_ == 0 && core_.zeroLengthRun())
        firstZeroLengthRun_ = rows_;
    return true;
}

// Whether row y failed because the data ended inside it rather than
// because of a bad code: decoding again with the stream continued by one
// bits gives row y, or fails otherwise, only when the decoder had reached
// the end of the data.  The decoder is spent afterwards.
bool G4Decoder::RanOutOfData(uint32_t y, const Note &first)
{
    // The guard is a row's bytes and some (a bound libtiff's strip size
    // sets), read without being stored.
    const std::size_t guard = RowBytes(info_.width) + 64;
    if (dataBytes_ + guard > std::numeric_limits<uint32_t>::max())
        return false;
    core_.Restart(bytes_, dataBytes_, guard);
    Note again;
    for (uint32_t i = 0; i < y; ++i)
        if (core_.DecodeRow<false>(&again) != Outcome::Row)
            return false;
    const Outcome outcome = core_.DecodeRow<false>(&again);
    return outcome != Outcome::Bad || !(again == first);
}

// Past the last row the stream may hold end-of-line codes (an end of
// block is two) and zero fill, before, between and after them, however
// many bits it takes; anything else is trailing data, and so is anything
// beyond what a valid image of this size can need.
bool G4Decoder::HasTrailingData()
{
    if (clipped_)
        return true;
    if (failed_ || rows_ != info_.length || tooWide_)
        return false;
    Fail("all " + std::to_string(info_.length) + " rows have been read");
    const uint8_t *d = bytes_;
    const uint64_t end = 8 * dataBytes_;
    uint64_t i = core_.position();
    while (i < end) {
        uint64_t zeros = 0;
        for (;;) {
            if (i >= end)
                return false;
            if ((i & 7) == 0 && d[i >> 3] == 0) { // fill can be long
                i += 8, zeros += 8;
                continue;
            }
            if ((d[i >> 3] >> (7 - (i & 7))) & 1)
                break;
            ++i, ++zeros;
        }
        if (zeros < 11)
            return true;
        ++i; // the end-of-line code's 1
    }
    return false;
}

std::unique_ptr<G4Decoder> Open(const Info &info, ByteReader &read, std::string *error)
{
    auto decoder = std::make_unique<G4Decoder>(info);
    if (!decoder->Open(read, error))
        return nullptr;
    return decoder;
}

} // namespace

std::unique_ptr<RowSource> OpenG4Decoder(const Info &info, ByteReader read, std::string *error)
{
    return Open(info, read, error);
}

bool G4HasTrailingData(RowSource &decoder)
{
    auto *g4 = dynamic_cast<G4Decoder *>(&decoder);
    return g4 != nullptr && g4->HasTrailingData();
}

uint32_t G4FirstZeroLengthRun(const RowSource &decoder)
{
    const auto *g4 = dynamic_cast<const G4Decoder *>(&decoder);
    return g4 != nullptr ? g4->firstZeroLengthRun() : 0;
}

bool ScanG4Strip(const Info &info, const uint8_t *data, std::size_t size, uint8_t *firstRow, uint8_t *lastRow,
                 G4StripScan *out)
{
    *out = {};
    G4Decoder decoder(info);
    decoder.WatchReference();
    if (!decoder.OpenOver(data, size, &out->error))
        return false;
    for (uint32_t y = 0; y < info.length; ++y) {
        uint8_t *row = y == 0 ? firstRow : y + 1 == info.length ? lastRow : nullptr;
        if (!decoder.NextRow(row)) {
            out->error = decoder.error();
            return false;
        }
        if (y == 0)
            out->firstRowEnd = decoder.bitsRead();
    }
    if (info.length == 1)
        decoder.PaintAgain(lastRow);
    out->lastRowEnd = decoder.bitsRead();
    out->plain = decoder.plainRows();
    return true;
}

namespace {

bool ScanOpened(const Info &info, G4Decoder *decoder, G4Scan *out)
{
    while (decoder->rowsRead() < info.length && decoder->NextRow(nullptr)) {}
    out->rows = decoder->rowsRead();
    out->firstZeroLengthRun = decoder->firstZeroLengthRun();
    out->complete = out->rows == info.length;
    if (!out->complete) {
        out->error = decoder->error();
        return false;
    }
    out->trailingData = decoder->HasTrailingData();
    return true;
}

} // namespace

bool ScanG4(const Info &info, ByteReader read, G4Scan *out)
{
    *out = {};
    auto decoder = Open(info, read, &out->error);
    return decoder != nullptr && ScanOpened(info, decoder.get(), out);
}

bool ScanG4Over(const Info &info, const uint8_t *data, std::size_t size, G4Scan *out)
{
    *out = {};
    G4Decoder decoder(info);
    return decoder.OpenOver(data, size, &out->error) && ScanOpened(info, &decoder, out);
}

} // namespace raster
