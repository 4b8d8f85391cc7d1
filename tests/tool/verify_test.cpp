// Copies of Group 4 data are decoded before they are kept: a damaged
// stream fails its file on every path that copies it (CALS, TIFF and PDF
// into each other, --join, --page), with check's reason and no output
// left (a bad page of --page all or sheet of --join only fails itself);
// --no-verify copies it unseen, and the report says which it was.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <tiffio.h>
#include <thread>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "shell.h"
#include "tempdir.h"
#include "toolfixtures.h"

namespace {

namespace fs = std::filesystem;

// A one-strip Group 4 TIFF whose strip is the given bytes, so that its
// StripByteCounts says what it holds.
void WriteG4Tiff(const std::string &path, uint32_t width, uint32_t length, const std::vector<uint8_t> &strip)
{
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, length);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 200.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 200.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    ASSERT_EQ(TIFFWriteRawStrip(tif, 0, const_cast<uint8_t *>(strip.data()), static_cast<tmsize_t>(strip.size())),
              static_cast<tmsize_t>(strip.size()));
    TIFFClose(tif);
}

// A one-page PDF drawing one image whose bytes stand under
// /CCITTFaxDecode as Group 4 of the given size (qpdf writes the
// cross-reference table).
void WriteG4Pdf(const TempDir &dir, const std::string &path, uint32_t width, uint32_t length,
                const std::vector<uint8_t> &g4)
{
    const std::string data(g4.begin(), g4.end());
    const std::string w = std::to_string(width), h = std::to_string(length);
    const std::string content = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q";
    const std::string text =
        "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
        "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
        "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 " +
        w + " " + h +
        "] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >> endobj\n"
        "4 0 obj << /Type /XObject /Subtype /Image /Width " +
        w + " /Height " + h +
        " /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns " + w +
        " /Rows " + h + " /BlackIs1 false >> /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
        "\nendstream endobj\n5 0 obj << /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
        "\nendstream endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
    const std::string raw = dir.file("raw.pdf");
    WriteFileBytes(raw, std::vector<unsigned char>(text.begin(), text.end()));
    Shell("qpdf '" + raw + "' '" + path + "' 2>&1");
    ASSERT_TRUE(fs::exists(path)) << "qpdf did not write " << path;
    fs::remove(raw);
}

// What check says is wrong with a CALS file's data: its error line's words
// between the name and the code.
std::string CheckReason(const std::string &cals)
{
    const ToolResult run = RunCals({"check", cals});
    const std::string prefix = cals + ": ";
    const std::size_t at = run.err.find(prefix);
    const std::size_t end = run.err.find(" [", at);
    if (at == std::string::npos || end == std::string::npos)
        return "";
    return run.err.substr(at + prefix.size(), end - at - prefix.size());
}

class Verify : public ::testing::Test {
protected:
    static constexpr uint32_t kWidth = 203, kLength = 151;
    void SetUp() override
    {
        drawing = MakeDrawing(kWidth, kLength);
        const std::string scratch = dir.file("scratch.tif");
        g4 = EncodeG4(drawing, scratch);
        const std::vector<uint8_t> good = MakeCals(drawing, 200, scratch);
        fs::remove(scratch);
        WriteFileBytes(dir.file("good.cal"), good);
        // The data end part of the way down.
        WriteFileBytes(dir.file("cut.cal"), {good.begin(), good.begin() + 2048 + static_cast<long>(g4.size() / 2)});
        WriteG4Tiff(dir.file("good.tif"), kWidth, kLength, g4);
        WriteG4Tiff(dir.file("cut.tif"), kWidth, kLength, {g4.begin(), g4.begin() + 100});
        std::vector<uint8_t> junk(20000);
        std::mt19937 random(20);
        for (uint8_t &c : junk)
            c = static_cast<uint8_t>(random());
        WriteG4Pdf(dir, dir.file("good.pdf"), kWidth, kLength, g4);
        WriteG4Pdf(dir, dir.file("junk.pdf"), kWidth, kLength, junk);
    }
    // Nothing but the fixtures, the outputs named and no temporaries.
    void ExpectNoOutput(const std::string &output)
    {
        EXPECT_FALSE(fs::exists(output)) << output;
        EXPECT_FALSE(fs::exists(dir.file("out-0001.cal")));
        for (const std::string &name : ListDir(dir.path()))
            EXPECT_EQ(name.find(".cals-"), std::string::npos) << name;
    }
    TempDir dir;
    Bitmap drawing;
    std::vector<uint8_t> g4;
};

