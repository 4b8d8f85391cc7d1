// The cals tool over trees of drawings: the mirrored output tree, the
// JSON Lines report, resuming an interrupted run, lists of names, shards,
// and -o naming a file or a directory.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "outputfile.h"
#include "tempdir.h"
#include "toolfixtures.h"

namespace {

namespace fs = std::filesystem;

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Every entry below root, relative, sorted; folders end with "/".
std::vector<std::string> TreeOf(const std::string &root)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        std::string name = fs::relative(entry.path(), root).string();
        if (entry.is_directory() && !entry.is_symlink())
            name += "/";
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<nlohmann::json> ReportOf(const std::string &path)
{
    std::vector<nlohmann::json> lines;
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    std::string text(bytes.begin(), bytes.end());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        EXPECT_NE(end, std::string::npos) << "a report line without its newline";
        if (end == std::string::npos)
            break;
        lines.push_back(nlohmann::json::parse(text.substr(at, end - at)));
        at = end + 1;
    }
    return lines;
}

// A multi-page TIFF of Group 4 pages of bitmap, with page bad (from 1)
// an 8-bit grey page, which is not converted without --threshold.
void WriteMixedTiff(const std::string &path, const Bitmap &bitmap, int pages, int bad)
{
    const std::string scratch = path + ".page";
    WriteTiff(scratch, bitmap, {"g4", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 0}, 200);
    const std::vector<uint8_t> g4 = ReadTiffFacts(scratch).strip0;
    std::remove(scratch.c_str());
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    for (int page = 1; page <= pages; ++page) {
        const bool grey = page == bad;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, bitmap.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, bitmap.length);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, grey ? 8 : 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, grey ? COMPRESSION_NONE : COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, bitmap.length);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 200.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 200.0f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, page - 1, pages);
        if (grey) {
            std::vector<uint8_t> row(bitmap.width, 128);
            for (uint32_t y = 0; y < bitmap.length; ++y)
                ASSERT_GE(TIFFWriteScanline(tif, row.data(), y, 0), 0);
        } else {
            ASSERT_GE(TIFFWriteRawStrip(tif, 0, const_cast<uint8_t *>(g4.data()), static_cast<tmsize_t>(g4.size())), 0);
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
}

// archive/ with sheet names that repeat across drawing folders, a nested
// revision folder, one broken sheet and a file the tool does not read.
class Batch : public ::testing::Test {
protected:
    void SetUp() override
    {
        drawing = MakeDrawing(120, 90);
        cals = MakeCals(drawing, 200, dir.file("scratch.tif"));
        for (const char *d : {"archive", "archive/dwg01", "archive/dwg02", "archive/dwg02/rev-b"})
            ASSERT_EQ(mkdir(dir.file(d).c_str(), 0755), 0);
        for (const char *s : {"dwg01/sheet01.cal", "dwg01/sheet02.cal", "dwg02/sheet01.cal", "dwg02/rev-b/sheet01.cal"})
            WriteFileBytes(dir.file(std::string("archive/") + s), cals);
        std::vector<uint8_t> broken(cals.begin(), cals.begin() + 2100);
        WriteFileBytes(dir.file("archive/dwg02/broken.cal"), broken);
        WriteFileBytes(dir.file("archive/dwg02/notes.txt"), {'h', 'i'});
    }
    void ExpectDrawing(const std::string &png)
    {
        double dpi = 0;
        EXPECT_EQ(ReadPng(png, &dpi), drawing) << png;
    }
    TempDir dir;
    Bitmap drawing;
    std::vector<uint8_t> cals;
};

