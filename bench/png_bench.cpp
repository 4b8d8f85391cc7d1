// CALS to PNG inside one process: Group 4 decoding alone, then decoding
// into libpng with zlib at level 3 (the tool's former writer), and into the
// tool's PNG writer (ISA-L level 1 on its own thread) with the filters None,
// Up and Adaptive (the writer's default).  Prints each one's median time
// and file size, and checks that every file holds the decoded pels.
//
//     png_bench [--runs N] WORKDIR FILE.cal...
//     png_bench noise IN.pbm OUT.pbm PER_THOUSAND
//
// noise turns a drawing into a scan-like sheet: each pel also turns black
// with the given chance per thousand, from a fixed seed.
#include "codecs/pngwriter.h"
#include "raster/raster.h"
#include "rasterfiles.h"

#include <png.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Appends to out without clearing it first. False means only that the file could not be opened, so
// both callers go on to test the content or the size they got.
bool ReadAll(const std::string &path, std::vector<uint8_t> *out)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t buffer[1 << 16];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out->insert(out->end(), buffer, buffer + got);
    std::fclose(f);
    return true;
}

int AddNoise(const char *in, const char *out, double perThousand)
{
    std::vector<uint8_t> bytes;
    int width = 0, length = 0, used = 0;
    // The %n conversion is not counted in what sscanf returns, so 2 means both sizes were read.
    // The pattern leaves no room for a # comment line, and a header that has one is refused.
    if (!ReadAll(in, &bytes) ||
        std::sscanf(reinterpret_cast<const char *>(bytes.data()), "P4 %d %d%n", &width, &length, &used) != 2) {
        std::fprintf(stderr, "noise: %s is not a P4 file\n", in);
        return 1;
    }
    // used ends just past the length's last digit, and the 1 steps over the single whitespace byte
    // that closes a P4 header. Rows are padded to whole bytes: 13 pels take (13 + 7) / 8 = 2.
    const std::size_t start = static_cast<std::size_t>(used) + 1, stride = (static_cast<std::size_t>(width) + 7) / 8;
    if (bytes.size() < start + stride * static_cast<std::size_t>(length)) {
        std::fprintf(stderr, "noise: %s is short\n", in);
        return 1;
    }
    // The C++ standard fixes this generator's sequence for a given seed, so the same drawing and
    // chance give the same sheet with any standard library.
    std::mt19937_64 random(4711);
    // Scales the chance to the generator's full 64-bit range, so one integer compare decides each
    // pel: 500 per thousand gives 2^63, and half of all draws fall below it.
    const auto threshold = static_cast<uint64_t>(perThousand / 1000.0 * 18446744073709551615.0);
    // Exactly one number is drawn per pel, whatever its colour, which keeps the pattern
    // independent of the drawing. Bits are only set, never cleared, as 1 is black in P4. The
    // leftmost pel is the highest bit: x = 10 is byte 1, mask 0x20.
    for (int y = 0; y < length; ++y)
        for (int x = 0; x < width; ++x)
            if (random() < threshold)
                bytes[start + static_cast<std::size_t>(y) * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    FILE *f = std::fopen(out, "wb");
    const bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes before the test of ok so that the file is closed after a short write too. Its
    // result counts because buffered bytes may reach the disk only here.
    if (!f || std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "noise: cannot write %s\n", out);
        return 1;
    }
    return 0;
}

// ---- the former writer: libpng, zlib level 3, no filter ---------------

struct OldPng {
    png_structp png = nullptr;
    png_infop info = nullptr;
    FILE *file = nullptr;
};

