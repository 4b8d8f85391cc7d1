// Decoding a Group 4 copy beside it; see copycheck.h.

#include "engine/copycheck.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "codecs/g4scan.h"

// The blocks pulled by the writer and not yet taken by the decoder.  The
// writer never waits: it queues a copy of each block unless the decoder
// has stopped reading (it reads no more than a valid image can need).
struct CopyCheck::State {
    raster::Info info;
    std::mutex lock;
    std::condition_variable more;
    std::deque<std::vector<uint8_t>> blocks;
    std::size_t taken = 0; // of the front block
    bool ended = false;    // the writer pulled the last block, or stopped
    bool readFailed = false;
    bool decoderDone = false;
    raster::G4Scan scan;
    bool passed = false;
    std::thread decoding;
    bool started = false; // the thread runs; else the decoding runs when waited for
    bool done = false;

    // The decoder's side: the next queued bytes, 0 at the end, -1 when
    // reading the input failed.
    int64_t Take(void *buffer, std::size_t count)
    {
        std::unique_lock guard(lock);
        more.wait(guard, [this] { return !blocks.empty() || ended; });
        if (blocks.empty())
            return readFailed ? -1 : 0;
        std::vector<uint8_t> &front = blocks.front();
        const std::size_t n = std::min(count, front.size() - taken);
        std::memcpy(buffer, front.data() + taken, n);
        taken += n;
        if (taken == front.size()) {
            blocks.pop_front();
            taken = 0;
        }
        return static_cast<int64_t>(n);
    }

    void Give(const void *data, std::size_t count)
    {
        std::lock_guard guard(lock);
        if (decoderDone)
            return;
        const auto *bytes = static_cast<const uint8_t *>(data);
        blocks.emplace_back(bytes, bytes + count);
        more.notify_one();
    }

    void End(bool failed)
    {
        std::lock_guard guard(lock);
        if (ended)
            return;
        ended = true;
        readFailed = failed;
        more.notify_one();
    }

    void Run()
    {
        passed = raster::ScanG4(
            info, [this](void *buffer, std::size_t count) { return Take(buffer, count); }, &scan);
        std::lock_guard guard(lock);
        decoderDone = true;
        blocks.clear();
    }

    void Start()
    {
        try {
            decoding = std::thread([this] { Run(); });
            started = true;
        } catch (const std::system_error &) {
            // No thread to spare: the blocks queue up and are decoded
            // when the result is asked for.
        }
    }

    // Waits for the result; abandon: the copy failed, and the decoder is
    // told the input failed rather than given a complete stream.
    void Finish(bool abandon)
    {
        End(abandon);
        if (done)
            return;
        if (started)
            decoding.join();
        else if (!abandon)
            Run();
        done = true;
    }
};

CopyCheck::CopyCheck(const raster::Info &info, bool verify)
{
    if (!verify)
        return;
    state_ = std::make_unique<State>();
    state_->info = info;
}

CopyCheck::~CopyCheck()
{
    if (state_)
        state_->Finish(true);
}

raster::ByteReader CopyCheck::Tee(raster::ByteReader pull)
{
    if (!state_)
        return pull;
    State *state = state_.get();
    state->Start();
    return [state, pull = std::move(pull)](void *buffer, std::size_t count) -> int64_t {
        const int64_t got = pull(buffer, count);
        if (got > 0)
            state->Give(buffer, static_cast<std::size_t>(got));
        else
            state->End(got < 0);
        return got;
    };
}

raster::ByteReader CopyCheck::TeeAhead(raster::ByteReader pull, std::size_t ahead)
{
    raster::ByteReader tee = Tee(std::move(pull));
    if (!state_ || ahead == 0)
        return tee;
    // Read whole blocks until the stream ends, fails or `ahead` are held.
    struct Held {
        std::vector<uint8_t> bytes;
        std::size_t served = 0;
        int64_t last = 1; // what the last pull gave: 0 at the end, < 0 failed
    };
    auto held = std::make_shared<Held>();
    constexpr std::size_t kBlock = std::size_t{256} << 10;
    while (held->bytes.size() < ahead) {
        const std::size_t at = held->bytes.size();
        const std::size_t want = std::min(kBlock, ahead - at);
        held->bytes.resize(at + want);
        held->last = tee(held->bytes.data() + at, want);
        held->bytes.resize(at + static_cast<std::size_t>(std::max<int64_t>(held->last, 0)));
        if (held->last <= 0)
            break;
    }
    return [held, tee = std::move(tee)](void *buffer, std::size_t count) -> int64_t {
        if (held->served < held->bytes.size()) {
            const std::size_t n = std::min(count, held->bytes.size() - held->served);
            std::memcpy(buffer, held->bytes.data() + held->served, n);
            held->served += n;
            if (held->served == held->bytes.size()) {
                // All served: the memory goes before the rest streams.
                std::vector<uint8_t>().swap(held->bytes);
                held->served = 0;
            }
            return static_cast<int64_t>(n);
        }
        // Past the bytes held: the end or failure they ended with, else
        // the rest of the stream.
        return held->last <= 0 ? held->last : tee(buffer, count);
    };
}

bool CopyCheck::Passed(std::string *reason)
{
    if (!state_)
        return true;
    state_->Finish(false);
    if (!state_->passed)
        *reason = state_->scan.error;
    return state_->passed;
}

uint32_t CopyCheck::firstZeroLengthRun() const
{
    return state_ && state_->done ? state_->scan.firstZeroLengthRun : 0;
}
