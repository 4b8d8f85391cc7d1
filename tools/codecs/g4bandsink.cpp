// The Group 4 row sink: rows are gathered into bands, the bands coded on a
// pool of threads, each from the last row of the band above it, and their
// bits joined in order into the one stream.
#include "g4encoder.h"
#include "raster/threadbudget.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

namespace raster {
namespace {

// Rows a band holds when not told: about this many bytes of rows, so that
// bands are many enough to share out and small enough that those in
// flight stay a few MiB.
constexpr std::size_t kBandBytes = std::size_t{128} << 10;
constexpr uint32_t kMaxBandRows = 2048;
// Coded bytes gathered before they are written.
constexpr std::size_t kWriteBlock = std::size_t{256} << 10;

struct Band {
    std::vector<uint8_t> reference; // the row above the first; empty: white
    std::vector<uint8_t> rows;      // padded rows
    uint32_t count = 0;
    BitString bits;
    bool done = false;   // coded (under the sink's lock)
    bool failed = false; // no memory for the bits
};

class G4BandSink final : public RowSink {
public:
    G4BandSink(const Info &info, ByteWriter write, const G4EncoderOptions &options)
        : info_(info), write_(std::move(write)), rowBytes_(RowBytes(info.width)), stride_(G4PaddedRowBytes(info.width))
    {
        bandRows_ = options.bandRows != 0
                        ? options.bandRows
                        : static_cast<uint32_t>(std::clamp<std::size_t>(kBandBytes / stride_, 1, kMaxBandRows));
        bandRows_ = std::min(bandRows_, info.length);
        threads_ = options.threads != 0 ? options.threads : ThreadsPerSheet();
        // One band is coded where it is; so is everything when one thread
        // is asked for.
        if (bandRows_ >= info.length)
            threads_ = 1;
        maxInFlight_ = std::size_t{threads_} + 2;
    }

    ~G4BandSink() override { StopWorkers(); }

    bool WriteRow(const uint8_t *row) override;
    bool Finish() override;
    const std::string &error() const override { return error_; }

private:
    bool Fail(std::string what)
    {
        error_ = std::move(what);
        failed_ = true;
        return false;
    }
    std::unique_ptr<Band> TakeBand();
    bool Submit(std::unique_ptr<Band> band);
    bool Drain(std::size_t keep);
    bool Join(Band &band);
    bool Flush(bool all);
    void Work();
    void StopWorkers();

    Info info_;
    ByteWriter write_;
    std::size_t rowBytes_;
    std::size_t stride_;
    uint32_t bandRows_ = 1;
    unsigned threads_ = 1;
    std::size_t maxInFlight_ = 3;

    std::unique_ptr<Band> current_;
    std::vector<uint8_t> lastRow_; // last row of the band submitted last
    std::vector<std::unique_ptr<Band>> spare_;
    BitString stream_; // joined bits not yet written
    uint32_t rows_ = 0;
    bool failed_ = false;
    bool finished_ = false;
    std::string error_;

