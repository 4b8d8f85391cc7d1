// `cals index` and `cals search` over a small archive on disk: what the
// catalogue keeps of each sheet, bringing it up to date, queries as
// people type them, and files that must not get in.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/presentation.h"
#include "walk.h"
#include "tempdir.h"
#include "toolfixtures.h"

namespace {

// Opens the stream truncating, so a second call on a path replaces its old content. Binary mode
// keeps the bytes exactly as given.
void Write(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A sheet with its own srcdocid and figid.
std::vector<uint8_t> Sheet(const std::string &srcdocid, const std::string &figid, const std::string &scratch)
{
    // The keys are record positions counted from 0, so 0 replaces srcdocid and 3 replaces figid.
    // The other records keep what MakeCalsWith gives them, and each sheet is 300 by 200 pels at
    // 200 dpi.
    return MakeCalsWith(MakeDrawing(300, 200), 200, {{0, "srcdocid: " + srcdocid}, {3, "figid: " + figid}}, scratch);
}

// Takes JSON Lines apart, one object for each line. Empty output gives an empty vector, and a line
// that is not JSON makes parse throw, which gtest reports as a failure of the running test.
std::vector<nlohmann::json> Lines(const std::string &out)
{
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// The paths a search finds, in any order.
std::set<std::string> Found(const std::string &catalogue, const std::string &query)
{
    // A search that exits with a nonzero status gives the empty set, just like one that matches
    // nothing. A test that must tell the two apart runs the search itself and looks at its status.
    // Being a set, the result also hides how often a path was listed.
    const ToolResult r = RunCals({"search", "--json", "--catalogue", catalogue, query});
    std::set<std::string> paths;
    if (r.status == 0) {
        for (const nlohmann::json &line : Lines(r.out))
            paths.insert(line["path"].get<std::string>());
    }
    return paths;
}

// Each test gets a new fixture whose SetUp builds an archive of four sheets: two good CALS files
// in dwg01, and in dwg02 one cut short and a TIFF converted from sheet2. The counts expected in
// the tests rest on these four, so a file added here changes them all.
class Catalogue : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The catalogue and the scratch file lie beside the archive root and not in it, so a walk
        // of the root does not meet them and the count stays at four.
        root = dir.path() + "/archive";
        db = dir.path() + "/catalogue.db";
        ::mkdir(root.c_str(), 0755);
        ::mkdir((root + "/dwg01").c_str(), 0755);
        ::mkdir((root + "/dwg02").c_str(), 0755);
        const std::string scratch = dir.path() + "/scratch.tif";
        Write(root + "/dwg01/sheet1.cal", Sheet("DWG-1234", "Bracket assembly", scratch));
        Write(root + "/dwg01/sheet2.cal", Sheet("DWG-5678", "Hinge plate", scratch));
        std::vector<uint8_t> cut = Sheet("DWG-9999", "Cut short", scratch);
        // Keeps the whole 2048-byte header and only 40 bytes of the image data. The records can
        // therefore be read and searched, while decoding runs out of data.
        cut.resize(2048 + 40);
        Write(root + "/dwg02/short.cal", cut);
        // The conversion goes through the tool itself, so the TIFF has the records that convert
        // writes. A fatal failure here makes gtest skip the test body.
        const ToolResult tif = RunCals({"convert", root + "/dwg01/sheet2.cal", root + "/dwg02/copy.tif"});
        ASSERT_EQ(tif.status, 0) << tif.err;
    }

    // Extra options go in before the root, which stays the last argument. It indexes into db each
    // time, so a second call in the same test is an update of what the first one stored.
    ToolResult Index(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"index", "--catalogue", db};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(root);
        return RunCals(args);
    }

    TempDir dir;
    std::string root, db;
};

