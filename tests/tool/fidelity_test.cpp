// What the archive holds, kept and reported: check's findings over header
// variants found in the wild, orientation applied by the format's meaning,
// density defaults and refusals, and `cals set` rewriting a header in place.

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>
#include <tiffio.h>

#include "tempdir.h"
#include "toolfixtures.h"
#include "orientation.h"

namespace {

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Splits output with one JSON document to a line. parse throws on anything else, an empty line
// included, so stray text in the output fails the test.
std::vector<nlohmann::json> JsonLines(const std::string &text)
{
    std::vector<nlohmann::json> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        // Without a final newline end is npos; substr then cuts the oversized count at the end of
        // the text. After a final newline at equals the size, so no empty last line is parsed.
        const std::size_t end = text.find('\n', at);
        lines.push_back(nlohmann::json::parse(text.substr(at, end - at)));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Collects the codes of one severity as a set, so neither the order of findings nor repeats
// matter. A missing key makes at() throw.
std::set<std::string> Codes(const nlohmann::json &line, const char *severity)
{
    std::set<std::string> codes;
    for (const auto &f : line.at("findings"))
        if (f.at("severity") == severity)
            codes.insert(f.at("code").get<std::string>());
    return codes;
}

// The rorient values of TIFF Orientation 1 to 8.
const char *const Rorient[9] = {"",        "000,270", "180,090", "180,270", "000,090",
                                "270,090", "270,270", "090,090", "090,270"};

// Keeps the coded file in memory, and each test writes the variants it needs with Write and With.
class Fidelity : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 83 is 10 * 8 + 3 and 57 is 7 * 8 + 1. The sides also differ, so a quarter turn that
        // forgets to swap them is noticed.
        drawing = MakeDrawing(83, 57); // neither side a multiple of 8
        cals = MakeCals(drawing, 200, dir.file("scratch.tif"));
    }
    std::vector<uint8_t> Data() const { return {cals.begin() + 2048, cals.end()}; }
    // A file of the drawing's data under a header of the records given,
    // each padded to 128 bytes with pad (after an optional line end).
    std::string Write(const std::string &name, const std::vector<std::string> &records, char pad = ' ',
                      const std::string &lineEnd = "", const std::vector<uint8_t> &tail = {})
    {
        // The whole header starts out as padding and the records are laid over it, so an empty or
        // absent record is padding alone.
        std::vector<uint8_t> bytes(2048, static_cast<uint8_t>(pad));
        for (std::size_t k = 0; k < records.size(); ++k) {
            // An empty record gets no line end, so that it stays blank.
            const std::string text = records[k].empty() ? records[k] : records[k] + lineEnd;
            // Record k goes to byte k * 128. Nothing checks lengths: a text with its line end must
            // fit in 128 bytes or it runs into the next record, and the header has room for 16
            // records.
            std::copy(text.begin(), text.end(), bytes.begin() + static_cast<long>(k * 128));
        }
        // The image data are the same under each header; tail adds bytes after the end of the
        // image.
        const std::vector<uint8_t> data = Data();
        bytes.insert(bytes.end(), data.begin(), data.end());
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        WriteFileBytes(dir.file(name), bytes);
        return dir.file(name);
    }
    // The standard records with number k replaced; k must be an index the standard list has, as it
    // is not checked.
    std::vector<std::string> With(int k, const std::string &text) const
    {
        std::vector<std::string> records = StandardRecords(drawing.width, drawing.length, 200);
        records[static_cast<std::size_t>(k)] = text;
        return records;
    }
    TempDir dir;
    Bitmap drawing;
    std::vector<uint8_t> cals;
};