    // Shared with the workers.
    std::mutex mutex_;
    std::condition_variable work_;               // a band is queued, or stop
    std::condition_variable coded_;              // a band is done
    std::deque<Band *> queue_;                   // not yet taken by a worker
    std::deque<std::unique_ptr<Band>> inFlight_; // in order; owned here
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

std::unique_ptr<Band> G4BandSink::TakeBand()
{
    std::unique_ptr<Band> band;
    if (!spare_.empty()) {
        band = std::move(spare_.back());
        spare_.pop_back();
    } else {
        band = std::make_unique<Band>();
    }
    const uint32_t rows = std::min(bandRows_, info_.length - rows_);
    band->rows.resize(rows * stride_);
    band->count = 0;
    band->bits.Clear();
    band->done = band->failed = false;
    return band;
}

bool G4BandSink::WriteRow(const uint8_t *row)
{
    if (failed_)
        return false;
    if (finished_ || rows_ >= info_.length)
        return Fail("more rows than the " + std::to_string(info_.length) + " of the image");
    try {
        if (!current_)
            current_ = TakeBand();
        uint8_t *to = current_->rows.data() + std::size_t{current_->count} * stride_;
        std::memcpy(to, row, rowBytes_);
        std::memset(to + rowBytes_, 0, stride_ - rowBytes_);
        ++current_->count;
        ++rows_;
        if (current_->count * stride_ == current_->rows.size())
            return Submit(std::move(current_));
    } catch (const std::bad_alloc &) {
        return Fail("out of memory coding row " + std::to_string(rows_ + 1));
    }
    return true;
}

// Hands a full band to the workers (or codes it here), then joins what is
// done, waiting while too many bands are in flight.
bool G4BandSink::Submit(std::unique_ptr<Band> band)
{
    band->reference = lastRow_;
    lastRow_.assign(band->rows.end() - static_cast<std::ptrdiff_t>(stride_), band->rows.end());
    if (threads_ <= 1) {
        G4EncodeBand(info_.width, band->reference.empty() ? nullptr : band->reference.data(), band->rows.data(),
                     stride_, band->count, &band->bits);
        const bool ok = Join(*band);
        spare_.push_back(std::move(band));
        return ok;
    }
    if (workers_.empty()) // started with the first band, once it is sure there are more
        for (unsigned i = 0; i < threads_; ++i)
            workers_.emplace_back([this] { Work(); });
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(band.get());
        inFlight_.push_back(std::move(band));
    }
    work_.notify_one();
    return Drain(maxInFlight_ - 1);
}

// Joins bands in order until at most keep are in flight, then any more
// that are already done.
bool G4BandSink::Drain(std::size_t keep)
{
    for (;;) {
        std::unique_ptr<Band> band;
        {
            std::unique_lock lock(mutex_);
            if (inFlight_.empty())
                return true;
            if (!inFlight_.front()->done) {
                if (inFlight_.size() <= keep)
                    return true;
                coded_.wait(lock, [this] { return inFlight_.front()->done; });
            }
            band = std::move(inFlight_.front());
            inFlight_.pop_front();
        }
        const bool ok = Join(*band);
        spare_.push_back(std::move(band));
        if (!ok)
            return false;
    }
}

bool G4BandSink::Join(Band &band)
{
    if (band.failed)
        return Fail("out of memory coding the Group 4 data");
    stream_.Append(band.bits);
    return stream_.bytes().size() < kWriteBlock || Flush(false);
}

// Writes the whole bytes of the stream (all: every byte, the stream being
// complete) in blocks of up to kWriteBlock.
bool G4BandSink::Flush(bool all)
{
    const std::vector<uint8_t> &bytes = stream_.bytes();
    const std::size_t count = all ? bytes.size() : static_cast<std::size_t>(stream_.size() / 8);
    for (std::size_t at = 0; at < count; at += kWriteBlock)
        if (!write_(bytes.data() + at, std::min(kWriteBlock, count - at)))
            return Fail("writing the Group 4 data failed");
    if (all)
        stream_.Clear();
    else
        stream_.DropWholeBytes();
    return true;
}

bool G4BandSink::Finish()
{
    if (failed_)
        return false;
    if (finished_)
        return true;
    if (rows_ != info_.length)
        return Fail("only " + std::to_string(rows_) + " of " + std::to_string(info_.length) + " rows were written");
    try {
        if (!Drain(0))
            return false;
        stream_.PutEndOfBlock();
        if (!Flush(true))
            return false;
    } catch (const std::bad_alloc &) {
        return Fail("out of memory completing the Group 4 data");
    }
    StopWorkers();
    finished_ = true;
    return true;
}

void G4BandSink::Work()
{
    for (;;) {
        Band *band = nullptr;
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_)
                return;
            band = queue_.front();
            queue_.pop_front();
        }
        bool failed = false;
        try {
            G4EncodeBand(info_.width, band->reference.empty() ? nullptr : band->reference.data(), band->rows.data(),
                         stride_, band->count, &band->bits);
        } catch (const std::bad_alloc &) {
            failed = true;
        }
        {
            std::lock_guard lock(mutex_);
            band->failed = failed;
            band->done = true;
        }
        coded_.notify_all();
    }
}

void G4BandSink::StopWorkers()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        queue_.clear();
    }
    work_.notify_all();
    for (std::thread &t : workers_)
        t.join();
    workers_.clear();
}

} // namespace

std::unique_ptr<RowSink> OpenG4BandEncoder(const Info &info, ByteWriter write, const G4EncoderOptions &options,
                                           std::string *error)
{
    if (info.width == 0 || info.length == 0) {
        *error = "the image has no pels (width " + std::to_string(info.width) + ", length " +
                 std::to_string(info.length) + ")";
        return nullptr;
    }
    return std::make_unique<G4BandSink>(info, std::move(write), options);
}

std::unique_ptr<RowSink> OpenG4Encoder(const Info &info, ByteWriter write, std::string *error)
{
    return OpenG4BandEncoder(info, std::move(write), G4EncoderOptions{}, error);
}

} // namespace raster
