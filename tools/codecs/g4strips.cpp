// Several Group 4 strips of one page: strips decoded ahead on threads of
// the sheet's share, each into rows of its own, handed out in order.
#include "g4strips.h"
#include "g4encoder.h"
#include "g4scan.h"
#include "transforms/rowops.h"
#include "raster/threadbudget.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <numeric>
#include <thread>

namespace raster {
namespace {

constexpr std::array<uint8_t, 256> MakeReversed()
{
    std::array<uint8_t, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned r = 0;
        for (unsigned bit = 0; bit < 8; ++bit)
            if (v & (1u << bit))
                r |= 0x80u >> bit;
        table[v] = static_cast<uint8_t>(r);
    }
    return table;
}
constexpr std::array<uint8_t, 256> kReversed = MakeReversed();

// Decoded rows held at once by the strips decoded ahead; a strip larger
// than a share of this is decoded row by row as it is read instead.
constexpr std::size_t kAheadBytes = std::size_t{64} << 20;

struct Strip {
    uint32_t first = 0; // its first row in the page, from 0
    uint32_t count = 0;
    std::vector<uint8_t> data;          // the Group 4 bytes
    std::vector<uint8_t> rows;          // decoded ahead
    std::unique_ptr<RowSource> decoder; // decoded row by row
    std::thread worker;
    std::string error;
    bool ok = false;
};

ByteReader ReaderOver(const std::vector<uint8_t> &data)
{
    auto at = std::make_shared<std::size_t>(0);
    return [&data, at](void *buffer, std::size_t count) -> int64_t {
        const std::size_t take = std::min(count, data.size() - *at);
        std::memcpy(buffer, data.data() + *at, take);
        *at += take;
        return static_cast<int64_t>(take);
    };
}

class G4StripsReader final : public RowSource {
public:
    G4StripsReader(const Info &info, bool invert) : info_(info), invert_(invert), rowBytes_(RowBytes(info.width)) {}
    ~G4StripsReader() override
    {
        for (Strip &s : strips_)
            if (s.worker.joinable())
                s.worker.join();
    }

    bool Setup(std::vector<std::vector<uint8_t>> strips, uint32_t rowsPerStrip, std::string *error)
    {
        const uint64_t needed = (uint64_t{info_.length} + rowsPerStrip - 1) / std::max<uint32_t>(rowsPerStrip, 1);
        if (rowsPerStrip == 0 || strips.size() < needed) {
            *error = "the page's " + std::to_string(strips.size()) + " strips of " + std::to_string(rowsPerStrip) +
                     " rows do not cover its " + std::to_string(info_.length) + " rows";
            return false;
        }
        strips.resize(static_cast<std::size_t>(needed));
        for (std::size_t i = 0; i < strips.size(); ++i) {
            Strip &s = strips_.emplace_back();
            s.first = static_cast<uint32_t>(i * rowsPerStrip);
            s.count = std::min<uint32_t>(rowsPerStrip, info_.length - s.first);
            s.data = std::move(strips[i]);
        }
        const std::size_t stripBytes = rowBytes_ * std::min(rowsPerStrip, info_.length);
        const std::size_t fit = stripBytes == 0 ? 0 : kAheadBytes / stripBytes;
        ahead_ = strips_.size() < 2 ? 0 : std::min<std::size_t>({ThreadsPerSheet(), fit, strips_.size()});
        if (ahead_ < 2)
            ahead_ = 0; // one at a time: decoded where it is read
        for (std::size_t i = 0; i < ahead_; ++i)
            Start(strips_[i]);
        started_ = ahead_;
        return true;
    }

    const Info &info() const override { return info_; }
    uint32_t rowsRead() const override { return rows_; }
    const std::string &error() const override { return error_; }

    bool ReadRow(uint8_t *row) override
    {
        if (!error_.empty())
            return false;
        if (rows_ >= info_.length) {
            error_ = "all " + std::to_string(info_.length) + " rows have been read";
            return false;
        }
        Strip &s = strips_[current_];
        if (ahead_ == 0) {
            if (!s.decoder && !(s.decoder = OpenG4Decoder(Part(s), ReaderOver(s.data), &s.error)))
                return Fail(s);
            if (!s.decoder->ReadRow(row)) {
                s.error = s.decoder->error();
                return Fail(s);
            }
        } else {
            if (s.worker.joinable())
                s.worker.join();
            if (!s.ok)
                return Fail(s);
            std::memcpy(row, s.rows.data() + std::size_t{rows_ - s.first} * rowBytes_, rowBytes_);
        }
        if (invert_)
            InvertRow(row, row, info_.width);
        ++rows_;
        if (rows_ == s.first + s.count) {
            s.data = {}; // spent
            s.rows = {};
            s.decoder.reset();
            ++current_;
            if (ahead_ != 0 && started_ < strips_.size())
                Start(strips_[started_++]);
        }
        return true;
    }

private:
    Info Part(const Strip &s) const { return Info{info_.width, s.count, info_.dpi}; }

