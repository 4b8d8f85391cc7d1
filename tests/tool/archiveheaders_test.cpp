// Headers as archives hold them: records in another order (files that
// begin "rtype:", "rorient:" or "version:"), a density missing, zero or
// unreadable, a misspelt keyword, an orientation written with the line
// direction absolute, control characters inside records.  Each is read,
// check names it, and convert says what it wrote in its place; files that
// only look like headers are still refused.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "shell.h"
#include "orientation.h"
#include "tempdir.h"
#include "toolfixtures.h"

namespace {

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

std::set<std::string> WarningCodes(const nlohmann::json &line)
{
    std::set<std::string> codes;
    for (const auto &f : line.at("findings"))
        codes.insert(f.at("code").get<std::string>() + (f.at("severity") == "error" ? "!" : ""));
    return codes;
}

const std::string Peers = std::string(QEL_SOURCE_DIR) + "/tests/data/peers/";

// The records the format writes, by keyword, for a 64 x 48 sheet.
std::vector<std::string> Standard()
{
    return StandardRecords(64, 48, 200);
}

std::vector<std::string> Reordered(const std::vector<std::size_t> &order, std::vector<std::string> records = Standard())
{
    records.resize(16);
    std::vector<std::string> out;
    for (const std::size_t k : order)
        out.push_back(k < records.size() ? records[k] : "");
    return out;
}

std::vector<std::string> With(std::size_t k, const std::string &record)
{
    std::vector<std::string> records = Standard();
    records.resize(16);
    records[k] = record;
    return records;
}

class ArchiveHeaders : public ::testing::Test {
protected:
    std::string Write(const std::string &name, const std::vector<std::string> &records)
    {
        std::vector<uint8_t> bytes = HeaderOf(records);
        bytes.insert(bytes.end(), data.begin(), data.end());
        WriteFileBytes(dir.file(name), bytes);
        return dir.file(name);
    }

