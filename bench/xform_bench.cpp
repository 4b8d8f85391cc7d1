// The cals tool's row transforms on an E-size drawing (13600 x 17600 pels,
// 400 dpi), drawn by makedrawing:
//   - turning it upright for each kind of orientation: as stored (the cost
//     of the rows alone), mirrored, 180 degrees, and turned 90 degrees
//     either way (the banded transpose);
//   - a grey preview of 1024 pixels, upright and turned.
// Rows come from memory, so the figures are the transforms' own.  Peak
// memory is measured apart, each transform in a child process reading the
// drawing from its file row by row, and reported in the context beside
// the child that only reads the rows.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transforms/preview.h"
#include "raster/raster.h"
#include "transforms/upright.h"

namespace {

constexpr uint32_t Width = 13600, Length = 17600;

const std::string &DrawingPath()
{
    static const std::string path = [] {
        std::string dir = (std::filesystem::temp_directory_path() / "qelcals-xform-XXXXXX").string();
        if (mkdtemp(dir.data()) == nullptr)
            std::abort();
        const std::string pbm = dir + "/esize.pbm";
        const std::string command =
            std::string(MAKEDRAWING) + " " + std::to_string(Width) + " " + std::to_string(Length) + " " + pbm;
        if (std::system(command.c_str()) != 0)
            std::abort();
        return pbm;
    }();
    return path;
}

// Rows of makedrawing's P4 file, read as they are asked for.
class FileRows final : public raster::RowSource {
public:
    explicit FileRows(const std::string &path) : file_(std::fopen(path.c_str(), "rb"))
    {
        unsigned w = 0, l = 0;
        if (file_ == nullptr || std::fscanf(file_, "P4 %u %u", &w, &l) != 2 || std::fgetc(file_) == EOF)
            std::abort();
        info_ = {w, l, 400};
    }
    ~FileRows() override { std::fclose(file_); }
    const raster::Info &info() const override { return info_; }
    bool ReadRow(uint8_t *row) override
    {
        if (std::fread(row, raster::RowBytes(info_.width), 1, file_) != 1)
            return false;
        ++rows_;
        return true;
    }
    uint32_t rowsRead() const override { return rows_; }
    const std::string &error() const override { return error_; }

private:
    std::FILE *file_;
    raster::Info info_;
    uint32_t rows_ = 0;
    std::string error_;
};

// The drawing held in memory, served row by row.
class MemoryRows final : public raster::RowSource {
public:
    explicit MemoryRows(const std::vector<uint8_t> &bits) : bits_(bits) {}
    const raster::Info &info() const override { return info_; }
    bool ReadRow(uint8_t *row) override
    {
        const std::size_t stride = raster::RowBytes(Width);
        std::memcpy(row, bits_.data() + std::size_t{rows_++} * stride, stride);
        return true;
    }
    uint32_t rowsRead() const override { return rows_; }
    const std::string &error() const override { return error_; }

private:
    const std::vector<uint8_t> &bits_;
    raster::Info info_{Width, Length, 400};
    uint32_t rows_ = 0;
    std::string error_;
};

const std::vector<uint8_t> &Drawing()
{
    static const std::vector<uint8_t> bits = [] {
        FileRows rows(DrawingPath());
        std::vector<uint8_t> all(raster::RowBytes(Width) * Length);
        for (uint32_t y = 0; y < Length; ++y)
            if (!rows.ReadRow(all.data() + y * raster::RowBytes(Width)))
                std::abort();
        return all;
    }();
    return bits;
}

// Reads every row of a bilevel or grey source into one row buffer.
template <class Source> void Drain(Source &source, std::size_t rowBytes)
{
    std::vector<uint8_t> row(rowBytes);
    for (uint32_t y = 0; y < source.info().length; ++y) {
        if (!source.ReadRow(row.data()))
            std::abort();
        benchmark::DoNotOptimize(row.data());
    }
}

void TurnUpright(std::unique_ptr<raster::RowSource> rows, Orientation orientation)
{
    std::string error;
    auto upright = raster::OpenUpright(std::move(rows), orientation, 0, &error);
    if (!upright)
        std::abort();
    Drain(*upright, raster::RowBytes(upright->info().width));
}

void MakePreview(std::unique_ptr<raster::RowSource> rows, Orientation orientation, uint32_t pixels)
{
    std::string error;
    auto preview = raster::OpenPreview(std::move(rows), orientation, pixels, 0, &error);
    if (!preview)
        std::abort();
    Drain(*preview, preview->info().width);
}

// An orientation by the TIFF number a benchmark's argument gives.
Orientation Numbered(int64_t number)
{
    const std::optional<Orientation> orientation = OrientationFromTiff(number);
    if (!orientation)
        std::abort();
    return *orientation;
}

void BM_Upright(benchmark::State &state)
{
    const Orientation orientation = Numbered(state.range(0));
    const auto &bits = Drawing();
    for (auto _ : state)
        TurnUpright(std::make_unique<MemoryRows>(bits), orientation);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bits.size()));
    state.SetLabel(orientation == Orientation::TopLeft       ? "rows only"
                   : orientation == Orientation::TopRight    ? "mirrored"
                   : orientation == Orientation::BottomRight ? "180 degrees"
                                                             : "turned");
}
BENCHMARK(BM_Upright)->Arg(1)->Arg(2)->Arg(3)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_Preview(benchmark::State &state)
{
    const Orientation orientation = Numbered(state.range(0));
    const auto &bits = Drawing();
    for (auto _ : state)
        MakePreview(std::make_unique<MemoryRows>(bits), orientation, 1024);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bits.size()));
}
BENCHMARK(BM_Preview)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

// The peak resident memory of work done in a child process, in MiB.
double PeakMiB(const std::function<void()> &work)
{
    const pid_t pid = fork();
    if (pid < 0)
        std::abort();
    if (pid == 0) {
        work();
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    return usage.ru_maxrss / 1024.0;
}

void ReportPeakMemory()
{
    const std::string &path = DrawingPath();
    auto figure = [](double mib) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f MiB", mib);
        return std::string(text);
    };
    const double base = PeakMiB([&] { TurnUpright(std::make_unique<FileRows>(path), Orientation::TopLeft); });
    benchmark::AddCustomContext("peak rows only", figure(base));
    for (int orientation : {2, 3, 6, 8})
        benchmark::AddCustomContext("peak upright " + std::to_string(orientation), figure(PeakMiB([&] {
                                        TurnUpright(std::make_unique<FileRows>(path), Numbered(orientation));
                                    })));
    for (int orientation : {1, 6})
        benchmark::AddCustomContext(
            "peak preview 1024, orientation " + std::to_string(orientation),
            figure(PeakMiB([&] { MakePreview(std::make_unique<FileRows>(path), Numbered(orientation), 1024); })));
    benchmark::AddCustomContext("bitmap", figure(raster::RowBytes(Width) * double(Length) / (1 << 20)));
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ReportPeakMemory(); // before this process holds the drawing
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(std::filesystem::path(DrawingPath()).parent_path());
    return 0;
}