TEST_F(Batch, ATreeIsMirroredAndEveryFileReported)
{
    const std::string out = dir.file("previews"), report = dir.file("report.jsonl");
    ToolResult run =
        RunCals({"convert", "-r", "--to", "png", "-o", out, "--report", report, "-j", "3", dir.file("archive")});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(Contains(run.err, "archive/dwg02/broken.cal: ")) << run.err;
    EXPECT_TRUE(Contains(run.err, "cals: 5 files: 4 converted, 0 skipped, 1 failed in 0:0")) << run.err;
    const std::vector<std::string> mirrored = {"dwg01/",       "dwg01/sheet01.png",       "dwg01/sheet02.png", "dwg02/",
                                               "dwg02/rev-b/", "dwg02/rev-b/sheet01.png", "dwg02/sheet01.png"};
    EXPECT_EQ(TreeOf(out), mirrored);
    ExpectDrawing(out + "/dwg02/rev-b/sheet01.png");

    // One line per input, each complete; in any order (the workers finish
    // when they finish).
    std::map<std::string, nlohmann::json> byInput;
    for (const nlohmann::json &line : ReportOf(report))
        byInput[line.at("input").get<std::string>()] = line;
    ASSERT_EQ(byInput.size(), 5u);
    for (const auto &[input, line] : byInput) {
        SCOPED_TRACE(input);
        const std::string rel = input.substr(dir.file("archive/").size());
        EXPECT_EQ(line.at("output"), out + "/" + rel.substr(0, rel.size() - 4) + ".png");
        EXPECT_EQ(line.at("input_bytes"), static_cast<int64_t>(fs::file_size(input)));
        EXPECT_GE(line.at("seconds").get<double>(), 0.0);
        if (rel == "dwg02/broken.cal") {
            EXPECT_EQ(line.at("status"), "failed");
            EXPECT_FALSE(line.at("message").get<std::string>().empty());
            // The one vocabulary: the report's code is the message's and
            // check's finding's.
            EXPECT_EQ(line.at("code"), "data-short");
            EXPECT_EQ(line.at("result"), 0);
            EXPECT_TRUE(Contains(run.err, "archive/dwg02/broken.cal: " + line.at("message").get<std::string>() +
                                              " [data-short]"))
                << run.err;
            const ToolResult checked = RunCals({"check", "--json", input});
            EXPECT_NE(checked.out.find("\"code\":\"data-short\""), std::string::npos) << checked.out;
            EXPECT_EQ(line.at("output_bytes"), -1);
        } else {
            EXPECT_EQ(line.at("status"), "ok");
            EXPECT_EQ(line.at("code"), nullptr);
            EXPECT_EQ(line.at("result"), 0);
            EXPECT_EQ(line.at("message"), "");
            EXPECT_EQ(line.at("output_bytes"),
                      static_cast<int64_t>(fs::file_size(line.at("output").get<std::string>())));
        }
    }

    // Again with --skip-existing: the four are skipped, not failed; the
    // broken one fails again.
    ToolResult again = RunCals({"convert", "-r", "--to", "png", "--output-dir", out, "--skip-existing", "--report",
                                report, dir.file("archive")});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(Contains(again.err, "5 files: 0 converted, 4 skipped, 1 failed")) << again.err;
    std::map<std::string, int> statuses;
    for (const nlohmann::json &line : ReportOf(report))
        ++statuses[line.at("status").get<std::string>()];
    EXPECT_EQ(statuses, (std::map<std::string, int>{{"failed", 1}, {"skipped", 4}}));
}

// info and check walk the same trees, taking the CALS files.
TEST_F(Batch, InfoAndCheckWalkTrees)
{
    ToolResult check = RunCals({"check", "-r", dir.file("archive")});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(std::count(check.out.begin(), check.out.end(), '\n'), 4) << check.out;
    EXPECT_TRUE(Contains(check.out, "archive/dwg02/rev-b/sheet01.cal: ok")) << check.out;
    EXPECT_TRUE(Contains(check.err, "broken.cal: ")) << check.err;
    EXPECT_FALSE(Contains(check.out + check.err, "notes.txt"));
    // As JSON Lines, one object per file of the tree.
    ToolResult json = RunCals({"check", "-r", "--json", dir.file("archive")});
    EXPECT_EQ(json.status, 1);
    std::set<std::string> files;
    for (std::size_t at = 0, end; (end = json.out.find('\n', at)) != std::string::npos; at = end + 1)
        files.insert(nlohmann::json::parse(json.out.substr(at, end - at)).at("file").get<std::string>());
    EXPECT_EQ(files.size(), 5u) << json.out;
    EXPECT_EQ(files.count(dir.file("archive/dwg02/broken.cal")), 1u);
    ToolResult info = RunCals({"info", "-r", dir.file("archive/dwg01")});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_TRUE(Contains(info.out, "dwg01/sheet02.cal\n  pels:      120 x 90")) << info.out;
    ToolResult noR = RunCals({"info", dir.file("archive")});
    EXPECT_EQ(noR.status, 1);
    EXPECT_TRUE(Contains(noR.err, "archive: is a directory")) << noR.err;
}