// Indexes twice over: first plainly into db, then with --verify into catalogues of their own, to
// show which facts come from the header alone and which need the data decoded.
TEST_F(Catalogue, KeepsEachSheetsFactsRecordsAndFindings)
{
    const ToolResult r = Index();
    ASSERT_EQ(r.status, 0) << r.err;
    // All four files count as added because the catalogue is new. The short sheet is not among the
    // errors, since nothing has looked at its data yet.
    EXPECT_NE(r.out.find("4 sheets (4 added, 0 changed, 0 unchanged, 0 removed; 0 with errors)"), std::string::npos)
        << r.out;

    const ToolResult found = RunCals({"search", "--json", "--catalogue", db, "DWG-1234"});
    ASSERT_EQ(found.status, 0) << found.err;
    const std::vector<nlohmann::json> lines = Lines(found.out);
    ASSERT_EQ(lines.size(), 1u) << found.out;
    // The reference is const, so operator[] cannot add a missing key and requires that the key
    // exists. That is why the absent notes record is tested with contains().
    const nlohmann::json &sheet = lines[0];
    EXPECT_EQ(sheet["path"], "dwg01/sheet1.cal");
    // The id is the path relative to the root, encoded as one URL segment, so the slash becomes
    // %2F.
    EXPECT_EQ(sheet["id"], "dwg01%2Fsheet1.cal");
    EXPECT_EQ(sheet["folder"], "dwg01");
    EXPECT_EQ(sheet["format"], "cal");
    EXPECT_EQ(sheet["width"], 300);
    EXPECT_EQ(sheet["length"], 200);
    EXPECT_EQ(sheet["dpi"], 200);
    EXPECT_EQ(sheet["records"]["figid"], "Bracket assembly");
    EXPECT_FALSE(sheet["records"].contains("notes")) << "NONE is an empty record";
    EXPECT_EQ(sheet["status"], "ok");

    // The TIFF made from sheet 2 carries its records: both are found.
    EXPECT_EQ(Found(db, "DWG-5678"), (std::set<std::string>{"dwg01/sheet2.cal", "dwg02/copy.tif"}));

    // Without --verify the data are not decoded; with it, the short sheet
    // is an error with check's reason, and can be searched for by it.
    EXPECT_EQ(Found(db, "DWG-9999"), std::set<std::string>{"dwg02/short.cal"});
    // Every sheet is new to this separate catalogue file, so the result does not depend on what
    // the run without --verify stored in db.
    const ToolResult verified = RunCals({"index", "--verify", "--catalogue", dir.path() + "/verified.db", root});
    // A bad sheet does not fail the run: its error is recorded in the catalogue and counted in the
    // summary, and the exit status stays 0.
    ASSERT_EQ(verified.status, 0) << verified.err;
    EXPECT_NE(verified.out.find("1 with errors"), std::string::npos) << verified.out;
    const ToolResult bad = RunCals({"search", "--json", "--catalogue", dir.path() + "/verified.db", "data-short"});
    ASSERT_EQ(bad.status, 0) << bad.err;
    const std::vector<nlohmann::json> badLines = Lines(bad.out);
    ASSERT_EQ(badLines.size(), 1u) << bad.out;
    EXPECT_EQ(badLines[0]["path"], "dwg02/short.cal");
    EXPECT_EQ(badLines[0]["status"], "error");
    EXPECT_NE(badLines[0]["findings"][0].get<std::string>().find("data ends at row"), std::string::npos)
        << badLines[0].dump();

    // A sheet too large to decode under --max-pels is not vouched for.
    const std::string small = dir.path() + "/small.db";
    // Each 300 by 200 sheet has 60000 pels, far above the limit of 1000.
    ASSERT_EQ(RunCals({"index", "--verify", "--max-pels", "1000", "--catalogue", small, root}).status, 0);
    const ToolResult large = RunCals({"search", "--json", "--catalogue", small, "too-many-pels"});
    ASSERT_EQ(large.status, 0) << large.err;
    const std::vector<nlohmann::json> largeLines = Lines(large.out);
    // Without this check the loop below would pass on an empty result without having tested a
    // single sheet.
    EXPECT_FALSE(largeLines.empty()) << large.out;
    for (const nlohmann::json &sheet : largeLines)
        EXPECT_EQ(sheet["status"], "error") << sheet.dump();
}