// Every path that carries Group 4 data over, from every input that holds
// them; a damaged stream fails as check says, and leaves nothing.
TEST_F(Verify, DamagedDataFailEveryCopyAndGoodDataStillConvert)
{
    const std::string cutReason = CheckReason(dir.file("cut.cal"));
    ASSERT_TRUE(std::regex_match(cutReason, std::regex("data ends at row [0-9]+ of 151"))) << cutReason;
    struct Case {
        const char *input;             // a good fixture
        const char *damaged;           // the same kind of file, damaged
        std::vector<std::string> args; // IN and OUT stand for the input and output
        const char *output;
    };
    const Case cases[] = {
        {"good.cal", "cut.cal", {"IN", "OUT"}, "out.tif"},
        {"good.cal", "cut.cal", {"IN", "OUT"}, "out.pdf"},
        {"good.cal", "cut.cal", {"IN", "OUT"}, "out.cal"},
        {"good.cal", "cut.cal", {"--join", "OUT", "IN"}, "out.pdf"},
        {"good.cal", "cut.cal", {"--join", "OUT", "IN"}, "out.tif"},
        {"good.tif", "cut.tif", {"IN", "OUT"}, "out.cal"},
        {"good.tif", "cut.tif", {"IN", "OUT"}, "out.pdf"},
        {"good.tif", "cut.tif", {"--page", "1", "IN", "OUT"}, "out.cal"},
        {"good.tif", "cut.tif", {"--page", "all", "IN", "OUT"}, "out.cal"},
        {"good.pdf", "junk.pdf", {"IN", "OUT"}, "out.cal"},
        {"good.pdf", "junk.pdf", {"IN", "OUT"}, "out.tif"},
        {"good.pdf", "junk.pdf", {"--page", "all", "IN", "OUT"}, "out.cal"},
        {"good.pdf", "junk.pdf", {"--join", "OUT", "IN"}, "out.tif"},
    };
    const std::regex reason("(data ends at row [0-9]+ of 151|undecodable data at row [0-9]+)( \\[|\n|$)");
    for (const Case &c : cases) {
        for (const char *input : {c.damaged, c.input}) {
            const bool damaged = input == c.damaged;
            std::vector<std::string> args = {"convert"};
            for (const std::string &arg : c.args)
                args.push_back(arg == "IN" ? dir.file(input) : arg == "OUT" ? dir.file(c.output) : arg);
            std::string line;
            for (const std::string &arg : args)
                line += arg.substr(arg.find_last_of('/') + 1) + " ";
            SCOPED_TRACE(line);
            const ToolResult run = RunCals(args);
            const bool paged = std::find(c.args.begin(), c.args.end(), "all") != c.args.end();
            const std::string written = paged ? dir.file("out-0001.cal") : dir.file(c.output);
            if (!damaged) {
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_TRUE(fs::exists(written));
                const ToolResult back = RunCals({"convert", written, dir.file("back.pbm")});
                ASSERT_EQ(back.status, 0) << back.err;
                EXPECT_EQ(ReadPbm(dir.file("back.pbm")), drawing);
                fs::remove(written);
                fs::remove(dir.file("back.pbm"));
                continue;
            }
            EXPECT_EQ(run.status, 1) << run.err;
            // A page of --page all is named by its number.
            EXPECT_NE(run.err.find(dir.file(input) + (paged ? " page 1: " : ": ")), std::string::npos) << run.err;
            std::smatch said;
            EXPECT_TRUE(std::regex_search(run.err, said, reason)) << run.err;
            if (std::string(input) == "cut.cal") {
                EXPECT_NE(run.err.find(dir.file(input) + ": " + cutReason), std::string::npos) << run.err;
            }
            ExpectNoOutput(dir.file(c.output));
        }
    }
    // Standard output gets nothing of a damaged sheet.
    for (const char *format : {"pdf", "tif", "cal"}) {
        SCOPED_TRACE(format);
        const ToolResult run = RunCals({"convert", "--to", format, dir.file("cut.cal"), "-"});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out.size() << " bytes written";
    }
}