// A tree joined into one document: its sheets in the walk's order.
TEST_F(Batch, ATreeIsJoinedInTheWalksOrder)
{
    std::remove(dir.file("archive/dwg02/broken.cal").c_str());
    const ToolResult joined = RunCals({"convert", "-r", "--join", dir.file("all.tif"), dir.file("archive")});
    ASSERT_EQ(joined.status, 0) << joined.err;
    TIFF *tif = TIFFOpen(dir.file("all.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(tif), 4u);
    TIFFClose(tif);
    const ToolResult plain = RunCals({"convert", "--join", dir.file("none.tif"), dir.file("archive")});
    EXPECT_EQ(plain.status, 1);
    EXPECT_TRUE(Contains(plain.err, "is a directory")) << plain.err;
}

// Two inputs that would write one output: the second fails naming the
// first (two formats of one sheet).  Two trees keep their own names.
TEST_F(Batch, TwoInputsForOneOutputAreRefusedNamingBoth)
{
    ASSERT_EQ(mkdir(dir.file("more").c_str(), 0755), 0);
    WriteFileBytes(dir.file("more/sheet02.cal"), cals);
    WritePbm(dir.file("archive/dwg01/sheet01.pbm"), drawing);
    ToolResult run = RunCals({"convert", "-r", "--to", "tif", "-o", dir.file("out"), "-j", "1",
                              dir.file("archive/dwg01"), dir.file("more")});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.err, "archive/dwg01/sheet01.pbm: would write " + dir.file("out/dwg01/sheet01.tif") +
                                      ", as " + dir.file("archive/dwg01/sheet01.cal") + " does"))
        << run.err;
    EXPECT_TRUE(Contains(run.err, "4 files: 3 converted, 0 skipped, 1 failed")) << run.err;
    EXPECT_EQ(TreeOf(dir.file("out")), (std::vector<std::string>{"dwg01/", "dwg01/sheet01.tif", "dwg01/sheet02.tif",
                                                                 "more/", "more/sheet02.tif"}));
    // One tree operand mirrors what is in it.
    ASSERT_EQ(RunCals({"convert", "-r", "--to", "tif", "-o", dir.file("one"), dir.file("more")}).status, 0);
    EXPECT_EQ(TreeOf(dir.file("one")), std::vector<std::string>{"sheet02.tif"});
}

// A link (or a file) where an output folder belongs is not followed:
// that output fails, the others are written, nothing lands elsewhere.
TEST_F(Batch, OutputFoldersAreNeverReachedThroughLinks)
{
    const std::string out = dir.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(symlink(dir.file("elsewhere").c_str(), (out + "/dwg01").c_str()), 0);
    WriteFileBytes(out + "/dwg02", {'x'});
    ToolResult run = RunCals({"convert", "-r", "--to", "png", "-o", out, dir.file("archive")});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.err, out + "/dwg01 is not a folder")) << run.err;
    EXPECT_TRUE(ListDir(dir.file("elsewhere")).empty());
    EXPECT_TRUE(Contains(run.err, "5 files: 0 converted, 0 skipped, 5 failed")) << run.err;
}

// --files-from with -0: NUL-separated names, as find -print0 gives, even
// a name with a newline in it; each lands at its listed path.
TEST_F(Batch, FilesFromANulSeparatedList)
{
    const std::string odd = dir.file("archive/dwg01/odd\nname.cal");
    WriteFileBytes(odd, cals);
    const std::string list = dir.file("list");
    const std::string names = std::string("archive/dwg01/sheet02.cal") + '\0' + "./archive/dwg01/odd\nname.cal" + '\0' +
                              "archive/dwg02/rev-b/sheet01.cal" + '\0' + "archive/dwg02/broken.cal" + '\0';
    WriteFileBytes(list, std::vector<uint8_t>(names.begin(), names.end()));
    const std::string out = dir.file("out");
    // The names are relative to the working directory the tool runs in.
    const fs::path was = fs::current_path();
    fs::current_path(dir.path());
    ToolResult run = RunCals({"convert", "--files-from", "-", "-0", "--to", "png", "-o", out}, list);
    ToolResult byLines = RunCals({"info", "--files-from", list});
    fs::current_path(was);
    EXPECT_EQ(run.status, 1) << run.err; // the broken sheet
    EXPECT_TRUE(Contains(run.err, "4 files: 3 converted, 0 skipped, 1 failed")) << run.err;
    const std::vector<std::string> expected = {
        "archive/",       "archive/dwg01/",       "archive/dwg01/odd\nname.png",    "archive/dwg01/sheet02.png",
        "archive/dwg02/", "archive/dwg02/rev-b/", "archive/dwg02/rev-b/sheet01.png"};
    EXPECT_EQ(TreeOf(out), expected);
    ExpectDrawing(out + "/archive/dwg01/odd\nname.png");
    // Read by lines, the same list names no file that exists.
    EXPECT_EQ(byLines.status, 1);
    EXPECT_EQ(byLines.out, "");
    ToolResult usage = RunCals({"convert", "-0", "--to", "png", "-o", out, dir.file("archive/dwg01/sheet01.cal")});
    EXPECT_EQ(usage.status, 2) << usage.err;
}