// Every header variant through check --json: the status, the findings by
// severity and the values read; whatever the driver reads is at worst a
// warning, and --strict turns those into errors.
TEST_F(Fidelity, CheckFindsWhatTheFormatDoesNotAllowAndFailsOnlyWhatCannotBeRead)
{
    // The variants below each start from these records and change one thing, so the findings can
    // be put down to that change.
    const std::vector<std::string> standard = StandardRecords(drawing.width, drawing.length, 200);
    std::vector<std::string> capitals = standard;
    // Only the keyword before the colon is raised. Each record must contain a colon, or the loop
    // would run past its text. The cast is there because toupper is undefined for negative char
    // values.
    for (std::string &r : capitals)
        for (std::size_t i = 0; i < r.find(':'); ++i)
            r[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(r[i])));
    std::vector<std::string> noSpace = standard;
    // Removes the single character after the colon, the space before the value.
    for (std::string &r : noSpace)
        r.erase(r.find(':') + 1, 1);
    std::vector<std::string> ids = standard;
    ids[0] = "srcdocid: DWG-4711 rev C";
    ids[3] = "figid: Sheet 2 of 7";
    ids[10] = "notes: checked 2019-05-02";
    // Two records lack their leading zeros, yet one code is expected, since the codes are compared
    // as a set.
    std::vector<std::string> unpadded = With(8, "rpelcnt: 83,57");
    unpadded[9] = "rdensty: 200";
    const std::string peers = std::string(QEL_SOURCE_DIR) + "/tests/data/peers/";

    // What check should say about one file. Both sets are compared whole, so an unexpected extra
    // finding fails as well as a missing one.
    struct Case {
        std::string file;
        std::string status;
        std::set<std::string> warnings;
        std::set<std::string> errors;
        int orientation; // 0: not read
    };
    // The order matters further down: entry 0 must stay the standard file and entry 2 the one in
    // capitals. An orientation that cannot be read counts as 1, while "90,270" is taken as
    // 090,270, which is 8. The header claiming 570 rows over data for 57 runs short and is an
    // error, not a warning.
    std::vector<Case> cases = {
        {Write("standard.cal", standard), "ok", {}, {}, 1},
        {Write("ids.cal", ids), "ok", {}, {}, 1},
        {Write("capitals.cal", capitals), "warning", {"keyword-case"}, {}, 1},
        {Write("nospace.cal", noSpace), "warning", {"no-space"}, {}, 1},
        {Write("nul.cal", standard, '\0'), "warning", {"nul-padding"}, {}, 1},
        {Write("crlf.cal", standard, '\0', "\r\n"), "warning", {"nul-padding", "line-end-padding"}, {}, 1},
        {Write("unpadded.cal", unpadded), "warning", {"unpadded"}, {}, 1},
        {Write("tab.cal", With(9, "rdensty:\t0200")), "warning", {"tab", "no-space"}, {}, 1},
        {Write("long-density.cal", With(9, "rdensty: 99999999999")), "warning", {"bad-density"}, {}, 1},
        {Write("density.cal", With(9, "rdensty: 0250")), "warning", {"density"}, {}, 1},
        {Write("nodensity.cal", With(9, "")), "warning", {"density-missing"}, {}, 1},
        {Write("odd-orient.cal", With(7, "rorient: 045,270")), "warning", {"bad-orientation"}, {}, 1},
        {Write("garbage-orient.cal", With(7, "rorient: garbage")), "warning", {"bad-orientation"}, {}, 1},
        {Write("short-orient.cal", With(7, "rorient: 90,270")), "warning", {"unpadded"}, {}, 8},
        {Write("misplaced.cal", With(10, "")), "warning", {"missing-record"}, {}, 1},
        {Write("trailing.cal", standard, ' ', "", std::vector<uint8_t>(40, 0x55)),
         "warning",
         {"bytes-after-image"},
         {},
         1},
        {Write("type2.cal", With(6, "rtype: 2")), "error", {}, {"header"}, 0},
        {Write("long.cal", With(8, "rpelcnt: 000083,000570")), "error", {}, {"data-short"}, 1},
        {peers + "gdal.cal", "ok", {}, {}, 1},
        {peers + "imagemagick.cal", "ok", {}, {}, 1},
        {peers + "imagemagick-300dpi.cal", "ok", {}, {}, 1},
        {peers + "imagemagick-righttop.cal", "warning", {"absolute-orientation"}, {}, 6},
        {peers + "graphicsmagick.cal", "warning", {"unknown-record", "missing-record"}, {}, 1},
        {peers + "graphicsmagick-150dpi.cal", "warning", {"unknown-record", "missing-record", "density"}, {}, 1},
    };
    // The eight valid orientations pass without a finding, and each reads back as its own number.
    for (int o = 1; o <= 8; ++o)
        cases.push_back({Write("orient" + std::to_string(o) + ".cal", With(7, std::string("rorient: ") + Rorient[o])),
                         "ok",
                         {},
                         {},
                         o});
    // Six bytes of plain text, far short of a header, so no value can be read from it.
    WriteFileBytes(dir.file("plain.txt"), {'h', 'e', 'l', 'l', 'o', '\n'});
    cases.push_back({dir.file("plain.txt"), "error", {}, {"not-cals"}, 0});
    std::vector<uint8_t> cut = cals;
    // The header is left whole, so the orientation is still read although the data run out.
    cut.resize(2048 + 30);
    WriteFileBytes(dir.file("cut.cal"), cut);
    cases.push_back({dir.file("cut.cal"), "error", {}, {"data-short"}, 1});

    // Four jobs may finish in any order, but the lines are matched to the cases by position, so
    // the output has to follow the arguments.
    std::vector<std::string> args = {"check", "--json", "-j", "4"};
    for (const Case &c : cases)
        args.push_back(c.file);
    const ToolResult check = RunCals(args);
    // A single file with an error is enough to make the whole run fail.
    EXPECT_EQ(check.status, 1);
    const std::vector<nlohmann::json> lines = JsonLines(check.out);
    // Has to stop the test on a mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(lines.size(), cases.size()) << check.out;
    std::size_t ok = 0, warned = 0, failed = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        const nlohmann::json &line = lines[i];
        SCOPED_TRACE(c.file + "\n" + line.dump());
        EXPECT_EQ(line.at("file"), c.file);
        EXPECT_EQ(line.at("status"), c.status);
        EXPECT_EQ(Codes(line, "warning"), c.warnings);
        EXPECT_EQ(Codes(line, "error"), c.errors);
        if (c.orientation != 0) {
            EXPECT_EQ(line.at("orientation"), c.orientation);
            EXPECT_EQ(line.at("rorient"), Rorient[c.orientation]);
            // rfind from position 0 tests for a prefix. The files under peers have sizes of their
            // own, so the width is checked only for those written here.
            if (c.file.rfind(peers, 0) != 0) {
                EXPECT_EQ(line.at("width"), 83u);
            }
        }
        // The key "record" must be present even where its value is null, because at() throws on a
        // missing key.
        for (const auto &f : line.at("findings")) {
            EXPECT_FALSE(f.at("message").get<std::string>().empty());
            EXPECT_TRUE(f.at("record").is_null() || f.at("record").is_string());
        }
        (c.status == "ok" ? ok : c.status == "warning" ? warned : failed)++;
    }
    EXPECT_EQ(lines[0].at("data_bytes"), cals.size() - 2048);
    EXPECT_EQ(lines[0].at("dpi"), 200);
    // The counts come from the expected states, not from the output. The summary goes to standard
    // error, which leaves standard output as pure JSON.
    const std::string summary = std::to_string(cases.size()) + " files: " + std::to_string(ok) + " ok, " +
                                std::to_string(warned) + " with warnings, " + std::to_string(failed) + " failed";
    EXPECT_TRUE(Contains(check.err, summary)) << check.err;

    // Warnings alone pass; --strict fails them.  The text form names each
    // finding, with header text escaped and trimmed.
    const std::string odd = Write("odd.cal", With(7, "rorient: \033[2J    "));
    // Two files that have warnings only. The escape character in the first must come out as the
    // text \033, and the blanks after it must be gone.
    const ToolResult lenient = RunCals({"check", odd, cases[2].file});
    EXPECT_EQ(lenient.status, 0) << lenient.err;
    EXPECT_TRUE(Contains(lenient.out, "odd.cal: warning: rorient: \"\\033[2J\" is none of the eight")) << lenient.out;
    EXPECT_TRUE(Contains(lenient.out, "capitals.cal: warning: keywords not in lower case: SRCDOCID")) << lenient.out;
    EXPECT_TRUE(Contains(lenient.err, "2 files: 0 ok, 2 with warnings, 0 failed")) << lenient.err;
    const ToolResult strict = RunCals({"check", "--strict", "--json", odd});
    EXPECT_EQ(strict.status, 1);
    const std::vector<nlohmann::json> strictLines = JsonLines(strict.out);
    ASSERT_EQ(strictLines.size(), 1u);
    EXPECT_EQ(strictLines[0].at("status"), "error");
    // The same findings now count as errors; the escape character brings a code of its own beside
    // the bad orientation.
    EXPECT_EQ(Codes(strictLines[0], "error"), (std::set<std::string>{"bad-orientation", "control-character"}));
    EXPECT_EQ(RunCals({"check", "--bogus", odd}).status, 2);
}

