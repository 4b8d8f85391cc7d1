// The PNG writer: chunks laid out here, image data deflated by ISA-L on a
// thread of its own (see pngwriter.h).
//
// The caller's thread copies each row into the current block as PNG stores
// it (inverted when bilevel, pad bits clear); a full block goes to the
// deflate thread through a small queue and the caller takes a free one,
// waiting only when all are queued.  The deflate thread filters a block's
// rows into its own buffer, frees the block, and deflates.
// It writes everything: the header chunks first, then an IDAT chunk each
// time its output buffer fills, the last IDAT and IEND after the last
// block.
// ISA-L frames the stream as zlib (header and Adler-32); CRC-32 is ISA-L's
// reflected one, the CRC of PNG, zlib and gzip.
#include "pngwriter.h"
#include "sparebuffers.h"

#include "transforms/rowops.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace raster {
namespace {

constexpr double kMetresPerInch = 0.0254;
constexpr uint32_t kMaxDimension = 0x7fffffff; // PNG's limit for sizes and lengths
// Row bytes per block, and blocks in flight with the deflate thread: half
// a megabyte in all, small enough to stay in cache, large enough that
// hand-offs cost nothing (an E-size sheet to PNG is as fast as with blocks
// twice as large, and a megabyte smaller at its peak).  Without the
// thread one block is filled and deflated at a time.
constexpr std::size_t kBlockTarget = 128 * 1024;
constexpr std::size_t kBlocks = 4;
// Rows that share the filter the first of them picks (Adaptive): measured
// on drawings and on scans dotted with noise, groups of 16 rows give files as small as a
// choice for every row.
constexpr uint64_t kAdaptiveRows = 16;
// Compressed bytes per IDAT chunk.
constexpr std::size_t kIdatBytes = 256 * 1024;

void Put32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Lays out a chunk at p (length, type, data already at p + 8, CRC); returns
// the chunk's size.
std::size_t SealChunk(uint8_t *p, const char *type, std::size_t length)
{
    Put32(p, static_cast<uint32_t>(length));
    std::memcpy(p + 4, type, 4);
    Put32(p + 8 + length, crc32_gzip_refl(0, p + 4, 4 + length));
    return 12 + length;
}

void AppendChunk(std::vector<uint8_t> &out, const char *type, const void *data, std::size_t length)
{
    const std::size_t at = out.size();
    out.resize(at + 12 + length);
    if (length)
        std::memcpy(out.data() + at + 8, data, length);
    SealChunk(out.data() + at, type, length);
}

std::string Errno(int code)
{
    return std::strerror(code);
}

// Writes all count bytes to fd, retrying after signals and waiting for a
// non-blocking descriptor to drain; stop gives up such a wait.
bool WriteAll(int fd, const uint8_t *p, std::size_t count, const std::atomic<bool> &stop, std::string *error)
{
    while (count > 0) {
        const ssize_t put = ::write(fd, p, std::min<std::size_t>(count, std::size_t{1} << 30));
        if (put > 0) {
            p += put;
            count -= static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd, POLLOUT, 0};
            while (!stop.load(std::memory_order_relaxed)) {
                const int r = ::poll(&ready, 1, 100);
                if (r > 0 || (r < 0 && errno != EINTR))
                    break; // writable, or an error the next write reports
            }
            if (stop.load(std::memory_order_relaxed)) {
                *error = "the output was abandoned";
                return false;
            }
            continue;
        }
        *error = put == 0 ? std::string("the output accepts no more bytes") : Errno(errno);
        return false;
    }
    return true;
}

class PngFdWriter final : public RowSink {
public:
    ~PngFdWriter() override
    {
        Stop();
        for (Block &block : blocks_)
            SpareBuffers::Give(std::move(block.bytes));
        SpareBuffers::Give(std::move(filtered_));
        SpareBuffers::Give(std::move(levelBuffer_));
        SpareBuffers::Give(std::move(idat_));
    }

    bool Open(int fd, const Info &info, const PngWriteOptions &options, std::string *error);
    bool WriteRow(const uint8_t *row) override;
    bool Finish() override;
    const std::string &error() const override { return error_; }

private:
    struct Block {
        std::vector<uint8_t> bytes;
        std::size_t used = 0;
        bool last = false;
    };

    bool Fail(const std::string &what)
    {
        error_ = what;
        return false;
    }
    // Queues the current block and takes a free one (unless last).
    bool HandOff(bool last);
    // The same without the thread: filters and deflates the block here.
    bool Deflate(bool last);
    // Takes the deflate thread's failure as error_.
    bool ThreadFailed();
    void Stop();

