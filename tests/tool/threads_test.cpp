// The tool's own threads, run under ThreadSanitizer by the tsan preset:
// the Group 4 band coder's pool, the PNG writer's deflate thread and the
// worker pool, each given enough work to overlap, each result checked so
// that a race which corrupts data fails here even without the sanitizer.
#include "engine/workerpool.h"
#include "codecs/g4encoder.h"
#include "codecs/pngwriter.h"
#include "raster/raster.h"
#include "rasterfiles.h"

#include <gtest/gtest.h>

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