// A join decodes its copied sheets as it reads them, several at once
// (more sheets than cores here); a sheet that does not decode is a bad
// sheet: left out and named, in the document's order, while the others
// are joined and the run exits 1.  A join of good sheets has every page.
TEST_F(Verify, AJoinLeavesOutEveryDamagedSheet)
{
    const std::string good = dir.file("good.cal"), cut = dir.file("cut.cal"), junk = dir.file("junk.pdf");
    const std::vector<std::string> many(40, good);
    // A header without data fails as it is read, while the sheets before
    // it may still be decoding.
    const std::string empty = dir.file("empty.cal");
    const std::vector<uint8_t> cals = ReadFileBytes(good);
    WriteFileBytes(empty, {cals.begin(), cals.begin() + 2048});
    struct Case {
        std::vector<std::string> inputs;
        std::vector<std::string> bad; // in the order they are named; empty: the join succeeds
    };
    const auto with = [&](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {many, {}},
        {with(many, {cut}), {cut}},
        {with({cut}, many), {cut}},
        {with(with({good, cut}, many), {junk}), {cut, junk}},
        {with(with({good, junk}, many), {cut}), {junk, cut}},
        {{good, cut, empty}, {cut, empty}},
        {{good, good, empty}, {empty}},
        {{cut, junk}, {cut, junk}},
    };
    const std::string out = dir.file("joined.pdf");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.inputs.size()) + " sheets, " + std::to_string(c.bad.size()) + " bad");
        std::vector<std::string> args = {"convert", "--join", out};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        const ToolResult run = RunCals(args);
        const std::size_t joined = c.inputs.size() - c.bad.size();
        EXPECT_EQ(run.status, c.bad.empty() ? 0 : 1) << run.err;
        std::size_t at = 0;
        for (const std::string &bad : c.bad) {
            const std::size_t named = run.err.find(bad + ": ", at);
            EXPECT_NE(named, std::string::npos) << bad << "\n" << run.err;
            at = named == std::string::npos ? at : named + 1;
        }
        for (const std::string &other : {cut, junk, empty})
            if (std::find(c.bad.begin(), c.bad.end(), other) == c.bad.end()) {
                EXPECT_EQ(run.err.find(other), std::string::npos) << run.err;
            }
        if (joined == 0) {
            ExpectNoOutput(out);
            continue;
        }
        EXPECT_EQ(Shell("qpdf --show-npages '" + out + "' 2>&1"), std::to_string(joined) + "\n");
        fs::remove(out);
    }
    // --join-each joins each folder so.
    fs::create_directories(dir.file("tree/dwg"));
    fs::copy_file(good, dir.file("tree/dwg/a.cal"));
    fs::copy_file(cut, dir.file("tree/dwg/b.cal"));
    const ToolResult each =
        RunCals({"convert", "-r", "--join-each", "--to", "pdf", "-o", dir.file("docs"), dir.file("tree")});
    EXPECT_EQ(each.status, 1) << each.err;
    EXPECT_NE(each.err.find("b.cal: data ends at row "), std::string::npos) << each.err;
    EXPECT_EQ(Shell("qpdf --show-npages '" + dir.file("docs/dwg.pdf") + "' 2>&1"), "1\n");
}

// Replaces name in folder by replacement the moment a reader first closes
// it, on a thread of its own (joined at destruction); swapped() says
// whether it did.
class SwapAfterFirstRead {
public:
    SwapAfterFirstRead(const std::string &folder, const std::string &name, const std::string &replacement)
        : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        EXPECT_GE(fd_, 0);
        EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_NOWRITE), 0);
        thread_ = std::thread([this, path = folder + "/" + name, name, replacement] {
            alignas(inotify_event) char buffer[4096];
            pollfd wait{fd_, POLLIN, 0};
            while (!swapped_ && poll(&wait, 1, 30000) > 0) {
                const ssize_t n = read(fd_, buffer, sizeof buffer);
                for (ssize_t at = 0; at < n && !swapped_;) {
                    const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                    if (event->len > 0 && name == event->name)
                        swapped_ = std::rename(replacement.c_str(), path.c_str()) == 0;
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
        });
    }
    ~SwapAfterFirstRead()
    {
        thread_.join();
        close(fd_);
    }
    bool swapped() const { return swapped_; }

private:
    int fd_;
    std::thread thread_;
    std::atomic<bool> swapped_ = false;
};

// A join reads each sheet twice, once to check it and once to write it.  A
// file replaced between the two reads (by one of the same size and header,
// other pels; or by one of the same pels, another text record) fails the
// join, named, and nothing is written, whether the document takes its
// sheets' data at the end (PDF) or as they come (TIFF): what goes in is
// what was checked.  Many sheets after it give the swap time to land
// before the second read.
TEST_F(Verify, AJoinFailsASheetChangedBetweenItsReads)
{
    Bitmap other = drawing;
    for (std::size_t i = 0; i < other.stride(); ++i)
        other.bits[40 * other.stride() + i] ^= 0xff;
    const std::string scratch = dir.file("scratch.tif");
    const struct {
        const char *change;
        std::vector<uint8_t> cals;
    } swaps[] = {
        {"other pels", MakeCals(other, 200, scratch)},
        {"another figid", MakeCalsWith(drawing, 200, {{3, "figid: Sheet 9"}}, scratch)},
    };
    fs::remove(scratch);
    const std::string sheet = dir.file("sheet.cal"), swap = dir.file("swap.cal");
    for (const auto &[change, cals] : swaps)
        for (const char *out : {"joined.pdf", "joined.tif"}) {
            SCOPED_TRACE(std::string(change) + ", " + out);
            fs::copy_file(dir.file("good.cal"), sheet, fs::copy_options::overwrite_existing);
            WriteFileBytes(swap, cals);
            std::vector<std::string> args = {"convert", "--join", dir.file(out), sheet};
            args.insert(args.end(), 300, dir.file("good.cal"));
            ToolResult run;
            {
                SwapAfterFirstRead swapper(dir.path(), "sheet.cal", swap);
                run = RunCals(args);
                EXPECT_TRUE(swapper.swapped());
            }
            EXPECT_NE(run.status, 0);
            EXPECT_NE(run.err.find(sheet + ": changed while the document was made: not the sheet that was checked"),
                      std::string::npos)
                << run.err;
            ExpectNoOutput(dir.file(out));
        }
}