    // The deflate thread.
    void Run();
    // Filters the block's rows into filtered_; its size.
    std::size_t Filter(const Block &block);
    bool Compress(std::size_t bytes, bool last, std::string *why);
    bool EmitIdat(bool withEnd, std::string *why);

    int fd_ = -1;
    Info info_;
    int depth_ = 1;
    PngFilter filter_ = PngFilter::Adaptive;
    std::size_t rowBytes_ = 0;
    std::vector<Block> blocks_;
    std::size_t current_ = 0; // the block the caller fills
    uint32_t rows_ = 0;
    bool finished_ = false;
    bool threaded_ = true;
    bool headWritten_ = false; // without the thread
    std::string error_;

    // Shared with the deflate thread, under mutex_.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::size_t> full_;
    std::deque<std::size_t> free_;
    bool done_ = false;
    std::string failure_;
    std::atomic<bool> failed_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;

    // The deflate thread's own.
    std::vector<uint8_t> head_;     // signature and the chunks before IDAT
    std::vector<uint8_t> filtered_; // a block's rows as stored, each after its filter type
    std::vector<uint8_t> prior_;    // the row above as stored (PNG's grey, pad bits clear)
    std::vector<uint8_t> up_;       // a row's Up candidate, for Adaptive
    uint64_t filteredRows_ = 0;
    bool groupUp_ = false; // Adaptive: the current group of rows takes Up
    isal_zstream stream_{};
    std::vector<uint8_t> levelBuffer_;
    std::vector<uint8_t> idat_; // one IDAT chunk being filled, room for IEND after it
};

bool PngFdWriter::Open(int fd, const Info &info, const PngWriteOptions &options, std::string *error)
{
    info_ = info;
    depth_ = options.bitDepth;
    filter_ = options.filter;
    if (depth_ != 1 && depth_ != 8) {
        *error = "a PNG file is written with 1 or 8 bits per pel, not " + std::to_string(depth_);
        return false;
    }
    if (info.width == 0 || info.length == 0 || info.width > kMaxDimension || info.length > kMaxDimension) {
        *error = "a PNG file cannot hold an image of " + std::to_string(info.width) + " x " +
                 std::to_string(info.length) + " pels";
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
        *error = "the PNG output is not open for writing: " + Errno(flags < 0 ? errno : EBADF);
        return false;
    }
    fd_ = fd;

    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    head_.assign(kSignature, kSignature + 8);
    uint8_t ihdr[13];
    Put32(ihdr, info.width);
    Put32(ihdr + 4, info.length);
    ihdr[8] = static_cast<uint8_t>(depth_);
    ihdr[9] = 0;  // grey
    ihdr[10] = 0; // deflate
    ihdr[11] = 0; // adaptive filtering, one filter type per row
    ihdr[12] = 0; // not interlaced
    AppendChunk(head_, "IHDR", ihdr, sizeof ihdr);
    if (info.dpi > 0) {
        const double ppm = std::round(info.dpi / kMetresPerInch);
        if (!std::isfinite(ppm) || ppm < 1 || ppm > kMaxDimension) {
            *error = "a density of " + std::to_string(info.dpi) + " dpi cannot be stored in a PNG file";
            return false;
        }
        uint8_t phys[9];
        Put32(phys, static_cast<uint32_t>(ppm));
        Put32(phys + 4, static_cast<uint32_t>(ppm));
        phys[8] = 1; // per metre
        AppendChunk(head_, "pHYs", phys, sizeof phys);
    }
    for (std::size_t i = 0; i < options.texts.size(); ++i) {
        const PngText &text = options.texts[i];
        std::string why;
        if (!CheckPngText(text, &why)) {
            *error = "PNG text " + std::to_string(i + 1) + ": " + why;
            return false;
        }
        std::string data = text.keyword;
        data.push_back('\0');
        if (text.utf8)
            data.append(4, '\0'); // not compressed, method 0, no language tag, no translated keyword
        data += text.text;
        AppendChunk(head_, text.utf8 ? "iTXt" : "tEXt", data.data(), data.size());
    }

    struct stat st;
    threaded_ = options.deflateThread || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
    rowBytes_ = depth_ == 1 ? RowBytes(info.width) : std::size_t{info.width};
    const std::size_t rowsPerBlock =
        std::min<std::size_t>(std::max<std::size_t>(1, kBlockTarget / rowBytes_), info.length);
    // A row larger than a block: two blocks of one row each, the least that
    // still lets decoding and deflating overlap.
    blocks_.resize(!threaded_ ? 1 : rowsPerBlock == 1 ? 2 : kBlocks);
    for (Block &block : blocks_)
        block.bytes = SpareBuffers::Take(rowsPerBlock * rowBytes_);
    filtered_ = SpareBuffers::Take(rowsPerBlock * (rowBytes_ + 1));
    prior_.assign(rowBytes_, 0);
    if (filter_ == PngFilter::Adaptive)
        up_.resize(rowBytes_);
    for (std::size_t i = 1; i < blocks_.size(); ++i)
        free_.push_back(i);
    current_ = 0;

    levelBuffer_ = SpareBuffers::Take(ISAL_DEF_LVL1_DEFAULT);
    idat_ = SpareBuffers::Take(12 + kIdatBytes + 12);
    isal_deflate_init(&stream_);
    stream_.level = 1;
    stream_.level_buf = levelBuffer_.data();
    stream_.level_buf_size = static_cast<uint32_t>(levelBuffer_.size());
    stream_.gzip_flag = IGZIP_ZLIB;
    stream_.next_out = idat_.data() + 8;
    stream_.avail_out = static_cast<uint32_t>(kIdatBytes);

    if (!threaded_)
        return true;
    thread_ = std::thread([this] {
        try {
            Run();
        } catch (...) { // out of memory for a message: the caller says it failed
            {
                std::lock_guard<std::mutex> lock(mutex_);
                done_ = true;
                failed_ = true;
            }
            changed_.notify_all();
        }
    });
    return true;
}

