// The tool's own threads, run under ThreadSanitizer by the tsan preset:
// the Group 4 band coder's pool, the PNG writer's deflate thread and the
// worker pool, and the decoding beside a copy, each given enough work to
// overlap, each result checked so that a race which corrupts data fails
// here even without the sanitizer.
#include "engine/copycheck.h"
#include "engine/workerpool.h"
#include "codecs/g4encoder.h"
#include "codecs/pngwriter.h"
#include "raster/raster.h"
#include "rasterfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "tempdir.h"

namespace {

using raster::Info;
using raster::RowBytes;

// Rows with something on every one, different from the row above, so that
// every band codes to bits of its own.
std::vector<uint8_t> Rows(uint32_t width, uint32_t length)
{
    std::vector<uint8_t> rows(RowBytes(width) * length);
    for (uint32_t y = 0; y < length; ++y)
        for (uint32_t x = (y * 7) % 13; x < width; x += 3 + y % 5)
            rows[y * RowBytes(width) + x / 8] |= uint8_t(0x80 >> (x % 8));
    return rows;
}

std::vector<uint8_t> Encode(const Info &info, const std::vector<uint8_t> &rows, unsigned threads)
{
    std::vector<uint8_t> out;
    std::string error;
    auto sink = raster::OpenG4BandEncoder(
        info,
        [&out](const void *data, std::size_t n) {
            out.insert(out.end(), static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + n);
            return true;
        },
        {threads, 16}, &error);
    EXPECT_TRUE(sink) << error;
    for (uint32_t y = 0; sink && y < info.length; ++y)
        EXPECT_TRUE(sink->WriteRow(rows.data() + y * RowBytes(info.width)));
    EXPECT_TRUE(sink && sink->Finish());
    return out;
}

TEST(Threads, BandCoderOnEightThreadsGivesTheOneThreadBytes)
{
    const Info info{1000, 2000, 300};
    const std::vector<uint8_t> rows = Rows(info.width, info.length);
    const std::vector<uint8_t> one = Encode(info, rows, 1);
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(Encode(info, rows, 8), one);
}

TEST(Threads, PngWriterThreadWritesEveryRow)
{
    TempDir dir;
    const Info info{800, 1500, 300};
    const std::vector<uint8_t> rows = Rows(info.width, info.length);
    const std::string path = dir.path() + "/rows.png";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::string error;
    auto sink = raster::OpenPngWriterFd(fd, info, {}, &error);
    ASSERT_TRUE(sink) << error;
    for (uint32_t y = 0; y < info.length; ++y)
        ASSERT_TRUE(sink->WriteRow(rows.data() + y * RowBytes(info.width))) << sink->error();
    ASSERT_TRUE(sink->Finish()) << sink->error();
    sink.reset();
    ::close(fd);

    auto source = raster::OpenPngReader(path, -1, &error);
    ASSERT_TRUE(source) << error;
    std::vector<uint8_t> row(RowBytes(info.width));
    for (uint32_t y = 0; y < info.length; ++y) {
        ASSERT_TRUE(source->ReadRow(row.data())) << source->error();
        ASSERT_EQ(0, std::memcmp(row.data(), rows.data() + y * RowBytes(info.width), row.size())) << "row " << y;
    }
}

// A reader over bytes that counts what it gave and fails once failAt
// bytes are given (never, by default).
struct CountingReader {
    const std::vector<uint8_t> *bytes;
    std::size_t failAt = SIZE_MAX;
    std::size_t given = 0;
    int64_t Read(void *buffer, std::size_t count)
    {
        if (given >= failAt)
            return -1;
        const std::size_t n = std::min({count, bytes->size() - given, failAt - given});
        std::memcpy(buffer, bytes->data() + given, n);
        given += n;
        return static_cast<int64_t>(n);
    }
};

// Everything a reader gives until its end (0) or failure (-1), in small
// reads as a writer makes them; *last is what the last read returned.
std::vector<uint8_t> Drain(const raster::ByteReader &read, int64_t *last)
{
    std::vector<uint8_t> out;
    uint8_t block[777];
    while ((*last = read(block, sizeof block)) > 0)
        out.insert(out.end(), block, block + *last);
    return out;
}

TEST(Threads, CopyReadAheadIsDecodedBeforeTheWriterPulls)
{
    const Info info{1000, 2000, 300};
    const std::vector<uint8_t> g4 = Encode(info, Rows(info.width, info.length), 1);
    ASSERT_GT(g4.size(), 20000u);
    // Held whole: the decoding has every byte before the writer asks for
    // one, and gives its verdict without the writer reading at all.
    {
        CountingReader source{&g4};
        CopyCheck check(info, true);
        const raster::ByteReader writer =
            check.TeeAhead([&](void *b, std::size_t n) { return source.Read(b, n); }, std::size_t{1} << 20);
        EXPECT_EQ(source.given, g4.size());
        std::string reason;
        EXPECT_TRUE(check.Passed(&reason)) << reason;
        int64_t last = 1;
        EXPECT_EQ(Drain(writer, &last), g4);
        EXPECT_EQ(last, 0);
    }
    // The writer gets the same bytes and the same end whether the stream
    // is held whole, in part (the rest streamed), or not ahead at all; a
    // read that fails reaches it after the bytes before the failure, and
    // the copy fails.  The size the input states only sizes the buffer:
    // exact, short of the stream, or a lie far past it.
    struct Case {
        std::size_t ahead;
        std::size_t failAt;
        std::size_t expected = 0;
    };
    const std::size_t size = g4.size();
    for (const Case c : {Case{std::size_t{1} << 20, SIZE_MAX}, Case{5000, SIZE_MAX}, Case{0, SIZE_MAX},
                         Case{std::size_t{1} << 20, 9000}, Case{5000, 9000}, Case{12000, 9000},
                         Case{std::size_t{1} << 20, SIZE_MAX, size}, Case{std::size_t{1} << 20, SIZE_MAX, size - 1},
                         Case{std::size_t{1} << 20, SIZE_MAX, 100}, Case{std::size_t{1} << 20, SIZE_MAX, SIZE_MAX / 2},
                         Case{size, SIZE_MAX, size}, Case{5000, SIZE_MAX, size}, Case{std::size_t{1} << 20, 9000, size},
                         Case{12000, 9000, 12000}}) {
        SCOPED_TRACE("ahead " + std::to_string(c.ahead) + ", failing at " + std::to_string(c.failAt) +
                     ", stated size " + std::to_string(c.expected));
        CountingReader source{&g4, c.failAt};
        CopyCheck check(info, true);
        const raster::ByteReader writer =
            check.TeeAhead([&](void *b, std::size_t n) { return source.Read(b, n); }, c.ahead, c.expected);
        EXPECT_EQ(source.given, std::min({c.ahead, c.failAt, g4.size()}));
        int64_t last = 1;
        const std::vector<uint8_t> got = Drain(writer, &last);
        const bool fails = c.failAt < g4.size();
        EXPECT_EQ(got, std::vector<uint8_t>(g4.begin(), g4.begin() + (fails ? c.failAt : g4.size())));
        EXPECT_EQ(last, fails ? -1 : 0);
        std::string reason;
        EXPECT_EQ(check.Passed(&reason), !fails) << reason;
    }
    // Not verifying (--no-verify): nothing is read before the writer asks.
    CountingReader source{&g4};
    CopyCheck unchecked(info, false);
    const raster::ByteReader writer =
        unchecked.TeeAhead([&](void *b, std::size_t n) { return source.Read(b, n); }, std::size_t{1} << 20);
    EXPECT_EQ(source.given, 0u);
    int64_t last = 1;
    EXPECT_EQ(Drain(writer, &last), g4);
}

TEST(Threads, WorkerPoolsRunEveryItemOnce)
{
    constexpr std::size_t count = 5000;
    std::vector<std::atomic<int>> runs(count);
    std::atomic<std::size_t> finished{0};
    RunParallel(
        count, 8,
        [&](std::size_t i) {
            runs[i].fetch_add(1);
            return i % 7 != 0;
        },
        [&](std::size_t, bool) { finished.fetch_add(1); });
    EXPECT_EQ(finished.load(), count);
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(runs[i].load(), 1) << "item " << i;

    // The walk's shape: items handed out under the step's own lock.
    std::mutex lock;
    std::size_t next = 0, done = 0;
    RunWorkers(8, [&] {
        std::lock_guard<std::mutex> hold(lock);
        if (next == count)
            return false;
        ++next;
        ++done;
        return true;
    });
    EXPECT_EQ(done, count);
}

} // namespace