// A sheet stored in each of the eight orientations comes out of CALS ->
// PNG upright (read back with libpng), and as stored with --orientation
// keep; CALS -> TIFF states the orientation in the TIFF's tag (read with
// libtiff) over the same data, and TIFF -> CALS brings it back.
TEST_F(Fidelity, OrientationIsAppliedWhereTheOutputCannotStateIt)
{
    // Each round goes through PNG, PBM and TIFF and back to CALS, starting from the same data with
    // only record 7 changed.
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const std::string name = "o" + std::to_string(o);
        const std::string in = Write(name + ".cal", With(7, std::string("rorient: ") + Rorient[o]));
        const std::string png = dir.file(name + ".png"), kept = dir.file(name + "-kept.png");
        ToolResult run = RunCals({"convert", in, png});
        ASSERT_EQ(run.status, 0) << run.err;
        double dpi = 0;
        // The expected picture is the stored drawing turned by the helper; for 5 to 8 the width
        // and length change places.
        EXPECT_EQ(ReadPng(png, &dpi), UprightNaively(drawing, o));
        EXPECT_NEAR(dpi, 200, 0.5);
        run = RunCals({"convert", "--orientation", "keep", in, kept});
        ASSERT_EQ(run.status, 0) << run.err;
        // With keep the stored rows come out unturned, whatever the header says.
        EXPECT_EQ(ReadPng(kept, &dpi), drawing);
        const std::string pbm = dir.file(name + ".pbm");
        ASSERT_EQ(RunCals({"convert", in, pbm}).status, 0);
        EXPECT_EQ(ReadPbm(pbm), UprightNaively(drawing, o));

        const std::string tif = dir.file(name + ".tif"), back = dir.file(name + "-back.cal");
        ASSERT_EQ(RunCals({"convert", in, tif}).status, 0);
        TIFF *t = TIFFOpen(tif.c_str(), "r");
        ASSERT_NE(t, nullptr);
        // Starts at 0, which is no valid orientation, so a match must come from libtiff. The
        // Defaulted call returns 1 for an absent tag, so the first round passes with or without
        // it.
        uint16_t orientation = 0;
        EXPECT_EQ(TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation), 1);
        EXPECT_EQ(orientation, o);
        TIFFClose(t);
        // The data are carried over unturned, so the tag alone tells how the sheet lies.
        EXPECT_EQ(ReadTiffFacts(tif).strip0, Data());
        ASSERT_EQ(RunCals({"convert", tif, back}).status, 0);
        const std::vector<uint8_t> bytes = ReadFileBytes(back);
        // Record 7 starts at byte 896. The keyword, colon and space take 9 characters and the
        // value 7, which makes the 16 compared.
        EXPECT_EQ(std::string(bytes.begin() + 7 * 128, bytes.begin() + 7 * 128 + 16),
                  std::string("rorient: ") + Rorient[o]);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 2048, bytes.end()), Data());
    }
    // Row images are upright: they become the normal page.
    const std::string png = dir.file("plain.png"), fromPng = dir.file("from-png.cal");
    WritePng(png, drawing, 1);
    ASSERT_EQ(RunCals({"convert", "--dpi", "300", png, fromPng}).status, 0);
    const ToolResult info = RunCals({"info", "--json", fromPng});
    // "000,270" is the pair for orientation 1.
    EXPECT_EQ(JsonLines(info.out).at(0).at("rorient"), "000,270") << info.out;
    EXPECT_EQ(RunCals({"convert", "--orientation", "sideways", fromPng, dir.file("x.png")}).status, 2);
}