    bool Fail(const Strip &s)
    {
        error_ = "strip " + std::to_string(current_ + 1) + " (rows " + std::to_string(s.first + 1) + " to " +
                 std::to_string(s.first + s.count) + "): " + s.error;
        return false;
    }

    // Decodes a whole strip into its rows.
    void Decode(Strip &s) const
    {
        auto decoder = OpenG4Decoder(Part(s), ReaderOver(s.data), &s.error);
        if (!decoder)
            return;
        for (uint32_t y = 0; y < s.count; ++y)
            if (!decoder->ReadRow(s.rows.data() + std::size_t{y} * rowBytes_)) {
                s.error = decoder->error();
                return;
            }
        s.ok = true;
    }

    void Start(Strip &s)
    {
        try {
            s.rows.resize(std::size_t{s.count} * rowBytes_);
        } catch (const std::bad_alloc &) {
            s.error = "no memory for the strip's rows";
            return;
        }
        try {
            s.worker = std::thread([this, &s] { Decode(s); });
        } catch (const std::system_error &) {
            Decode(s); // no thread to be had: decoded here
        }
    }

    Info info_;
    bool invert_;
    std::size_t rowBytes_;
    std::deque<Strip> strips_; // never moved once started: workers hold them
    std::size_t ahead_ = 0;
    std::size_t started_ = 0;
    std::size_t current_ = 0;
    uint32_t rows_ = 0;
    std::string error_;
};

// Rows decoded and coded at a time within a strip: about this many bytes.
constexpr std::size_t kChunkBytes = std::size_t{256} << 10;

// One strip re-coded: its first row (coded later, against the row above
// it), the bits of the others, and its last row for the strip below.  The
// bits of the others are either coded again (rest) or, when carried, the
// strip's own from the end of its first row to the end of its last: each
// of those rows is coded against the row above it, as in the page's
// stream.
struct Recoded {
    std::vector<uint8_t> first;
    std::vector<uint8_t> last;
    BitString rest;
    bool carried = false;
    uint64_t from = 0, to = 0; // carried: the strip's bits [from, to)
    std::string error;
    bool ok = false;
};

class StripRecoder {
public:
    StripRecoder(const Info &info, bool invert)
        : info_(info), invert_(invert), rowBytes_(RowBytes(info.width)), stride_(G4PaddedRowBytes(info.width)),
          chunk_(static_cast<uint32_t>(std::clamp<std::size_t>(kChunkBytes / stride_, 2, 256)))
    {
    }

    void Recode(const std::vector<uint8_t> &data, uint32_t count, Recoded *out) const
    {
        try {
            if (!invert_ && Carry(data, count, out))
                return;
            RecodeOrThrow(data, count, out);
        } catch (const std::bad_alloc &) {
            out->ok = false;
            out->error = "no memory to re-code the strip";
        }
    }

private:
    // Decodes the whole strip, keeping its first and last rows, and takes
    // its bits as they are when they are plainly coded.  True when that
    // settles the strip: carried, or failed.
    bool Carry(const std::vector<uint8_t> &data, uint32_t count, Recoded *out) const
    {
        out->first.assign(stride_, 0);
        out->last.assign(stride_, 0);
        G4StripScan scan;
        if (!ScanG4Strip(Info{info_.width, count, info_.dpi}, data.data(), data.size(), out->first.data(),
                         out->last.data(), &scan)) {
            out->error = scan.error;
            return true;
        }
        if (!scan.plain) { // coded again from its rows
            out->first.clear();
            out->last.clear();
            return false;
        }
        out->carried = true;
        out->from = scan.firstRowEnd;
        out->to = scan.lastRowEnd;
        out->ok = true;
        return true;
    }

    void RecodeOrThrow(const std::vector<uint8_t> &data, uint32_t count, Recoded *out) const
    {
        auto decoder = OpenG4Decoder(Info{info_.width, count, info_.dpi}, ReaderOver(data), &out->error);
        if (!decoder)
            return;
        // rows[0] is the row above the chunk, rows[1..] the chunk.
        std::vector<uint8_t> rows(std::size_t{chunk_ + 1} * stride_);
        for (uint32_t y = 0; y < count;) {
            const uint32_t take = std::min(chunk_, count - y);
            for (uint32_t i = 0; i < take; ++i) {
                uint8_t *row = rows.data() + std::size_t{i + 1} * stride_;
                if (!decoder->ReadRow(row)) {
                    out->error = decoder->error();
                    return;
                }
                if (invert_)
                    InvertRow(row, row, info_.width);
            }
            const uint8_t *firstRow = rows.data() + stride_;
            if (y == 0) {
                out->first.assign(firstRow, firstRow + stride_);
                if (take > 1)
                    G4EncodeBand(info_.width, firstRow, firstRow + stride_, stride_, take - 1, &out->rest);
            } else {
                G4EncodeBand(info_.width, rows.data(), firstRow, stride_, take, &out->rest);
            }
            y += take;
            std::memcpy(rows.data(), rows.data() + std::size_t{take} * stride_, stride_);
        }
        out->last.assign(rows.data(), rows.data() + stride_);
        out->ok = true;
    }