// Three shards into one output tree: disjoint, and together the whole.
TEST_F(Batch, ShardsAreDisjointAndComplete)
{
    for (int d = 3; d <= 6; ++d) {
        const std::string folder = dir.file("archive/dwg0" + std::to_string(d));
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        for (int s = 1; s <= 4; ++s)
            WriteFileBytes(folder + "/sheet0" + std::to_string(s) + ".cal", cals);
    }
    const std::string out = dir.file("out");
    std::multiset<std::string> inputs;
    std::size_t nonEmpty = 0;
    for (int k = 0; k < 3; ++k) {
        const std::string report = dir.file("shard-" + std::to_string(k) + ".jsonl");
        ToolResult run = RunCals({"convert", "-r", "--to", "pbm", "--shard", std::to_string(k) + "/3", "--report",
                                  report, "-o", out, dir.file("archive")});
        EXPECT_LE(run.status, 1) << run.err;
        const std::vector<nlohmann::json> lines = ReportOf(report);
        nonEmpty += lines.empty() ? 0 : 1;
        for (const nlohmann::json &line : lines)
            inputs.insert(line.at("input").get<std::string>());
    }
    EXPECT_EQ(nonEmpty, 3u);
    EXPECT_EQ(inputs.size(), 21u);
    EXPECT_EQ(std::set<std::string>(inputs.begin(), inputs.end()).size(), 21u) << "an input in two shards";
    std::size_t outputs = 0;
    for (const std::string &name : TreeOf(out))
        outputs += name.back() == '/' ? 0 : 1;
    EXPECT_EQ(outputs, 20u); // all but the broken sheet
    for (const char *bad : {"3/3", "1/0", "-1/3", "a/b", "1", "1/3/4", "+1/3"}) {
        ToolResult usage = RunCals({"convert", "-r", "--to", "pbm", "--shard", bad, "-o", out, dir.file("archive")});
        EXPECT_EQ(usage.status, 2) << bad;
    }
}

// -o with one input names the output file; with several (or -r, or when
// it names a directory that exists) the directory.
TEST_F(Batch, OutputOptionNamesAFileForOneInput)
{
    const std::string sheet = dir.file("archive/dwg01/sheet01.cal");
    ToolResult one = RunCals({"convert", "--to", "tif", sheet, "-o", dir.file("out.tif")});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_TRUE(fs::is_regular_file(dir.file("out.tif")));
    EXPECT_EQ(ReadTiffFacts(dir.file("out.tif")).width, 120u);
    ToolResult byExtension = RunCals({"convert", sheet, "-o", dir.file("out.png")});
    ASSERT_EQ(byExtension.status, 0) << byExtension.err;
    ExpectDrawing(dir.file("out.png"));

    ASSERT_EQ(mkdir(dir.file("existing").c_str(), 0755), 0);
    ASSERT_EQ(RunCals({"convert", "--to", "png", sheet, "-o", dir.file("existing")}).status, 0);
    EXPECT_EQ(ListDir(dir.file("existing")), std::vector<std::string>{"sheet01.png"});
    ASSERT_EQ(RunCals({"convert", "--to", "png", sheet, "--output-dir", dir.file("made")}).status, 0);
    EXPECT_EQ(ListDir(dir.file("made")), std::vector<std::string>{"sheet01.png"});

    // With --skip-existing one file is skipped too, and reported so.
    ToolResult skipped = RunCals({"convert", sheet, "-o", dir.file("out.png"), "--skip-existing", "--report", "-"});
    EXPECT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_TRUE(Contains(skipped.out, "\"status\":\"skipped\"")) << skipped.out;
}