// No density: written at 300 dpi with a warning.  Unequal densities: the
// sheet would be distorted, so refused unless --dpi says what to write.
TEST_F(Fidelity, MissingDensityIsSaidAndUnequalDensitiesAreRefused)
{
    const std::string png = dir.file("nodpi.png"), out = dir.file("nodpi.cal");
    // Written without a density, so the tool has to fall back on its own value.
    WritePng(png, drawing, 1);
    ToolResult run = RunCals({"convert", png, out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, "nodpi.png: no density in input: wrote 300 dpi; use --dpi")) << run.err;
    // Reads the file back to check that the density announced in the warning is the one in the
    // header.
    EXPECT_EQ(JsonLines(RunCals({"info", "--json", out}).out).at(0).at("dpi"), 300);
    run = RunCals({"convert", "--dpi", "400", png, dir.file("dpi.cal")});
    EXPECT_EQ(run.status, 0);
    // A density given by the user is no guess, so the warning must not appear.
    EXPECT_FALSE(Contains(run.err, "no density")) << run.err;

    const std::string tif = dir.file("unequal.tif");
    WriteTiff(tif, drawing, {"g4", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 0}, 200);
    // Opens the finished TIFF for update and halves the density down the page: 200 dpi across
    // against 100 down.
    TIFF *t = TIFFOpen(tif.c_str(), "r+");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 100.0f);
    // The changed tag reaches the file only when the directory is written again.
    TIFFRewriteDirectory(t);
    TIFFClose(t);
    run = RunCals({"convert", tif, dir.file("unequal.cal")});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.err, "differs from the density down (100 dpi)")) << run.err;
    // Uses the output name of the refused run without --force, which works only if that run left
    // no file.
    run = RunCals({"convert", "--dpi", "200", tif, dir.file("unequal.cal")});
    EXPECT_EQ(run.status, 0) << run.err;
}