// --page all decodes each page's copy: a damaged page fails alone, the
// good ones are written, and the input counts as failed.
TEST_F(Verify, ADamagedPageFailsOnlyItself)
{
    const std::string two = dir.file("two.tif");
    // Joined unverified, so that the document holds the damaged stream.
    const ToolResult made =
        RunCals({"convert", "--no-verify", "--join", two, dir.file("good.cal"), dir.file("cut.cal")});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string report = dir.file("pages.jsonl");
    const ToolResult run = RunCals({"convert", "--report", report, "--page", "all", two, dir.file("p.cal")});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(
        std::regex_search(run.err, std::regex(two + " page 2: data ends at row [0-9]+ of 151 \\[data-short\\]")))
        << run.err;
    EXPECT_FALSE(fs::exists(dir.file("p-0002.cal")));
    const ToolResult back = RunCals({"convert", dir.file("p-0001.cal"), dir.file("back.pbm")});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(ReadPbm(dir.file("back.pbm")), drawing);
    std::ifstream in(report);
    std::string text;
    ASSERT_TRUE(std::getline(in, text));
    const nlohmann::json line = nlohmann::json::parse(text);
    EXPECT_EQ(line.at("status"), "failed") << text;
    EXPECT_EQ(line.at("code"), "data-short") << text;
    EXPECT_EQ(line.at("verified"), false) << text;
}

// --no-verify copies the stream as it stands, as it always was copied; the
// report says whether a file's data were decoded.
TEST_F(Verify, NoVerifyCopiesUnseenAndTheReportSaysSo)
{
    const std::string report = dir.file("run.jsonl");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *verified; // "true", "false", or "" for no report line expected to matter
    };
    const Case cases[] = {
        {{"convert", "--report", report, dir.file("cut.cal"), dir.file("out.tif")}, 1, "false"},
        {{"convert", "--no-verify", "--report", report, dir.file("cut.cal"), dir.file("out.tif")}, 0, "false"},
        {{"convert", "--report", report, dir.file("good.cal"), dir.file("v.tif")}, 0, "true"},
        {{"convert", "--no-verify", "--report", report, dir.file("good.cal"), dir.file("g.tif")}, 0, "false"},
        // Decoded rows are seen whatever the option says.
        {{"convert", "--no-verify", "--report", report, dir.file("good.cal"), dir.file("g.png")}, 0, "true"},
        {{"convert", "--no-verify", "--report", report, "--page", "all", dir.file("junk.pdf"), dir.file("p.cal")},
         0,
         "false"},
        {{"convert", "--no-verify", "--join", dir.file("j.pdf"), dir.file("cut.cal"), dir.file("junk.pdf")}, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2] + " -> " + c.args.back());
        fs::remove(report);
        const ToolResult run = RunCals(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (*c.verified == '\0')
            continue;
        std::ifstream in(report);
        std::string text;
        ASSERT_TRUE(std::getline(in, text));
        const nlohmann::json line = nlohmann::json::parse(text);
        EXPECT_EQ(line.at("verified").dump(), c.verified) << text;
    }
    // The unverified copy holds the damaged bytes as they were.
    const std::vector<uint8_t> cut = ReadFileBytes(dir.file("cut.cal"));
    const std::vector<uint8_t> data(cut.begin() + 2048, cut.end());
    TIFF *tif = TIFFOpen(dir.file("out.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::vector<uint8_t> strip(static_cast<std::size_t>(TIFFRawStripSize(tif, 0)));
    TIFFReadRawStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    TIFFClose(tif);
    EXPECT_EQ(strip, data);
    EXPECT_TRUE(fs::exists(dir.file("j.pdf")));
    EXPECT_TRUE(fs::exists(dir.file("p-0001.cal")));
}

} // namespace