    TempDir dir;
    Bitmap sheet = MakeDrawing(64, 48);
    std::vector<uint8_t> data = EncodeG4(sheet, dir.file("scratch.tif"));
};

TEST_F(ArchiveHeaders, EachIsReadNamedByCheckAndSaidByConvert)
{
    struct Case {
        std::string file;
        std::set<std::string> findings; // codes; "!" marks an error
        int orientation;                // as read; 0: the file is refused
        int dpi;                        // as read by the driver
        std::string convertSays;        // on standard error; empty: nothing
    };
    const std::string noDensity = "no density in input: wrote 300 dpi; use --dpi";
    const std::vector<Case> cases = {
        {Write("rtype-first.cal", Reordered({6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15})),
         {"record-order"},
         1,
         200,
         ""},
        {Write("rorient-first.cal", Reordered({7, 6, 8, 9, 10, 0, 1, 2, 3, 4, 5, 11, 12, 13, 14, 15})),
         {"record-order"},
         1,
         200,
         ""},
        {Write("version-first.cal",
               [] {
                   std::vector<std::string> r = Reordered({11, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15});
                   r[0] = "version: MIL-STD-1840";
                   return r;
               }()),
         {"record-order", "unknown-record"},
         1,
         200,
         ""},
        {Write("no-density.cal", With(9, "")), {"density-missing"}, 1, 300, noDensity},
        {Write("zero-density.cal", With(9, "rdensty: 0000")), {"bad-density"}, 1, 300, noDensity},
        {Write("bad-density.cal", With(9, "rdensty: 2OO")), {"bad-density"}, 1, 300, noDensity},
        {Write("misspelt-density.cal", With(9, "rdensity: 0400")), {"misspelt-keyword"}, 1, 400, ""},
        {Write("control.cal", With(3, "figid: A\x01"
                                      "B \xe9t\xe9")),
         {"control-character"},
         1,
         200,
         ""},
        {Write("absolute.cal", With(7, "rorient: 270,000")),
         {"absolute-orientation"},
         5,
         200,
         "rorient: \"270,000\" is read as 270,090"},
        {Peers + "graphicsmagick-lefttop.cal",
         {"absolute-orientation", "unknown-record", "missing-record"},
         5,
         200,
         "is read as 270,090"},
        {Peers + "graphicsmagick-rightbottom.cal",
         {"absolute-orientation", "unknown-record", "missing-record"},
         7,
         200,
         "is read as 090,090"},
        {Peers + "graphicsmagick-leftbottom.cal",
         {"absolute-orientation", "unknown-record", "missing-record"},
         8,
         200,
         "is read as 090,270"},
        {Peers + "graphicsmagick-nodensity.cal",
         {"bad-density", "unknown-record", "missing-record"},
         1,
         300,
         noDensity},
        // A pair the format defines stays read by the format.
        {Write("defined.cal", With(7, "rorient: 180,270")), {}, 3, 200, ""},
        // Only whole headers of printable records with both rtype and
        // rpelcnt: a record padded with NULs, or one of the two missing,
        // leaves a file that does not begin with srcdocid unread.
        {Write("nul-padded.cal",
               [] {
                   std::vector<std::string> r = Reordered({6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15});
                   r[4] = std::string("srcdocid: NONE\0", 15);
                   return r;
               }()),
         {"not-cals!"},
         0,
         0,
         ""},
        {Write("no-pelcnt.cal", Reordered({6, 7, 9, 0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15})),
         {"not-cals!"},
         0,
         0,
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const ToolResult check = RunCals({"check", "--json", c.file});
        const nlohmann::json line = nlohmann::json::parse(check.out.substr(0, check.out.find('\n')));
        EXPECT_EQ(WarningCodes(line), c.findings) << line.dump();
        if (c.orientation == 0) {
            EXPECT_EQ(check.status, 1);
            continue;
        }
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_EQ(line.at("orientation"), c.orientation);
        EXPECT_EQ(line.at("dpi"), c.dpi);
        const std::string tif = dir.file("out.tif");
        const ToolResult convert = RunCals({"convert", "-f", c.file, tif});
        EXPECT_EQ(convert.status, 0) << convert.err;
        if (c.convertSays.empty()) {
            EXPECT_EQ(convert.err, "") << convert.err;
        } else {
            EXPECT_TRUE(Contains(convert.err, c.convertSays)) << convert.err;
        }
        EXPECT_EQ(ReadTiffFacts(tif).xres, c.dpi == 300 ? 300.0f : static_cast<float>(c.dpi));
    }
}

// GraphicsMagick and GDAL read headers in another order too; the tool
// reads the same sheet from them as they do, pel for pel.
TEST_F(ArchiveHeaders, PeersReadTheSameSheetFromHeadersInAnotherOrder)
{
    const std::string normal = Write("normal.cal", Standard());
    const std::string gdalNormal = Shell("gdalinfo -checksum " + normal + " 2>/dev/null | grep Checksum=");
    ASSERT_FALSE(gdalNormal.empty());
    const std::vector<std::vector<std::size_t>> orders = {
        {6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15}, // rtype first
        {7, 8, 6, 10, 9, 5, 4, 3, 2, 1, 0, 11, 12, 13, 14, 15}, // rorient first, srcdocid last
    };
    for (const std::vector<std::size_t> &order : orders) {
        const std::string cal = Write("moved.cal", Reordered(order));
        SCOPED_TRACE(std::to_string(order[0]));
        const ToolResult ours = RunCals({"convert", "-f", cal, dir.file("ours.pbm")});
        ASSERT_EQ(ours.status, 0) << ours.err;
        ASSERT_EQ(std::system(("gm convert " + cal + " " + dir.file("gm.pbm")).c_str()), 0);
        EXPECT_EQ(ReadPbm(dir.file("ours.pbm")), sheet);
        EXPECT_EQ(ReadPbm(dir.file("gm.pbm")), sheet);
        EXPECT_EQ(Shell("gdalinfo -checksum " + cal + " 2>/dev/null | grep Checksum="), gdalNormal);
    }
}

// The "rdensity:" of some archives is read as the record it misspells,
// in any case.
TEST_F(ArchiveHeaders, MisspeltDensityIsReadAsTheRecord)
{
    const ToolResult info = RunCals({"info", "--json", Write("rdensity.cal", With(9, "RDENSITY: 0400"))});
    ASSERT_EQ(info.status, 0) << info.err;
    const nlohmann::json line = nlohmann::json::parse(info.out);
    EXPECT_EQ(line.at("dpi"), 400);
    EXPECT_EQ(line.at("records").at("rdensty"), "0400");
    EXPECT_FALSE(line.at("records").contains("rdensity"));
}

// --join says the same as a single conversion, and a sheet without a
// density gets the default one, as there.
TEST_F(ArchiveHeaders, JoinSaysWhatItReadAndWroteInTheirPlace)
{
    const std::string tif = dir.file("joined.tif");
    const ToolResult run = RunCals({"convert", "--join", tif, Write("no-density.cal", With(9, "")),
                                    Write("absolute.cal", With(7, "rorient: 090,000"))});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, "no-density.cal: no density in input: wrote 300 dpi; use --dpi")) << run.err;
    EXPECT_TRUE(Contains(run.err, "absolute.cal: rorient: \"090,000\" is read as 090,270")) << run.err;
    EXPECT_EQ(ReadTiffFacts(tif).xres, 300.0f);
}