// A run killed by SIGINT part way, run again with --skip-existing: exit 0,
// every output whole, no temporaries left (nor a stale one planted where
// an earlier run of another kind of file system would have left it).
TEST_F(Batch, AnInterruptedRunIsFinishedBySkippingWhatExists)
{
    const Bitmap big = MakeDrawing(1700, 2200);
    const std::vector<uint8_t> sheet = MakeCals(big, 200, dir.file("scratch.tif"));
    const std::string tree = dir.file("big");
    for (int d = 0; d < 12; ++d) {
        const std::string folder = tree + "/dwg" + std::to_string(10 + d);
        fs::create_directories(folder);
        for (int s = 0; s < 25; ++s)
            WriteFileBytes(folder + "/sheet" + std::to_string(10 + s) + ".cal", sheet);
    }
    const std::string out = dir.file("out"), report = dir.file("report.jsonl");
    const std::vector<std::string> args = {"convert", "-r", "--to", "png", "-j", "2", "-o", out, tree};
    std::vector<std::string> first = args;
    first.insert(first.end(), {"--report", report});
    const pid_t pid = SpawnCals(first);
    for (int i = 0; i < 5000 && (!fs::exists(report) || fs::file_size(report) < 2000); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(pid, SIGINT);
    const int status = WaitCals(pid);
    if (status == 0)
        GTEST_SKIP() << "the run ended before the signal";
    EXPECT_EQ(status, 128 + SIGINT);
    const std::size_t done = ReportOf(report).size(); // every line whole
    EXPECT_GT(done, 0u);
    EXPECT_LT(done, 300u);

    // A temporary an interrupted run left in a named form.
    const std::string stale = out + "/dwg10/" + files::OutputFile::TempPrefix(out + "/dwg10/sheet10.png") + "abc123";
    WriteFileBytes(stale, {'x'});
    std::vector<std::string> second = args;
    second.insert(second.end(), {"--skip-existing", "--report", report});
    ToolResult rest = RunCals(second);
    EXPECT_EQ(rest.status, 0) << rest.err;
    EXPECT_TRUE(Contains(rest.err, "300 files: ")) << rest.err;
    std::map<std::string, int> statuses;
    for (const nlohmann::json &line : ReportOf(report))
        ++statuses[line.at("status").get<std::string>()];
    EXPECT_EQ(statuses["ok"] + statuses["skipped"], 300);
    EXPECT_GE(statuses["skipped"], static_cast<int>(done));
    std::size_t outputs = 0;
    for (const std::string &name : TreeOf(out)) {
        EXPECT_EQ(name.find(".cals-"), std::string::npos) << name;
        if (name.back() == '/')
            continue;
        ++outputs;
        double dpi = 0;
        EXPECT_EQ(ReadPng(out + "/" + name, &dpi), big) << name;
    }
    EXPECT_EQ(outputs, 300u);
}

// --page all: a bad page is reported by its number and the pages after
// it are still written; a resumed run finishes the pages that are missing
// rather than taking the first page's output for the whole input.
TEST_F(Batch, EveryPageIsTriedAndResumedPageByPage)
{
    const std::string mixed = dir.file("mixed.tif"), out = dir.file("out"), report = dir.file("r.jsonl");
    WriteMixedTiff(mixed, drawing, 4, 3);
    ToolResult run = RunCals({"convert", "--page", "all", "--to", "cal", "-o", out, "--report", report, mixed});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(Contains(run.err, "mixed.tif page 3: ")) << run.err;
    EXPECT_TRUE(Contains(run.err, "1 file: 0 converted, 0 skipped, 1 failed")) << run.err;
    EXPECT_EQ(ListDir(out), (std::vector<std::string>{"mixed-0001.cal", "mixed-0002.cal", "mixed-0004.cal"}));
    std::vector<nlohmann::json> lines = ReportOf(report);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].at("status"), "failed");
    EXPECT_TRUE(Contains(lines[0].at("message").get<std::string>(), "1 of 4 pages failed; page 3: "))
        << lines[0].at("message");

    // A good document, one page's output lost: resumed, that page is made.
    const std::string pages = dir.file("pages.tif");
    WriteTiff(pages, drawing, {"g4", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 0}, 200, 3);
    const std::vector<std::string> args = {"convert",         "--page",          "all", "--to", "cal", "-o",
                                           dir.file("split"), "--skip-existing", pages};
    ASSERT_EQ(RunCals(args).status, 0);
    const std::vector<uint8_t> second = ReadFileBytes(dir.file("split/pages-0002.cal"));
    ASSERT_EQ(unlink(dir.file("split/pages-0002.cal").c_str()), 0);
    run = RunCals(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, "1 file: 1 converted, 0 skipped, 0 failed")) << run.err;
    EXPECT_EQ(ReadFileBytes(dir.file("split/pages-0002.cal")), second);
    run = RunCals(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, "1 file: 0 converted, 1 skipped, 0 failed")) << run.err;

    // Any page number is taken; the document says whether it has it.
    run = RunCals({"convert", "--page", "70000", pages, dir.file("x.cal")});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(Contains(run.err, "has 3 pages; --page 70000 does not exist")) << run.err;
}