// Runs a table of queries against one index, comparing whole sets of paths, so a sheet too many
// fails as surely as one missing.
TEST_F(Catalogue, QueriesAsPeopleTypeThem)
{
    ASSERT_EQ(Index().status, 0);
    struct Case {
        const char *query;
        std::set<std::string> paths;
    };
    // The copy in dwg02 shares the records of sheet2, so words from those records find both files.
    // Words from a file name find just one: "sheet1" matches by name, and "NOT tif" drops copy.tif
    // by its extension. Lower-case "bracket" finds "Bracket assembly", so case does not matter,
    // and a keyword with a colon limits the word after it to that record.
    const Case cases[] = {
        {"bracket", {"dwg01/sheet1.cal"}},
        {"figid: hinge", {"dwg01/sheet2.cal", "dwg02/copy.tif"}},
        {"srcdocid: hinge", {}}, // a word of another record
        {"DWG-1234 OR DWG-5678", {"dwg01/sheet1.cal", "dwg01/sheet2.cal", "dwg02/copy.tif"}},
        {"DWG-5678 NOT tif", {"dwg01/sheet2.cal"}}, // the name is searched too
        {"brack*", {"dwg01/sheet1.cal"}},
        {"\"hinge plate\"", {"dwg01/sheet2.cal", "dwg02/copy.tif"}},
        {"sheet1", {"dwg01/sheet1.cal"}},
        {"nothing-like-it", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Found(db, c.query), c.paths) << c.query;
    // A query FTS5 cannot parse at all fails with its words, not a crash.
    const ToolResult broken = RunCals({"search", "--catalogue", db, "NOT"});
    // The search runs directly because Found would turn this failure into an empty set. NOT is an
    // operator, and here it has no operands.
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.err.find("syntax error"), std::string::npos) << broken.err;
}

// Follows one catalogue through three states: nothing changed, then one sheet edited, one removed
// and one added, and last a different root.
TEST_F(Catalogue, BringsItselfUpToDateByStamp)
{
    ASSERT_EQ(Index().status, 0);
    ToolResult again = Index();
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("(0 added, 0 changed, 4 unchanged, 0 removed"), std::string::npos) << again.out;

    const ToolResult set = RunCals({"set", "--figid", "Hinge plate rev B", root + "/dwg01/sheet2.cal"});
    ASSERT_EQ(set.status, 0) << set.err;
    ASSERT_EQ(::unlink((root + "/dwg02/copy.tif").c_str()), 0);
    const std::string scratch = dir.path() + "/scratch.tif";
    Write(root + "/dwg02/new.cal", Sheet("DWG-4711", "Cover", scratch));
    again = Index();
    ASSERT_EQ(again.status, 0) << again.err;
    // Four sheets less copy.tif plus new.cal makes four again. Sheet2 is the changed one, having a
    // new figid, and sheet1 and short.cal are the two unchanged.
    EXPECT_NE(again.out.find("4 sheets (1 added, 1 changed, 2 unchanged, 1 removed"), std::string::npos) << again.out;
    EXPECT_EQ(Found(db, "rev"), std::set<std::string>{"dwg01/sheet2.cal"});
    EXPECT_EQ(Found(db, "DWG-4711"), std::set<std::string>{"dwg02/new.cal"});
    // Before the update this query found copy.tif as well, so the row of a deleted file must leave
    // the search index too.
    EXPECT_EQ(Found(db, "DWG-5678"), std::set<std::string>{"dwg01/sheet2.cal"}) << "the removed copy is gone";

    // Another root into the same catalogue starts it afresh.
    const std::string other = dir.path() + "/other";
    ::mkdir(other.c_str(), 0755);
    Write(other + "/lone.cal", Sheet("DWG-0001", "Lone", scratch));
    const ToolResult moved = RunCals({"index", "--catalogue", db, other});
    ASSERT_EQ(moved.status, 0) << moved.err;
    // Starting afresh is announced on standard error but is no failure, and the run still exits
    // with 0.
    EXPECT_NE(moved.err.find("described another root"), std::string::npos) << moved.err;
    EXPECT_NE(moved.out.find("1 sheet (1 added"), std::string::npos) << moved.out;
    EXPECT_TRUE(Found(db, "DWG-4711").empty());
}

TEST_F(Catalogue, TakesNothingFromOutsideTheTreeAndNeverWaits)
{
    const std::string outside = dir.path() + "/outside.cal";
    Write(outside, Sheet("DWG-OUTSIDE", "Secret", dir.path() + "/scratch.tif"));
    // The link has the name of a sheet and points to a valid one, so only its being a link can
    // keep it out.
    ASSERT_EQ(::symlink(outside.c_str(), (root + "/dwg01/link.cal").c_str()), 0);
    // Opening a FIFO for reading blocks until a writer comes, and none ever does here. An indexer
    // that simply opened it would hang this test.
    ASSERT_EQ(::mkfifo((root + "/dwg01/pipe.cal").c_str(), 0644), 0);
    // This link leads to the directory above the root. A walk that followed it would reach
    // outside.cal and then the archive itself again, in a loop.
    ASSERT_EQ(::symlink(dir.path().c_str(), (root + "/up").c_str()), 0);
    const ToolResult r = Index();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("4 sheets"), std::string::npos) << r.out;
    EXPECT_TRUE(Found(db, "secret").empty());

    // Nor is the catalogue itself opened through a link.
    const std::string link = dir.path() + "/link.db";
    // The target is the catalogue just indexed, in which "bracket" has a match, so the failure
    // below comes from the link alone.
    ASSERT_EQ(::symlink(db.c_str(), link.c_str()), 0);
    const ToolResult linked = RunCals({"search", "--catalogue", link, "bracket"});
    EXPECT_EQ(linked.status, 1);
    EXPECT_NE(linked.err.find("cannot open the catalogue"), std::string::npos) << linked.err;
}