bool PngFdWriter::WriteRow(const uint8_t *row)
{
    if (!error_.empty())
        return false;
    if (failed_.load(std::memory_order_relaxed))
        return ThreadFailed();
    if (finished_ || rows_ >= info_.length)
        return Fail("more rows than the " + std::to_string(info_.length) + " of the image");
    Block &block = blocks_[current_];
    if (depth_ == 1)
        InvertRow(block.bytes.data() + block.used, row, info_.width);
    else
        std::memcpy(block.bytes.data() + block.used, row, rowBytes_);
    block.used += rowBytes_;
    ++rows_;
    if (block.used == block.bytes.size() && rows_ < info_.length)
        return HandOff(false);
    return true;
}

bool PngFdWriter::Deflate(bool last)
{
    Block &block = blocks_[current_];
    std::string why;
    bool ok = headWritten_ || WriteAll(fd_, head_.data(), head_.size(), stop_, &why);
    headWritten_ = true;
    if (ok)
        ok = Compress(Filter(block), last, &why);
    if (ok && last)
        ok = EmitIdat(true, &why);
    block.used = 0;
    if (!ok)
        error_ = "writing the PNG file failed: " + why;
    return ok;
}

bool PngFdWriter::HandOff(bool last)
{
    if (!threaded_)
        return Deflate(last);
    std::unique_lock<std::mutex> lock(mutex_);
    blocks_[current_].last = last;
    full_.push_back(current_);
    changed_.notify_all();
    if (last)
        return true;
    changed_.wait(lock, [this] { return !free_.empty() || done_; });
    if (free_.empty()) {
        error_ = failure_;
        return false;
    }
    current_ = free_.front();
    free_.pop_front();
    blocks_[current_].used = 0;
    return true;
}

bool PngFdWriter::ThreadFailed()
{
    Stop();
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = failure_.empty() ? "writing the PNG file failed" : failure_;
    return false;
}

void PngFdWriter::Stop()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool PngFdWriter::Finish()
{
    if (!error_.empty())
        return false;
    if (finished_)
        return true;
    if (rows_ != info_.length) {
        Stop();
        return Fail("only " + std::to_string(rows_) + " of " + std::to_string(info_.length) + " rows were written");
    }
    if (!threaded_) {
        if (!Deflate(true))
            return false;
        finished_ = true;
        return true;
    }
    HandOff(true);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return done_; });
    }
    thread_.join();
    if (failed_.load())
        return ThreadFailed();
    finished_ = true;
    return true;
}

void PngFdWriter::Run()
{
    // A closed pipe then fails the write with EPIPE instead of ending the
    // process; the signal, aimed at this thread, is dropped when it ends.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    std::string why;
    bool ok = WriteAll(fd_, head_.data(), head_.size(), stop_, &why);
    while (ok) {
        std::size_t index = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return !full_.empty() || stop_; });
            if (stop_) {
                why = "the output was abandoned";
                ok = false;
                break;
            }
            index = full_.front();
            full_.pop_front();
        }
        const bool last = blocks_[index].last;
        const std::size_t bytes = Filter(blocks_[index]);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            free_.push_back(index);
        }
        changed_.notify_all();
        ok = Compress(bytes, last, &why);
        if (last)
            break;
    }
    if (ok)
        ok = EmitIdat(true, &why);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        if (!ok) {
            failure_ = "writing the PNG file failed: " + why;
            failed_ = true;
        }
    }
    changed_.notify_all();
}

