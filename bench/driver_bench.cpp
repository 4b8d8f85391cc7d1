// The driver's own costs, each beside its physical limit measured in the
// same run on the same file:
//   - QelCalsPageRead of a 64 MiB page against a plain read() loop with the
//     same 8 KiB buffer the driver uses;
//   - QelCalsPageWrite against plain write() with the same chunk sizes;
//   - document open, page open with the header parsed, and close, with the
//     number of I/O calls they make.
// Throughput is reported as bytes per second; the ratio to the plain loop
// is the figure that matters (goal: at least 0.9).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "qelcals.h"

namespace {
// Measures the driver's reading, writing and opening of CALS files against plain system calls on
// the same amounts of data. WriteCals produces the files, LargeFile keeps one 64 MiB page for both
// read benchmarks, and the write benchmarks each rewrite a file of their own. The open benchmark
// puts counting functions into the document's I/O table, which pass each call on to the real ones.
// All files live in one scratch directory, which main removes at the end.
constexpr int64_t PageBytes = 64ll << 20;
// The plain loops use this to match the driver's file layout: the reader seeks past it and the
// writer puts out 16 records of 128 bytes, 16 * 128 = 2048.
constexpr int32_t HeaderBytes = 2048;

std::string Scratch()
{
    // mkdtemp replaces the XXXXXX in place and creates the directory, so pattern then holds the
    // real name. Being static, it is made once and shared by all callers.
    static const std::string dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "qelcals-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return pattern;
    }();
    return dir;
}

// Seeded with a constant, so equal sizes give equal bytes; each byte is the low 8 bits of one
// generator value.
std::vector<unsigned char> Noise(std::size_t size)
{
    std::vector<unsigned char> bytes(size);
    std::mt19937 random(42);
    for (auto &b : bytes)
        b = static_cast<unsigned char>(random());
    return bytes;
}

// Called before QelCalsDocOpen everywhere here, as the document gets its file name through this
// tag and not as an argument.
void SetName(QelCalsDoc *doc, const std::string &name)
{
    TagSetValues(TagListFind(QelCalsDocTags(doc), TagFileName), 0, TagAscii, 0, name.c_str());
}

// Writes a CALS file through the driver: header, then `data` in chunks.
bool WriteCals(const std::string &path, const std::vector<unsigned char> &data, std::size_t chunk)
{
    // Each write starts with no file at that path, as BM_PlainWrite does too, so both pay for
    // creating it.
    std::remove(path.c_str());
    QelCalsDoc *doc = nullptr;
    if (QelCalsNew(&doc) != 0)
        return false;
    SetName(doc, path);
    QelCalsPage *page = nullptr;
    // The page is opened only if the document opened. The last argument is 1 here for writing,
    // where the reading benchmarks pass 0.
    bool ok = QelCalsDocOpen(doc) == 0 && QelCalsPageOpen(doc, &page, 0, 1) == 0;
    if (ok) {
        // The size tags are set before the first data goes out.
        TagList tags = QelCalsPageTags(page);
        TagSetLong(TagListFind(tags, TagImageWidth), 13600);
        TagSetLong(TagListFind(tags, TagImageLength), 17600);
        for (std::size_t at = 0; ok && at < data.size(); at += chunk) {
            // The last chunk may be shorter: 600 KiB in 64 KiB chunks makes nine full writes and
            // one of 24 KiB.
            const auto n = static_cast<int32_t>(std::min(chunk, data.size() - at));
            ok = QelCalsPageWrite(page, data.data() + at, n) == n;
        }
    }
    QelCalsFree(doc);
    return ok;
}

// Written on the first call, in 64 chunks of 1 MiB, and reused afterwards; main makes that first
// call so the cost stays out of the timings.
const std::string &LargeFile()
{
    static const std::string path = [] {
        const std::string p = Scratch() + "/large.cal";
        if (!WriteCals(p, Noise(PageBytes), 1 << 20))
            std::abort();
        return p;
    }();
    return path;
}

// Each iteration covers the whole life of a document: creating, opening, reading to the end and
// freeing it. The throughput therefore includes the opening cost.
void BM_PageRead(benchmark::State &state)
{
    const auto count = static_cast<uint32_t>(state.range(0));
    std::vector<unsigned char> buffer(count);
    for (auto _ : state) {
        QelCalsDoc *doc = nullptr;
        QelCalsNew(&doc);
        SetName(doc, LargeFile());
        QelCalsPage *page = nullptr;
        if (QelCalsDocOpen(doc) != 0 || QelCalsPageOpen(doc, &page, 0, 0) != 0) {
            state.SkipWithError("open failed");
            QelCalsFree(doc);
            break;
        }
        int64_t total = 0;
        for (;;) {
            const int32_t n = QelCalsPageRead(page, buffer.data(), count);
            if (n <= 0)
                break;
            total += n;
            // A short count is taken as the end of the page. The benchmark's counts all divide 64
            // MiB, so a full page ends with a read that returns 0 instead; the total check below
            // catches a page that stopped early.
            if (static_cast<uint32_t>(n) < count)
                break;
        }
        QelCalsFree(doc);
        if (total != PageBytes)
            state.SkipWithError("short page");
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * PageBytes);
}