// cals set rewrites the records asked for through the driver, keeps the
// data bytes and the file's mode, leaves no temporary, and refuses texts
// the header cannot hold, leaving the file as it was.
TEST_F(Fidelity, SetRewritesTheHeaderAndKeepsTheData)
{
    // Record 1 is not among those set below, so it must survive. The five bytes after the image
    // must survive too, as everything from byte 2048 on is compared.
    std::vector<std::string> records = With(1, "dstdocid: ARCHIVE-9");
    const std::string file = Write("edit.cal", records, ' ', "", std::vector<uint8_t>(5, 0x55));
    const std::vector<uint8_t> before = ReadFileBytes(file);
    // Counted once the file exists, so a temporary left by any later run would raise the number.
    const std::size_t files = ListDir(dir.path()).size();
    // A mode that a newly created file would not normally get, so a rewrite that lost the old mode
    // is noticed.
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    // Gives values in both spellings, as a separate argument and after an equals sign.
    ToolResult run =
        RunCals({"set", "--figid", "Sheet 2 of 7", "--notes=rev B", "--orientation", "6", "--dpi", "400", file});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<uint8_t> after = ReadFileBytes(file);
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + 2048, after.end()),
              std::vector<uint8_t>(before.begin() + 2048, before.end()));
    struct stat about {};
    ASSERT_EQ(stat(file.c_str(), &about), 0);
    // The mask drops the file type and keeps the permission and special bits.
    EXPECT_EQ(about.st_mode & 07777, 0640u);
    const nlohmann::json info = JsonLines(RunCals({"info", "--json", file}).out).at(0);
    EXPECT_EQ(info.at("records").at("figid"), "Sheet 2 of 7");
    EXPECT_EQ(info.at("records").at("notes"), "rev B");
    EXPECT_EQ(info.at("records").at("dstdocid"), "ARCHIVE-9");
    EXPECT_EQ(info.at("records").at("srcdocid"), "NONE");
    EXPECT_EQ(info.at("rorient"), "270,270");
    EXPECT_EQ(info.at("dpi"), 400);
    EXPECT_EQ(ListDir(dir.path()).size(), files); // no temporary left

    // "figid: " takes 7 of the 128 bytes and leaves 121, so 122 characters is one too many.
    const std::string too = std::string(122, 'x');
    // One text for each reason to refuse: a control character, too great a length, and a character
    // outside ASCII.
    for (const std::vector<std::string> &refused :
         {std::vector<std::string>{"--notes", "tab\there"}, std::vector<std::string>{"--figid", too},
          std::vector<std::string>{"--srcdocid", "caf\xc3\xa9"}}) {
        std::vector<std::string> args = {"set"};
        args.insert(args.end(), refused.begin(), refused.end());
        args.push_back(file);
        run = RunCals(args);
        EXPECT_EQ(run.status, 1) << refused[0];
        // substr(2) drops the two dashes, so "--figid" is looked for as "figid: ".
        EXPECT_TRUE(Contains(run.err, refused[0].substr(2) + ": ")) << run.err; // the record, and its limit
        // The limit depends on the keyword: "srcdocid: " takes 10 bytes and leaves 118, "notes: "
        // takes 7 and leaves 121.
        EXPECT_TRUE(Contains(run.err, refused[0] == "--srcdocid" ? "up to 118 characters"
                                      : refused[0] == "--figid"  ? "the record holds 121"
                                                                 : "up to 121 characters"))
            << run.err;
        // Compared with the file after the successful change, so a refusal must neither alter it
        // nor undo that change.
        EXPECT_EQ(ReadFileBytes(file), after);
    }
    EXPECT_EQ(ListDir(dir.path()).size(), files);
    // Nothing to set, or an orientation outside 1 to 8, is wrong usage and gives 2; a file that
    // does not exist gives 1.
    EXPECT_EQ(RunCals({"set", file}).status, 2);
    EXPECT_EQ(RunCals({"set", "--orientation", "9", file}).status, 2);
    EXPECT_EQ(RunCals({"set", "--notes", "x", dir.file("missing.cal")}).status, 1);
}

} // namespace