TEST(CatalogueIds, PercentEncodeAllButUnreservedBytes)
{
    // Each pair is a path and its id. Encoding works on bytes and not on characters, so the two
    // UTF-8 bytes C3 84 give two escapes. The percent sign is itself encoded as %25, which keeps
    // it apart from the start of an escape.
    const std::pair<std::string, std::string> cases[] = {
        {"sheet.cal", "sheet.cal"},
        {"dwg01/sheet 1.cal", "dwg01%2Fsheet%201.cal"},
        {"a%b/c~d_e-f", "a%25b%2Fc~d_e-f"},
        {"\xc3\x84.cal", "%C3%84.cal"},
    };
    for (const auto &[path, id] : cases)
        EXPECT_EQ(catalogue::IiifId(path), id) << path;
}

TEST(CatalogueOrder, NaturalOrderTakesDigitRunsAsNumbers)
{
    // Compared as text, sheet10 would come before sheet2; as numbers 2 is less than 10. In
    // sheet02b the run 02 equals 2, so the next character decides, and '.' sorts before 'b'.
    const std::vector<std::string> sorted = {"a/sheet1.cal",  "a/sheet2.cal",   "a/sheet02b.cal",
                                             "a/sheet10.cal", "a/sheet10a.cal", "a/sheet100.cal",
                                             "b1/x",          "b2/x",           "b10/x"};
    // Compares every pair in both directions and each name with itself. NaturalLess must be false
    // for equal names, as std::sort requires of a comparison.
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        for (std::size_t j = 0; j < sorted.size(); ++j)
            EXPECT_EQ(files::NaturalLess(sorted[i], sorted[j]), i < j) << sorted[i] << " / " << sorted[j];
    }
}

// A catalogue in memory with sheets in three folders, some turned.
std::unique_ptr<catalogue::Catalogue> Archive()
{
    std::string error;
    // SQLite keeps a ":memory:" database inside its connection, so the sheets last only as long as
    // the returned object.
    auto c = catalogue::Catalogue::Open(":memory:", true, &error);
    EXPECT_TRUE(c) << error;
    struct Sheet {
        const char *path;
        const char *figid;
        int32_t orientation;
    };
    // The rows go in out of order (10, 2, 1), so a sorted manifest cannot come from the order of
    // insertion. The set also holds a sheet without a figid, a folder whose only content is
    // another folder, and a sheet directly at the root.
    const Sheet sheets[] = {
        {"dwg01/sheet10.cal", "Sheet ten", 1}, {"dwg01/sheet2.cal", "", 6},     {"dwg01/sheet1.cal", "Cover", 1},
        {"dwg02/rev/a.cal", "Rev A", 1},       {"loose.cal", "Loose sheet", 3},
    };
    for (const Sheet &sheet : sheets) {
        catalogue::SheetRow row;
        row.path = sheet.path;
        row.folder = catalogue::FolderOf(row.path);
        row.format = "cal";
        row.sheet = {300, 200, 200, 200, *OrientationFromTiff(sheet.orientation), {}};
        // An empty figid leaves the row without any records, which makes the manifest fall back on
        // the file name for its label.
        if (*sheet.figid != '\0')
            row.sheet.records = {{"figid", sheet.figid}, {"srcdocid", "DWG-1"}};
        row.status = "ok";
        EXPECT_TRUE(c->Put(row, &error)) << error;
    }
    return c;
}