// The output directory inside the tree it converts is not walked again:
// a resumed run neither nests outputs in outputs nor counts them.
TEST_F(Batch, TheOutputTreeIsNeverInput)
{
    const std::string out = dir.file("archive/previews");
    const std::vector<std::string> args = {"convert",          "-r", "--to", "pbm", "-o", out, "--skip-existing",
                                           dir.file("archive")};
    ToolResult first = RunCals(args);
    EXPECT_TRUE(Contains(first.err, "5 files: 4 converted, 0 skipped, 1 failed")) << first.err;
    ToolResult again = RunCals(args);
    EXPECT_TRUE(Contains(again.err, "5 files: 0 converted, 4 skipped, 1 failed")) << again.err;
    EXPECT_EQ(TreeOf(out), (std::vector<std::string>{"dwg01/", "dwg01/sheet01.pbm", "dwg01/sheet02.pbm", "dwg02/",
                                                     "dwg02/rev-b/", "dwg02/rev-b/sheet01.pbm", "dwg02/sheet01.pbm"}));
}

// Two runs resuming one tree at once: what the other run wrote while a
// file was being converted is skipped, not failed; both finish cleanly.
TEST_F(Batch, ConcurrentResumesSkipWhatTheOtherMade)
{
    const std::string tree = dir.file("many");
    for (int d = 0; d < 6; ++d) {
        const std::string folder = tree + "/dwg" + std::to_string(d);
        fs::create_directories(folder);
        for (int s = 0; s < 60; ++s)
            WriteFileBytes(folder + "/sheet" + std::to_string(s) + ".cal", cals);
    }
    const std::string out = dir.file("out");
    std::vector<pid_t> runs;
    for (int k = 0; k < 2; ++k)
        runs.push_back(SpawnCals({"convert", "-r", "--to", "png", "-j", "2", "--skip-existing", "--report",
                                  dir.file("run" + std::to_string(k) + ".jsonl"), "-o", out, tree}));
    for (const pid_t pid : runs)
        EXPECT_EQ(WaitCals(pid), 0);
    for (int k = 0; k < 2; ++k) {
        std::map<std::string, int> statuses;
        for (const nlohmann::json &line : ReportOf(dir.file("run" + std::to_string(k) + ".jsonl"))) {
            ++statuses[line.at("status").get<std::string>()];
            EXPECT_NE(line.at("status"), "failed") << line.at("input") << ": " << line.at("message");
        }
        EXPECT_EQ(statuses["ok"] + statuses["skipped"], 360);
    }
    std::size_t outputs = 0;
    for (const std::string &name : TreeOf(out))
        outputs += name.back() == '/' ? 0 : 1;
    EXPECT_EQ(outputs, 360u);
}

// Pages of a TIFF: their widths, and the page count each states.
std::vector<std::pair<uint32_t, uint16_t>> TiffPagesOf(const std::string &path)
{
    std::vector<std::pair<uint32_t, uint16_t>> pages;
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr)
        return pages;
    do {
        uint32_t width = 0;
        uint16_t number = 0, count = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_PAGENUMBER, &number, &count);
        pages.emplace_back(width, count);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