bool OldOpen(OldPng &s, const raster::Info &info)
{
    // libpng reports an error by jumping to the last setjmp point. OldOpen, OldRow and OldEnd each
    // set their own, since jumping into a function that has already returned is undefined.
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_init_io(s.png, s.file);
    png_set_IHDR(s.png, s.info, info.width, info.length, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // PNG stores pels per metre as an integer, and an inch is 0.0254 m. Adding 0.5 rounds to
    // nearest: 300 dpi is 11811.02, stored as 11811.
    const auto ppm = static_cast<png_uint_32>(info.dpi / 0.0254 + 0.5);
    png_set_pHYs(s.png, s.info, ppm, ppm, PNG_RESOLUTION_METER);
    png_set_filter(s.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(s.png, 3);
    png_write_info(s.png, s.info);
    return true;
}

bool OldRow(OldPng &s, uint8_t *line)
{
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_write_row(s.png, line);
    return true;
}

bool OldEnd(OldPng &s)
{
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_write_end(s.png, nullptr);
    return true;
}

class OldWriter final : public raster::RowSink {
public:
    // A constructor cannot return a failure, so it is kept in ok_, and the first WriteRow or
    // Finish then returns false.
    OldWriter(const std::string &path, const raster::Info &info)
        : width_(info.width), line_(raster::RowBytes(info.width))
    {
        s_.file = std::fopen(path.c_str(), "wb");
        s_.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        s_.info = png_create_info_struct(s_.png);
        ok_ = s_.file && OldOpen(s_, info);
    }
    ~OldWriter() override
    {
        png_destroy_write_struct(&s_.png, &s_.info);
        if (s_.file)
            std::fclose(s_.file);
    }
    // Rows arrive with 1 for black, while 0 is black in a 1-bit grey PNG, so every bit is flipped.
    // The flipped copy goes to line_ because the caller's row is const.
    bool WriteRow(const uint8_t *row) override
    {
        // The byte loop the former writer had.
        for (std::size_t i = 0; i < line_.size(); ++i)
            line_[i] = static_cast<uint8_t>(~row[i]);
        return ok_ && OldRow(s_, line_.data());
    }
    bool Finish() override
    {
        ok_ = ok_ && OldEnd(s_) && std::fclose(s_.file) == 0;
        // Keeps the destructor from closing the file a second time.
        s_.file = nullptr;
        return ok_;
    }
    const std::string &error() const override { return error_; }

private:
    OldPng s_;
    uint32_t width_;
    std::vector<uint8_t> line_;
    bool ok_ = false;
    std::string error_ = "libpng failed";
};

// ---- the runs --------------------------------------------------------------

struct Page {
    raster::Info info;
    // The Group 4 data after the header, held in memory so that reading the CALS file is not part
    // of any timing.
    std::vector<uint8_t> g4;
};

bool LoadCals(const std::string &path, Page *page)
{
    std::vector<uint8_t> bytes;
    if (!ReadAll(path, &bytes) || bytes.size() < 2048)
        return false;
    // The copy gives sscanf a terminated string and keeps the search inside the 2048-byte header.
    const std::string header(reinterpret_cast<const char *>(bytes.data()), 2048);
    const std::size_t pels = header.find("rpelcnt:"), density = header.find("rdensty:");
    unsigned width = 0, length = 0, dpi = 0;
    // 8 is the length of "rpelcnt:", and of "rdensty:" below. %u reads decimal even with leading
    // zeros, so "013600,017600" gives 13600 and 17600.
    if (pels == std::string::npos || std::sscanf(header.c_str() + pels + 8, " %u , %u", &width, &length) != 2)
        return false;
    // The density is optional: without it dpi stays 0, and the page still loads.
    if (density != std::string::npos)
        std::sscanf(header.c_str() + density + 8, " %u", &dpi);
    page->info = {width, length, static_cast<double>(dpi)};
    page->g4.assign(bytes.begin() + 2048, bytes.end());
    return true;
}

// Takes the running hash as an argument, so hashing row after row gives the same value as hashing
// all the rows in one piece.
uint64_t Fnv(uint64_t hash, const uint8_t *p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        hash = (hash ^ p[i]) * 1099511628211ull;
    return hash;
}

// Decodes the page into sink (none: decoding alone); the decoded rows' hash.
bool DecodeInto(const Page &page, raster::RowSink *sink, uint64_t *hash)
{
    std::size_t at = 0;
    // Hands out at most what is left, and 0 bytes once the data is used up. The position lives
    // outside the lambda, so each call goes on where the last one stopped.
    raster::ByteReader read = [&](void *buffer, std::size_t count) -> int64_t {
        const std::size_t n = std::min(count, page.g4.size() - at);
        std::memcpy(buffer, page.g4.data() + at, n);
        at += n;
        return static_cast<int64_t>(n);
    };
    std::string error;
    auto decoder = raster::OpenG4Decoder(page.info, read, &error);
    if (!decoder)
        return false;
    std::vector<uint8_t> row(raster::RowBytes(page.info.width));
    // PngHash must start from this same number, or equal pels would give different hashes.
    uint64_t h = 1469598103934665603ull;
    for (uint32_t y = 0; y < page.info.length; ++y) {
        if (!decoder->ReadRow(row.data()) || (sink && !sink->WriteRow(row.data())))
            return false;
        // The timed runs pass no hash pointer, so hashing stays out of their figures.
        if (hash)
            h = Fnv(h, row.data(), row.size());
    }
    if (hash)
        *hash = h;
    return !sink || sink->Finish();
}

// Hashes the pels of a written file the way DecodeInto hashes the decoded rows. A file that cannot
// be opened or read gives 0, which main compares like any other hash.
uint64_t PngHash(const std::string &path)
{
    std::string error;
    auto reader = raster::OpenPngReader(path, -1, &error);
    if (!reader)
        return 0;
    std::vector<uint8_t> row(raster::RowBytes(reader->info().width));
    uint64_t h = 1469598103934665603ull;
    for (uint32_t y = 0; y < reader->info().length; ++y) {
        if (!reader->ReadRow(row.data()))
            return 0;
        h = Fnv(h, row.data(), row.size());
    }
    return h;
}

// Takes a copy, as sorting would disturb the caller's order. v must not be empty. Nine runs give
// the fifth value; an even count gives the upper of the middle two, so four runs give the third.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::strcmp(argv[1], "noise") == 0)
        return AddNoise(argv[2], argv[3], std::atof(argv[4]));
    int first = 1, runs = 9;
    if (argc > 2 && std::strcmp(argv[1], "--runs") == 0) {
        // atoi turns text that is no number into 0. At least one run is forced so that Median has
        // a value to pick.
        runs = std::max(1, std::atoi(argv[2]));
        first = 3;
    }
    if (argc - first < 2) {
        std::fprintf(stderr, "usage: png_bench [--runs N] WORKDIR FILE.cal...\n"
                             "       png_bench noise IN.pbm OUT.pbm PER_THOUSAND\n");
        return 2;
    }
    const std::string work = argv[first];
    std::printf("| page | path | median | PNG size | pels |\n|---|---|---|---|---|\n");
    for (int a = first + 1; a < argc; ++a) {
        Page page;
        if (!LoadCals(argv[a], &page)) {
            std::fprintf(stderr, "png_bench: %s is not a CALS file this reads\n", argv[a]);
            return 1;
        }
        uint64_t decoded = 0;
        // The reference hash for this page, taken once and outside the timing.
        DecodeInto(page, nullptr, &decoded);
        struct Path {
            const char *name;
            std::function<std::unique_ptr<raster::RowSink>(const std::string &, int)> open;
        };
        // Builds an opener for one filter. The filter is captured by value because the returned
        // lambda outlives this call; the page is captured by reference and outlives both.
        auto isal = [&page](raster::PngFilter filter) {
            return [&page, filter](const std::string &, int fd) {
                raster::PngWriteOptions options;
                options.filter = filter;
                std::string error;
                return raster::OpenPngWriterFd(fd, page.info, options, &error);
            };
        };
        // A null opener marks the path that has no sink and writes no file.
        const Path paths[] = {
            {"decoding alone", nullptr},
            {"libpng, zlib level 3, None",
             [&page](const std::string &path, int) {
                 return std::unique_ptr<raster::RowSink>(new OldWriter(path, page.info));
             }},
            {"ISA-L level 1, None, 2 threads", isal(raster::PngFilter::None)},
            {"ISA-L level 1, Up, 2 threads", isal(raster::PngFilter::Up)},
            {"ISA-L level 1, Adaptive, 2 threads", isal(raster::PngFilter::Adaptive)},
        };
        // Runs alternate between the paths, so that a change in the
        // machine's load touches all of them alike.
        const std::size_t count = sizeof paths / sizeof paths[0];
        std::vector<std::vector<double>> ms(count);
        // A path that fails once is skipped in the remaining runs and printed as failed.
        std::vector<char> ok(count, 1);
        auto output = [&work](std::size_t i) { return work + "/bench" + std::to_string(i) + ".png"; };
        for (int r = 0; r < runs; ++r)
            for (std::size_t i = 0; i < count; ++i) {
                const Path &p = paths[i];
                if (!ok[i])
                    continue;
                const std::string out = output(i);
                ::unlink(out.c_str());
                // The clock starts after the unlink, so removing the previous run's file is not
                // timed, while creating the new one is.
                const auto start = std::chrono::steady_clock::now();
                if (!p.open) {
                    ok[i] = DecodeInto(page, nullptr, nullptr);
                } else {
                    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                    // Openers use either the path or the descriptor: OldWriter opens the path
                    // itself, the ISA-L writers take fd.
                    auto sink = p.open(out, fd);
                    ok[i] = sink && DecodeInto(page, sink.get(), nullptr);
                    // The sink must go before the descriptor it may write through is closed. Both
                    // steps fall inside the measured time.
                    sink.reset();
                    ::close(fd);
                }
                ms[i].push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
        for (std::size_t i = 0; i < count; ++i) {
            const Path &p = paths[i];
            if (!ok[i]) {
                std::printf("| %s | %s | failed | | |\n", argv[a], p.name);
                continue;
            }
            struct stat st {};
            // Looks at the file the last run left. This has to happen before the next page, whose
            // runs reuse the same names.
            const bool file = p.open && ::stat(output(i).c_str(), &st) == 0;
            std::printf("| %s | %s | %.1f ms | %s | %s |\n", argv[a], p.name, Median(ms[i]),
                        file ? (std::to_string(st.st_size / 1024) + " KiB").c_str() : "",
                        file ? (PngHash(output(i)) == decoded ? "identical" : "DIFFER") : "");
        }
    }
    return 0;
}
