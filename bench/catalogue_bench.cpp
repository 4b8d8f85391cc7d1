// Searching the catalogue: 100,000 sheets of made-up drawing records in a
// catalogue file, then queries of the kinds people type (a drawing number,
// a word of a title, a prefix, a record's column, a phrase that matches
// thousands) against it.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"

namespace {

// Times full searches of a catalogue file filled with invented sheets. The first benchmark to run
// builds the file through MakeCatalogue, which keeps the path in a static, so later benchmarks
// search the same data. Search opens its own handle and times only the query calls, leaving
// building and opening out of the figures. main deletes the file and its side files once the runs
// are over.
constexpr int Sheets = 100000;

// Must keep 20 entries, because the titles pick from it with random() % 20.
const char *const Words[] = {"bracket", "hinge",   "plate",   "housing", "shaft", "cover", "flange",
                             "gasket",  "bearing", "spindle", "mount",   "clamp", "lever", "spring",
                             "washer",  "bolt",    "frame",   "panel",   "gear",  "pulley"};

std::string MakeCatalogue()
{
    // The lambda runs on the first call only; later calls just return the path. The process id in
    // the name keeps two simultaneous runs apart.
    static const std::string path = [] {
        const std::string file =
            (std::filesystem::temp_directory_path() / ("catalogue-bench-" + std::to_string(::getpid()) + ".db"))
                .string();
        std::string error;
        auto catalogue = catalogue::Catalogue::Open(file, true, &error);
        bool emptied = false;
        if (!catalogue || !catalogue->SetRoot("/archive", &emptied, &error) || !catalogue->Begin(&error))
            std::abort();
        // The fixed seed gives the same random sequence on every run, so results can be compared
        // between runs.
        std::mt19937 random(7);
        for (int i = 0; i < Sheets; ++i) {
            catalogue::SheetRow row;
            char name[64];
            // Twenty sheets go to a folder: i = 4711 gives dwg0235/sheet12.cal, from 4711 / 20 =
            // 235 and 4711 % 20 + 1 = 12.
            std::snprintf(name, sizeof name, "dwg%04d/sheet%02d.cal", i / 20, i % 20 + 1);
            row.path = name;
            row.folder = catalogue::FolderOf(row.path);
            row.format = "cal";
            row.sheet.width = 3300, row.sheet.length = 2550, row.sheet.dpiX = row.sheet.dpiY = 300;
            char number[32];
            std::snprintf(number, sizeof number, "DWG-%06d", i);
            row.sheet.records = {{"srcdocid", number},
                                 {"figid", std::string(Words[random() % 20]) + " " + Words[random() % 20] + " sheet " +
                                               std::to_string(i % 20 + 1)},
                                 {"notes", "rev " + std::string(1, static_cast<char>('A' + random() % 6))}};
            row.status = "ok";
            if (!catalogue->Put(row, &error))
                std::abort();
        }
        if (!catalogue->Commit(&error) || !catalogue->Optimize(&error))
            std::abort();
        return file;
    }();
    return path;
}

void Search(benchmark::State &state, const char *query)
{
    std::string error;
    auto catalogue = catalogue::Catalogue::Open(MakeCatalogue(), false, &error);
    if (!catalogue)
        std::abort();
    std::vector<catalogue::SheetRow> rows;
    for (auto _ : state) {
        if (!catalogue->Search(query, 50, &rows, &error))
            std::abort();
        benchmark::DoNotOptimize(rows.data());
    }
    // The size left by the last iteration, not a sum, since rows is refilled by each search.
    state.counters["found"] = static_cast<double>(rows.size());
}

} // namespace

// The number is written for i = 4711 alone.
BENCHMARK_CAPTURE(Search, drawing_number, "DWG-004711")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Search, title_word, "spindle")->Unit(benchmark::kMillisecond);
// Both words must be drawn for one title, about 2 chances in 400, or some 500 of the 100,000
// sheets.
BENCHMARK_CAPTURE(Search, two_words, "spindle AND clamp")->Unit(benchmark::kMillisecond);
// Of the word list only spindle starts this way, so this matches the same titles as title_word by
// another route.
BENCHMARK_CAPTURE(Search, prefix, "spin*")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Search, column, "figid: gasket")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Search, no_match, "nothing")->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::filesystem::remove(MakeCatalogue());
    // SQLite's write-ahead log and shared-memory files sit beside the database; remove merely
    // returns false if they are already gone.
    std::filesystem::remove(MakeCatalogue() + "-wal");
    std::filesystem::remove(MakeCatalogue() + "-shm");
    return 0;
}