// A join goes on past sheets that cannot be read: they are reported and
// counted, the document holds the others and states their number.
TEST_F(Batch, AJoinGoesOnPastABadSheet)
{
    WriteFileBytes(dir.file("archive/dwg01/garbage.cal"), std::vector<uint8_t>(3000, 'x'));
    std::vector<uint8_t> headerOnly(cals.begin(), cals.begin() + 2048);
    WriteFileBytes(dir.file("archive/dwg02/empty.cal"), headerOnly);
    std::remove(dir.file("archive/dwg02/broken.cal").c_str());
    const std::string joined = dir.file("all.tif");
    ToolResult run = RunCals({"convert", "-r", "--join", joined, dir.file("archive")});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(Contains(run.err, "archive/dwg01/garbage.cal: ")) << run.err;
    EXPECT_TRUE(Contains(run.err, "archive/dwg02/empty.cal: ")) << run.err;
    EXPECT_TRUE(Contains(run.err, "6 sheets: 4 joined, 0 skipped, 2 failed")) << run.err;
    EXPECT_EQ(TiffPagesOf(joined), (std::vector<std::pair<uint32_t, uint16_t>>(4, {120, 4})));
    // Nothing to join at all: no document.
    run = RunCals({"convert", "--join", dir.file("none.pdf"), dir.file("archive/dwg01/garbage.cal")});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.err, "none.pdf: no sheet could be read")) << run.err;
    EXPECT_FALSE(fs::exists(dir.file("none.pdf")));
    // Standard input is read once, though every sheet is read twice.
    const std::string pages = dir.file("pages.tif");
    WriteTiff(pages, drawing, {"g4", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 0}, 200, 3);
    run = RunCals(
        {"convert", "--page", "all", "--join", dir.file("in.tif"), "-", dir.file("archive/dwg01/sheet01.cal")}, pages);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(TiffPagesOf(dir.file("in.tif")), (std::vector<std::pair<uint32_t, uint16_t>>(4, {120, 4})));
}

// --join-each: a document per folder of sheets, named after the folder,
// its pages in natural order (sheet01, sheet02, sheet2, sheet10); --join
// over a walk takes that order too.
TEST_F(Batch, EachFolderIsJoinedInNaturalOrder)
{
    std::remove(dir.file("archive/dwg02/broken.cal").c_str());
    for (const auto &[name, width] : std::vector<std::pair<std::string, uint32_t>>{
             {"dwg01/sheet10.cal", 110}, {"dwg01/sheet2.cal", 102}, {"top.cal", 77}})
        WriteFileBytes(dir.file("archive/" + name), MakeCals(MakeDrawing(width, 40), 200, dir.file("scratch.tif")));
    const std::string out = dir.file("out");
    ToolResult run = RunCals({"convert", "-r", "--join-each", "--to", "tif", "-o", out, dir.file("archive")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, "7 sheets into 4 documents: 7 joined, 0 skipped, 0 failed")) << run.err;
    EXPECT_EQ(TreeOf(out),
              (std::vector<std::string>{"archive.tif", "dwg01.tif", "dwg02.tif", "dwg02/", "dwg02/rev-b.tif"}));
    using Pages = std::vector<std::pair<uint32_t, uint16_t>>;
    EXPECT_EQ(TiffPagesOf(out + "/dwg01.tif"), (Pages{{120, 4}, {120, 4}, {102, 4}, {110, 4}}));
    EXPECT_EQ(TiffPagesOf(out + "/archive.tif").size(), 1u);
    EXPECT_EQ(TiffPagesOf(out + "/dwg02/rev-b.tif").size(), 1u);
    // Run again: every document is there.
    run = RunCals({"convert", "-r", "--join-each", "--to", "tif", "-o", out, "--skip-existing", dir.file("archive")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, "7 sheets: 0 joined, 7 skipped, 0 failed")) << run.err;

    ASSERT_EQ(RunCals({"convert", "-r", "--join", dir.file("all.tif"), dir.file("archive/dwg01")}).status, 0);
    EXPECT_EQ(TiffPagesOf(dir.file("all.tif")), (Pages{{120, 4}, {120, 4}, {102, 4}, {110, 4}}));
    for (const std::vector<std::string> &usage : std::vector<std::vector<std::string>>{
             {"--join-each", "--to", "tif", "-o", out, dir.file("archive")},
             {"-r", "--join-each", "--to", "png", "-o", out, dir.file("archive")},
             {"-r", "--join-each", "--to", "tif", dir.file("archive")},
             {"-r", "--join-each", "--to", "tif", "--shard", "0/2", "-o", out, dir.file("archive")}}) {
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), usage.begin(), usage.end());
        EXPECT_EQ(RunCals(args).status, 2) << usage[0];
    }
}

} // namespace