    Info info_;
    bool invert_;
    std::size_t rowBytes_;
    std::size_t stride_;
    uint32_t chunk_;
};

} // namespace

bool RecodeG4Strips(const Info &info, const std::vector<std::vector<uint8_t>> &strips, uint32_t rowsPerStrip,
                    bool invert, std::vector<uint8_t> *out, std::string *error)
{
    if (info.width == 0 || info.length == 0) {
        *error = "the image has no pels (width " + std::to_string(info.width) + ", length " +
                 std::to_string(info.length) + ")";
        return false;
    }
    const uint64_t needed = rowsPerStrip == 0 ? 0 : (uint64_t{info.length} + rowsPerStrip - 1) / rowsPerStrip;
    if (rowsPerStrip == 0 || strips.size() < needed) {
        *error = "the page's " + std::to_string(strips.size()) + " strips of " + std::to_string(rowsPerStrip) +
                 " rows do not cover its " + std::to_string(info.length) + " rows";
        return false;
    }
    const std::size_t count = static_cast<std::size_t>(needed);
    const auto rowsOf = [&](std::size_t i) {
        return std::min<uint32_t>(rowsPerStrip, info.length - static_cast<uint32_t>(i * rowsPerStrip));
    };
    const StripRecoder recoder(info, invert);
    std::vector<Recoded> done(count);
    const auto finished = std::make_unique<std::atomic<bool>[]>(count);
    // The largest strips first: the last strip to be decoded bounds the
    // whole, and the largest take the longest.
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return strips[a].size() > strips[b].size(); });
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t k; (k = next.fetch_add(1)) < count;) {
            const std::size_t i = order[k];
            recoder.Recode(strips[i], rowsOf(i), &done[i]);
            finished[i].store(true, std::memory_order_release);
            finished[i].notify_one();
        }
    };
    std::vector<std::thread> threads;
    struct Joiner {
        std::vector<std::thread> &threads;
        std::atomic<std::size_t> &next;
        std::size_t count;
        ~Joiner()
        {
            next.store(count); // no more strips begun
            for (std::thread &t : threads)
                t.join();
        }
    } joiner{threads, next, count};
    const unsigned want = std::min<std::size_t>(ThreadsPerSheet(), count);
    for (unsigned t = 1; t < want; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error &) {
            break; // the threads there are share the strips
        }
    }
    work();

    // The strips joined in order as each is done, while the last are
    // still being decoded.
    BitString bits;
    std::size_t reserve = 64;
    for (std::size_t i = 0; i < count; ++i)
        reserve += strips[i].size() + info.width / 4 + 8;
    bits.Reserve(reserve);
    BitString row; // a strip's first row
    for (std::size_t i = 0; i < count; ++i) {
        finished[i].wait(false, std::memory_order_acquire);
        Recoded &r = done[i];
        if (!r.ok) {
            const uint64_t first = uint64_t{i} * rowsPerStrip;
            *error = "strip " + std::to_string(i + 1) + " (rows " + std::to_string(first + 1) + " to " +
                     std::to_string(first + rowsOf(i)) + "): " + r.error;
            return false;
        }
        if (r.carried && i == 0) {
            bits.AppendBits(strips[i].data(), 0, r.to); // its first row, too, is coded against white
        } else {
            // Coded apart and appended: coding into the page's string
            // would grow it by half again.
            row.Clear();
            G4EncodeBand(info.width, i == 0 ? nullptr : done[i - 1].last.data(), r.first.data(), r.first.size(), 1,
                         &row);
            bits.Append(row);
            if (r.carried)
                bits.AppendBits(strips[i].data(), r.from, r.to);
            else
                bits.Append(r.rest);
        }
        if (i > 0)
            done[i - 1] = Recoded{};
    }
    bits.PutEndOfBlock();
    *out = bits.TakeBytes();
    return true;
}

void ReverseBitsOfBytes(uint8_t *data, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        data[i] = kReversed[data[i]];
}

std::unique_ptr<RowSource> OpenG4StripsReader(const Info &info, std::vector<std::vector<uint8_t>> strips,
                                              uint32_t rowsPerStrip, bool invert, std::string *error)
{
    auto reader = std::make_unique<G4StripsReader>(info, invert);
    if (!reader->Setup(std::move(strips), rowsPerStrip, error))
        return nullptr;
    return reader;
}

} // namespace raster