TEST(CataloguePresentation, ManifestHasACanvasPerSheetInNaturalOrder)
{
    auto c = Archive();
    const std::string base = "http://archive:8182";
    const auto manifest = catalogue::ManifestJson(*c, "dwg01", base);
    ASSERT_TRUE(manifest);
    const nlohmann::json &m = *manifest;
    EXPECT_EQ(m["@context"], "http://iiif.io/api/presentation/3/context.json");
    EXPECT_EQ(m["type"], "Manifest");
    EXPECT_EQ(m["id"], base + "/iiif/manifest/dwg01");
    ASSERT_EQ(m["items"].size(), 3u);
    const char *const labels[] = {"Cover", "sheet2.cal", "Sheet ten"}; // figid, else the file name
    // These stand in the same order as the labels, so index i names the same sheet in both arrays.
    const char *const ids[] = {"dwg01%2Fsheet1.cal", "dwg01%2Fsheet2.cal", "dwg01%2Fsheet10.cal"};
    for (std::size_t i = 0; i < 3; ++i) {
        const nlohmann::json &canvas = m["items"][i];
        EXPECT_EQ(canvas["type"], "Canvas");
        EXPECT_EQ(canvas["label"]["none"][0], labels[i]);
        // A IIIF canvas holds annotation pages, and those hold the annotations, hence two levels
        // of items.
        const nlohmann::json &annotation = canvas["items"][0]["items"][0];
        EXPECT_EQ(annotation["motivation"], "painting");
        EXPECT_EQ(annotation["target"], canvas["id"]);
        EXPECT_EQ(annotation["body"]["service"][0]["id"], base + "/iiif/3/" + ids[i]);
        EXPECT_EQ(annotation["body"]["service"][0]["type"], "ImageService3");
        EXPECT_EQ(annotation["body"]["width"], canvas["width"]);
    }
    // Turned a quarter (orientation 6), the sheet is viewed 200 wide.
    EXPECT_EQ(m["items"][1]["width"], 200);
    EXPECT_EQ(m["items"][1]["height"], 300);
    EXPECT_EQ(m["items"][0]["width"], 300);
    EXPECT_FALSE(catalogue::ManifestJson(*c, "dwg02", base)) << "dwg02 holds only a folder";
}

TEST(CataloguePresentation, CollectionsNestFolders)
{
    auto c = Archive();
    const std::string base = "http://a";
    const auto top = catalogue::CollectionJson(*c, "", base);
    ASSERT_TRUE(top);
    EXPECT_EQ((*top)["id"], "http://a/iiif/collection/top");
    std::vector<std::string> items;
    for (const nlohmann::json &item : (*top)["items"])
        items.push_back(item["type"].get<std::string>() + " " + item["id"].get<std::string>());
    // The root folder is the empty string and appears in ids as "top". Subfolders come first as
    // collections, then one manifest for the sheets directly in the folder, here loose.cal. The
    // folder dwg02/rev is absent because only direct children are listed.
    EXPECT_EQ(items, (std::vector<std::string>{"Collection http://a/iiif/collection/dwg01",
                                               "Collection http://a/iiif/collection/dwg02",
                                               "Manifest http://a/iiif/manifest/top"}));
    const auto dwg02 = catalogue::CollectionJson(*c, "dwg02", base);
    ASSERT_TRUE(dwg02);
    ASSERT_EQ((*dwg02)["items"].size(), 1u);
    EXPECT_EQ((*dwg02)["items"][0]["id"], "http://a/iiif/collection/dwg02%2Frev");
    EXPECT_FALSE(catalogue::CollectionJson(*c, "nowhere", base));
}

TEST(CataloguePresentation, FolderIdsRoundTripAndRefuseWhatIsNotBelowTheRoot)
{
    // FolderOfId returns an optional, which equals a string only if it holds a value, so an id
    // that is refused fails here too. The empty string, the root, must also survive the round
    // trip.
    for (const std::string folder : {"", "dwg01", "dwg02/rev", "a b/%c"})
        EXPECT_EQ(catalogue::FolderOfId(catalogue::FolderId(folder)), folder) << folder;
    // The ids cover steps upward, an absolute path, empty segments in the middle and at the end, a
    // cut and a non-hex escape, and a NUL byte. The checks must apply after decoding: "a%2F..%2Fb"
    // has no slash until it becomes "a/../b".
    for (const std::string id : {"..", "a%2F..%2Fb", "%2Fetc", "a%2F%2Fb", "a%2", "a%zz", "a%00b", ".", "a%2F"})
        EXPECT_FALSE(catalogue::FolderOfId(id)) << id;
}

} // namespace