// A sheet whose rorient gives the line direction absolute comes out
// upright, pel for pel as the orientation it stands for.
TEST_F(ArchiveHeaders, AbsoluteOrientationsComeOutUpright)
{
    for (const auto &[record, orientation] :
         std::vector<std::pair<std::string, int>>{{"270,000", 5}, {"270,180", 6}, {"090,180", 7}, {"090,000", 8}}) {
        SCOPED_TRACE(record);
        const std::string cal = Write("turned.cal", With(7, "rorient: " + record));
        const std::string pbm = dir.file("upright.pbm");
        const ToolResult run = RunCals({"convert", "-f", cal, pbm});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(Contains(run.err, "the line direction taken as absolute")) << run.err;
        const Bitmap upright = ReadPbm(pbm);
        ASSERT_EQ(upright.width, sheet.length); // all four turn rows into columns
        ASSERT_EQ(upright.length, sheet.width);
        EXPECT_TRUE(SamePels(upright, UprightNaively(sheet, orientation)));
    }
}

// set edits the records of a file whose other records hold control
// characters or bytes past ASCII: those stay as the file holds them, and
// only --normalize, which rewrites every record, makes them fit, with a
// warning.
TEST_F(ArchiveHeaders, SetEditsAFileWithControlCharactersInItsRecords)
{
    std::vector<std::string> records = With(3, "figid: tab\there \xc4nderung\x7f");
    const std::string cal = Write("control.cal", records);
    const ToolResult run = RunCals({"set", "--notes", "rev C", cal});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(Contains(run.err, "made spaces")) << run.err;
    // (info --json writes the byte that is not UTF-8 as it stands, escaped.)
    EXPECT_TRUE(Contains(RunCals({"info", cal}).out, "notes: rev C"));
    EXPECT_TRUE(Contains(RunCals({"check", "--json", cal}).out, "control-character")) << "figid was not asked for";

    const ToolResult normalized = RunCals({"set", "--normalize", cal});
    ASSERT_EQ(normalized.status, 0) << normalized.err;
    EXPECT_TRUE(Contains(normalized.err, "figid: control characters made spaces")) << normalized.err;
    const nlohmann::json got = nlohmann::json::parse(RunCals({"info", "--json", cal}).out).at("records");
    EXPECT_EQ(got.at("notes"), "rev C");
    EXPECT_EQ(got.at("figid"), "tab here Aenderung"); // a byte that is not UTF-8 taken as Latin-1
    const ToolResult check = RunCals({"check", "--json", cal});
    EXPECT_EQ(check.status, 0);
    EXPECT_FALSE(Contains(check.out, "control-character")) << check.out;
}

// CALS to CALS carries such a record made fit, with the same warning.
TEST_F(ArchiveHeaders, CalsToCalsCarriesARecordWithControlCharactersMadeFit)
{
    const std::string cal = Write("nul.cal", With(10, std::string("notes: rev\tB\0C", 14)));
    const ToolResult run = RunCals({"convert", cal, dir.file("copy.cal")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, "notes: control characters made spaces")) << run.err;
    const nlohmann::json info = nlohmann::json::parse(RunCals({"info", "--json", dir.file("copy.cal")}).out);
    EXPECT_EQ(info.at("records").at("notes"), "rev B"); // the driver's reading ends at the NUL
}

} // namespace
