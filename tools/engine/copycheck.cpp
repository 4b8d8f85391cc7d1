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

namespace {

// The bytes read ahead of the writer, served to it before the rest of the
// stream.  Whole: they are the entire stream, and the decoding reads them
// where they lie, so they stay until the check goes.
struct HeldBytes {
    std::unique_ptr<uint8_t[]> bytes; // not zeroed: only what was read is used
    std::size_t size = 0, capacity = 0, served = 0;
    int64_t last = 1; // what the last pull gave: 0 at the end, < 0 failed
    bool whole = false;

    void Grow(std::size_t to)
    {
        std::unique_ptr<uint8_t[]> more(new uint8_t[to]);
        if (size > 0)
            std::memcpy(more.get(), bytes.get(), size);
        bytes = std::move(more);
        capacity = to;
    }
};

} // namespace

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
    std::shared_ptr<const HeldBytes> whole; // the stream held whole: decoded there, nothing queued
    raster::G4Scan scan;
    bool passed = false;
    std::thread decoding;
    bool started = false;  // the thread runs; else the decoding runs when waited for
    bool finished = false; // the decoding has its verdict
    std::condition_variable over;
    bool done = false;

    // The thread is waited for only here, when the check goes: its verdict
    // is waited for by Finish alone, without the thread's exit.
    ~State()
    {
        if (decoding.joinable())
            decoding.join();
    }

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
        if (whole)
            passed = raster::ScanG4Over(info, whole->bytes.get(), whole->size, &scan);
        else
            passed = raster::ScanG4(
                info, [this](void *buffer, std::size_t count) { return Take(buffer, count); }, &scan);
        {
            std::lock_guard guard(lock);
            decoderDone = true;
            finished = true;
            blocks.clear();
        }
        over.notify_all();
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
        if (started) {
            std::unique_lock guard(lock);
            over.wait(guard, [this] { return finished; });
        } else if (!abandon)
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

raster::ByteReader CopyCheck::TeeAhead(raster::ByteReader pull, std::size_t ahead, std::size_t expected)
{
    if (!state_ || ahead == 0)
        return Tee(std::move(pull));
    State *state = state_.get();
    // Read until the stream ends, fails or `ahead` are held: into one
    // buffer of the size the input states (and one byte, to meet the
    // end), else growing as the bytes come.
    auto held = std::make_shared<HeldBytes>();
    constexpr std::size_t kFirstBlock = std::size_t{256} << 10;
    held->Grow(std::min(ahead, expected > 0 && expected < ahead ? expected + 1 : kFirstBlock));
    while (held->size < ahead) {
        if (held->size == held->capacity)
            held->Grow(std::min(ahead, 2 * held->capacity));
        held->last = pull(held->bytes.get() + held->size, held->capacity - held->size);
        if (held->last <= 0)
            break;
        held->size += static_cast<std::size_t>(held->last);
    }
    raster::ByteReader rest;
    if (held->last == 0) {
        // The whole stream: nothing more is pulled, and the decoding reads
        // the held bytes themselves.
        held->whole = true;
        state->whole = held;
        state->End(false);
        state->Start();
    } else {
        // More to come, or a failed read: the held bytes are queued for
        // the decoding like any block, the rest follows as Tee serves it.
        rest = Tee(std::move(pull));
        if (held->size > 0)
            state->Give(held->bytes.get(), held->size);
        if (held->last < 0)
            state->End(true);
    }
    return [held, rest = std::move(rest)](void *buffer, std::size_t count) -> int64_t {
        if (held->served < held->size) {
            const std::size_t n = std::min(count, held->size - held->served);
            std::memcpy(buffer, held->bytes.get() + held->served, n);
            held->served += n;
            if (held->served == held->size && !held->whole) {
                // All served, and the decoding has its own copy: the memory
                // goes before the rest streams.
                held->bytes.reset();
                held->size = held->capacity = held->served = 0;
            }
            return static_cast<int64_t>(n);
        }
        // Past the bytes held: the end or failure they ended with, else
        // the rest of the stream.
        return held->last <= 0 ? held->last : rest(buffer, count);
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
