// Group 4 decoding of an E-size page (13600 x 17600 pels, 400 dpi):
// libtiff's decoder against ours, rows painted and decode-only, on one
// thread, on the drawing that makedrawing makes and on the scan-like copy
// of it with 3 pels in 1000 specked black.  The coded page is in memory
// (coded once by our coder, which writes libtiff's bytes), so the figures
// are the decoders' own.
//
//     g4decode_bench [--benchmark_repetitions=5 ...]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "codecs/g4decoder.h"
#include "codecs/g4encoder.h"
#include "codecs/g4scan.h"
#include "raster/raster.h"

namespace {

// Compares two Group 4 decoders, and a scan that paints no rows, on the same coded pages held in
// memory. CodedDrawing has the drawing program make a page and codes it; Sparse and ScanLike each
// keep one result for the whole run. ReadFrom serves those bytes to a fresh decoder in every
// iteration. Register ties both sheets to the three ways of decoding, and it must run before the
// benchmarks are started.
constexpr uint32_t kWidth = 13600, kLength = 17600;
const raster::Info kInfo{kWidth, kLength, 400};

// The drawing, through makedrawing into a temporary PBM, coded; options
// such as "--specks 3 " go before the size.
std::vector<uint8_t> CodedDrawing(const std::string &options = "")
{
    // The process id keeps simultaneous runs from overwriting each other's drawing.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("g4dbench-" + std::to_string(::getpid()) + ".pbm")).string();
    // Options must end in a space, since the width follows directly: "--specks 3 " gives "--specks
    // 3 13600 17600" and then the path.
    const std::string command =
        std::string(MAKEDRAWING) + " " + options + std::to_string(kWidth) + " " + std::to_string(kLength) + " " + path;
    if (std::system(command.c_str()) != 0)
        std::abort();
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    const std::size_t rowBytes = raster::RowBytes(kWidth), bytes = rowBytes * kLength;
    if (file.size() < bytes)
        std::abort();
    // Taking the rows from the end of the file skips the PBM header without parsing it. Here that
    // is the 15 bytes of "P4", the size line and their newlines, ahead of 1700 * 17600 =
    // 29,920,000 bytes of pels.
    const uint8_t *rows = file.data() + (file.size() - bytes);
    std::vector<uint8_t> coded;
    std::string error;
    auto sink = raster::OpenG4Encoder(
        kInfo,
        [&](const void *d, std::size_t n) {
            coded.insert(coded.end(), static_cast<const uint8_t *>(d), static_cast<const uint8_t *>(d) + n);
            return true;
        },
        &error);
    // A null sink skips the loop and reaches the abort below, so one check covers both a failed
    // opening and a failed Finish.
    for (uint32_t y = 0; sink && y < kLength; ++y)
        if (!sink->WriteRow(rows + y * rowBytes))
            std::abort();
    if (!sink || !sink->Finish())
        std::abort();
    return coded;
}

// Coded at the first call. That call happens while the arguments for Decode or Scan are evaluated,
// before the timed loop begins.
const std::vector<uint8_t> &Sparse()
{
    static const std::vector<uint8_t> coded = CodedDrawing();
    return coded;
}

const std::vector<uint8_t> &ScanLike()
{
    static const std::vector<uint8_t> coded = CodedDrawing("--specks 3 ");
    return coded;
}

// The reader holds a reference to bytes, so the vector must outlive it; the static pages do.
raster::ByteReader ReadFrom(const std::vector<uint8_t> &bytes)
{
    // Shared ownership lets copies of the reader advance one common position and keeps it alive
    // after this function returns.
    auto pos = std::make_shared<std::size_t>(0);
    return [&bytes, pos](void *buffer, std::size_t count) -> int64_t {
        // Gives what is left when less remains than was asked, then 0: ten bytes read by eights
        // come as 8, 2 and 0.
        const std::size_t n = std::min(count, bytes.size() - *pos);
        if (n > 0)
            std::memcpy(buffer, bytes.data() + *pos, n);
        *pos += n;
        return static_cast<int64_t>(n);
    };
}

using Opener = std::unique_ptr<raster::RowSource> (*)(const raster::Info &, raster::ByteReader, std::string *);

void Decode(benchmark::State &state, const std::vector<uint8_t> &coded, Opener open)
{
    std::vector<uint8_t> row(raster::RowBytes(kWidth));
    for (auto _ : state) {
        std::string error;
        // A new decoder and a new reader each time, since both are used up by one pass over the
        // page; opening them is part of the measured time.
        auto source = open(kInfo, ReadFrom(coded), &error);
        for (uint32_t y = 0; source && y < kLength; ++y)
            if (!source->ReadRow(row.data()))
                state.SkipWithError("decoding failed");
        if (!source)
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(row.data());
    }
    state.counters["coded_bytes"] = static_cast<double>(coded.size());
    // Counts the unpacked page and not the coded bytes, so the rates of the sparse and the
    // scan-like sheet are on one scale.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raster::RowBytes(kWidth) * kLength));
}

// No row buffer here: ScanG4 takes the whole page in one call, and its result goes into scan.
void Scan(benchmark::State &state, const std::vector<uint8_t> &coded)
{
    for (auto _ : state) {
        raster::G4Scan scan;
        if (!raster::ScanG4(kInfo, ReadFrom(coded), &scan))
            state.SkipWithError(scan.error.c_str());
        benchmark::DoNotOptimize(scan.rows);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raster::RowBytes(kWidth) * kLength));
}

void Register()
{
    struct Sheet {
        const char *name;
        // A function pointer, so registering a sheet does not build it; a sheet left out by the
        // benchmark filter is never drawn or coded.
        const std::vector<uint8_t> &(*coded)();
    };
    for (const Sheet sheet : {Sheet{"sparse", Sparse}, Sheet{"scanlike", ScanLike}}) {
        // Copied so the lambdas can capture it by value; they run long after the loop variable is
        // gone.
        const auto coded = sheet.coded;
        benchmark::RegisterBenchmark((std::string("G4Decode/libtiff/") + sheet.name).c_str(),
                                     [coded](benchmark::State &s) { Decode(s, coded(), raster::OpenTiffG4Decoder); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("G4Decode/ours/") + sheet.name).c_str(),
                                     [coded](benchmark::State &s) { Decode(s, coded(), raster::OpenG4Decoder); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("G4Decode/ours-scan/") + sheet.name).c_str(),
                                     [coded](benchmark::State &s) { Scan(s, coded()); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

} // namespace

int main(int argc, char **argv)
{
    Register();
    benchmark::Initialize(&argc, argv);
    // A mistyped option ends the program with status 1 before any page is made.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
