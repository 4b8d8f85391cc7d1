// Group 4 coding of an E-size page (13600 x 17600 pels, 400 dpi): libtiff's
// coder against ours on one thread and on every core, on the drawing that
// makedrawing makes and on a scan-like copy of it with 3 pels in 1000
// specked black.  The page is in memory; the coded bytes go to a vector, so
// the figures are the coders' own.
//
//     g4encode_bench [--benchmark_repetitions=5 ...]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "codecs/g4encoder.h"
#include "raster/raster.h"
#include "rasterfiles.h"

namespace {

constexpr uint32_t kWidth = 13600, kLength = 17600;

struct Page {
    std::vector<uint8_t> bits; // RowBytes(kWidth) per row
};

// The drawing, through makedrawing into a temporary PBM; options such as
// "--specks 3 " go before the size.
Page Drawing(const std::string &options = "")
{
    const std::string path =
        (std::filesystem::temp_directory_path() / ("g4bench-" + std::to_string(::getpid()) + ".pbm")).string();
    const std::string command =
        std::string(MAKEDRAWING) + " " + options + std::to_string(kWidth) + " " + std::to_string(kLength) + " " + path;
    if (std::system(command.c_str()) != 0)
        std::abort();
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    const std::size_t bytes = raster::RowBytes(kWidth) * kLength;
    if (file.size() < bytes)
        std::abort();
    return Page{std::vector<uint8_t>(file.end() - static_cast<std::ptrdiff_t>(bytes), file.end())};
}

const Page &Sparse()
{
    static const Page page = Drawing();
    return page;
}

// The scan-like sheet of the converter comparison: the drawing with 3 pels
// in 1000 specked black, by makedrawing so both benchmarks code the same.
const Page &ScanLike()
{
    static const Page page = Drawing("--specks 3 ");
    return page;
}

using Opener = std::unique_ptr<raster::RowSink> (*)(std::vector<uint8_t> *out, unsigned threads);

std::unique_ptr<raster::RowSink> OpenLibtiff(std::vector<uint8_t> *out, unsigned)
{
    std::string error;
    return raster::OpenTiffG4Encoder(
        raster::Info{kWidth, kLength, 400},
        [out](const void *d, std::size_t n) {
            out->insert(out->end(), static_cast<const uint8_t *>(d), static_cast<const uint8_t *>(d) + n);
            return true;
        },
        &error);
}

std::unique_ptr<raster::RowSink> OpenOurs(std::vector<uint8_t> *out, unsigned threads)
{
    std::string error;
    return raster::OpenG4BandEncoder(
        raster::Info{kWidth, kLength, 400},
        [out](const void *d, std::size_t n) {
            out->insert(out->end(), static_cast<const uint8_t *>(d), static_cast<const uint8_t *>(d) + n);
            return true;
        },
        {threads, 0}, &error);
}

void Encode(benchmark::State &state, const Page &page, Opener open, unsigned threads)
{
    const std::size_t rowBytes = raster::RowBytes(kWidth);
    std::vector<uint8_t> out;
    for (auto _ : state) {
        out.clear();
        auto sink = open(&out, threads);
        for (uint32_t y = 0; y < kLength; ++y)
            if (!sink->WriteRow(page.bits.data() + y * rowBytes))
                state.SkipWithError("coding failed");
        if (!sink->Finish())
            state.SkipWithError("coding failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["coded_bytes"] = static_cast<double>(out.size());
    state.counters["threads"] = threads;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.bits.size()));
}

const unsigned kCores = std::max(1u, std::thread::hardware_concurrency());

void Register()
{
    struct Sheet {
        const char *name;
        const Page &(*page)();
    };
    for (const Sheet sheet : {Sheet{"sparse", Sparse}, Sheet{"scanlike", ScanLike}}) {
        const auto page = sheet.page;
        benchmark::RegisterBenchmark((std::string("G4Encode/libtiff/") + sheet.name).c_str(),
                                     [page](benchmark::State &s) { Encode(s, page(), OpenLibtiff, 1); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        for (const unsigned threads : {1u, kCores})
            benchmark::RegisterBenchmark(
                (std::string("G4Encode/ours/") + sheet.name + "/threads:" + std::to_string(threads)).c_str(),
                [page, threads](benchmark::State &s) { Encode(s, page(), OpenOurs, threads); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
}

} // namespace

int main(int argc, char **argv)
{
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