std::size_t PngFdWriter::Filter(const Block &block)
{
    uint8_t *out = filtered_.data();
    for (std::size_t at = 0; at < block.used; at += rowBytes_, out += rowBytes_ + 1, ++filteredRows_) {
        const uint8_t *row = block.bytes.data() + at;
        if (filter_ == PngFilter::Adaptive && filteredRows_ % kAdaptiveRows == 0) {
            // The first row of a group picks the filter of the group: the
            // choice holds over many rows, and its cost is spread.
            UpFilter(up_.data(), row, prior_.data(), rowBytes_);
            groupUp_ = ByteChanges(up_.data(), rowBytes_) < ByteChanges(row, rowBytes_);
            out[0] = groupUp_ ? 2 : 0;
            std::memcpy(out + 1, groupUp_ ? up_.data() : row, rowBytes_);
            continue;
        }
        const bool up = filter_ == PngFilter::Up || (filter_ == PngFilter::Adaptive && groupUp_);
        if (up) {
            out[0] = 2;
            UpFilter(out + 1, row, prior_.data(), rowBytes_);
        } else {
            out[0] = 0;
            std::memcpy(out + 1, row, rowBytes_);
            // The row above is needed only by the next group's first row.
            if (filter_ == PngFilter::Adaptive && (filteredRows_ + 1) % kAdaptiveRows == 0)
                std::memcpy(prior_.data(), row, rowBytes_);
        }
    }
    return static_cast<std::size_t>(out - filtered_.data());
}

bool PngFdWriter::Compress(std::size_t bytes, bool last, std::string *why)
{
    stream_.next_in = filtered_.data();
    stream_.avail_in = static_cast<uint32_t>(bytes);
    stream_.end_of_stream = last ? 1 : 0;
    stream_.flush = NO_FLUSH;
    for (;;) {
        const uint32_t in = stream_.avail_in, out = stream_.avail_out;
        const int rc = isal_deflate(&stream_);
        if (rc != COMP_OK) {
            *why = "the compressor failed (ISA-L code " + std::to_string(rc) + ")";
            return false;
        }
        if (last ? stream_.internal_state.state == ZSTATE_END : stream_.avail_in == 0)
            return true;
        if (stream_.avail_out == 0) {
            if (!EmitIdat(false, why))
                return false;
        } else if (stream_.avail_in == in && stream_.avail_out == out) {
            *why = "the compressor made no progress";
            return false;
        }
    }
}

// Writes the IDAT chunk filled so far (none when empty), and IEND after it
// when withEnd.
bool PngFdWriter::EmitIdat(bool withEnd, std::string *why)
{
    const std::size_t length = kIdatBytes - stream_.avail_out;
    std::size_t size = length ? SealChunk(idat_.data(), "IDAT", length) : 0;
    if (withEnd)
        size += SealChunk(idat_.data() + size, "IEND", 0);
    if (!WriteAll(fd_, idat_.data(), size, stop_, why))
        return false;
    stream_.next_out = idat_.data() + 8;
    stream_.avail_out = static_cast<uint32_t>(kIdatBytes);
    return true;
}

} // namespace

bool CheckPngText(const PngText &text, std::string *error)
{
    const std::string &key = text.keyword;
    if (key.empty() || key.size() > 79) {
        *error = "a keyword has 1 to 79 characters, not " + std::to_string(key.size());
        return false;
    }
    for (const char c : key) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 32 || (code > 126 && code < 161)) {
            *error = "the keyword has a character that is not printable Latin-1 (code " + std::to_string(code) + ")";
            return false;
        }
    }
    if (key.front() == ' ' || key.back() == ' ' || key.find("  ") != std::string::npos) {
        *error = "the keyword starts or ends with a space, or has two in a row";
        return false;
    }
    for (const char c : text.text) {
        const auto code = static_cast<unsigned char>(c);
        if ((code < 32 && code != '\n') || code == 127 || (!text.utf8 && code > 127 && code < 160)) {
            *error = "the text has a control character (code " + std::to_string(code) + ")";
            return false;
        }
    }
    if (key.size() + 5 + text.text.size() > kMaxDimension) {
        *error = "the text is longer than a PNG chunk holds";
        return false;
    }
    return true;
}

std::unique_ptr<RowSink> OpenPngWriterFd(int fd, const Info &info, const PngWriteOptions &options, std::string *error)
{
    try {
        auto writer = std::make_unique<PngFdWriter>();
        if (!writer->Open(fd, info, options, error))
            return nullptr;
        return writer;
    } catch (const std::bad_alloc &) {
        *error = "out of memory for the PNG writer";
    } catch (const std::system_error &e) {
        *error = std::string("cannot start the PNG writer's thread: ") + e.what();
    }
    return nullptr;
}

} // namespace raster