// The limit: the same bytes through read() into an 8 KiB buffer, copied
// out in the same counts as the driver's caller asks.
void BM_PlainRead(benchmark::State &state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> buffer(count);
    unsigned char block[8192];
    for (auto _ : state) {
        const int fd = open(LargeFile().c_str(), O_RDONLY | O_CLOEXEC);
        lseek(fd, HeaderBytes, SEEK_SET);
        int64_t total = 0;
        // Carries over from one block to the next, so a buffer larger than a block fills
        // gradually: 16 KiB takes two blocks, while a 1 KiB buffer is filled eight times from one.
        std::size_t filled = 0;
        for (;;) {
            const ssize_t n = read(fd, block, sizeof block);
            if (n <= 0)
                break;
            std::size_t at = 0;
            while (at < static_cast<std::size_t>(n)) {
                const std::size_t take = std::min(count - filled, static_cast<std::size_t>(n) - at);
                std::memcpy(buffer.data() + filled, block + at, take);
                filled += take;
                at += take;
                if (filled == count)
                    filled = 0;
            }
            total += n;
        }
        close(fd);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * PageBytes);
}

void BM_PageWrite(benchmark::State &state)
{
    const auto chunk = static_cast<std::size_t>(state.range(0));
    // Static, so the 16 MiB are generated once and not again for each chunk size or repeated call.
    static const std::vector<unsigned char> data = Noise(16 << 20);
    const std::string path = Scratch() + "/write.cal";
    for (auto _ : state) {
        if (!WriteCals(path, data, chunk))
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

void BM_PlainWrite(benchmark::State &state)
{
    const auto chunk = static_cast<std::size_t>(state.range(0));
    static const std::vector<unsigned char> data = Noise(16 << 20);
    const std::string path = Scratch() + "/plain.bin";
    for (auto _ : state) {
        std::remove(path.c_str());
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        unsigned char header[HeaderBytes];
        std::memset(header, ' ', sizeof header);
        // Sixteen separate writes of 128 bytes stand in for the header. Passing the results to
        // DoNotOptimize also uses the return values.
        for (int r = 0; r < 16; ++r)
            benchmark::DoNotOptimize(write(fd, header + r * 128, 128));
        for (std::size_t at = 0; at < data.size(); at += chunk)
            benchmark::DoNotOptimize(write(fd, data.data() + at, std::min(chunk, data.size() - at)));
        close(fd);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

// I/O calls made through a document's table, counted by wrapping the
// default functions.
QelIOFns realFns;
// Shared by the counting functions below, which raise it before forwarding, so a call that fails
// is counted as well.
int64_t ioCalls = 0;
int32_t CountOpen(const char *n, int32_t z, int32_t c, const char *b, int32_t m)
{
    ++ioCalls;
    return realFns.open(n, z, c, b, m);
}
int32_t CountClose(int32_t h)
{
    ++ioCalls;
    return realFns.close(h);
}
int32_t CountRead(int32_t h, void *d, int32_t n)
{
    ++ioCalls;
    return realFns.read(h, d, n);
}
int32_t CountSeek(int32_t h, int32_t o, int32_t w)
{
    ++ioCalls;
    return realFns.seek(h, o, w);
}

void BM_OpenPageClose(benchmark::State &state)
{
    const std::string path = Scratch() + "/typical.cal";
    // Static because the library may call this function several times while it settles on an
    // iteration count; the file is written only the first time.
    static const bool written = WriteCals(path, Noise(600 << 10), 64 << 10);
    if (!written) {
        state.SkipWithError("write failed");
        return;
    }
    // Reset on every call, or counts from earlier trial runs would be divided by this run's
    // iterations alone.
    ioCalls = 0;
    for (auto _ : state) {
        QelCalsDoc *doc = nullptr;
        QelCalsNew(&doc);
        QelCalsGetIOFns(doc, &realFns);
        // Copying the whole table keeps the real functions for the entries not replaced below. It
        // has to be installed before QelCalsDocOpen for the opening calls to be counted.
        QelIOFns counting = realFns;
        counting.open = CountOpen;
        counting.close = CountClose;
        counting.read = CountRead;
        counting.seek = CountSeek;
        QelCalsSetIOFns(doc, &counting);
        SetName(doc, path);
        QelCalsPage *page = nullptr;
        if (QelCalsDocOpen(doc) != 0 || QelCalsPageOpen(doc, &page, 0, 0) != 0)
            state.SkipWithError("open failed");
        QelCalsPageClose(page);
        QelCalsDocClose(doc);
        QelCalsFree(doc);
    }
    // kAvgIterations divides the total by the iterations, so the figure is calls per open and
    // close cycle.
    state.counters["io_calls"] = benchmark::Counter(static_cast<double>(ioCalls), benchmark::Counter::kAvgIterations);
}
} // namespace

// Runs with 1, 4, 16, 64 and 256 KiB and 1 MiB; the four throughput benchmarks share these sizes
// so that their rows pair up.
BENCHMARK(BM_PageRead)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageWrite)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWrite)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenPageClose)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    LargeFile(); // made before timing starts
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(Scratch());
    return 0;
}
