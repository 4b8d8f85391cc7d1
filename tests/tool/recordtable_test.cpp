// The records the tool names are the driver's own: every text record of
// the format's table is written by the driver at its place under its
// keyword when `cals set` asks for it, and `cals info --json` reports each
// record as the driver read it, whatever spelling, padding or stray byte
// the file holds.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "shell.h"
#include "format/records.h"
#include "tempdir.h"
#include "toolfixtures.h"

namespace {

nlohmann::json InfoOf(const std::string &file)
{
    const ToolResult run = RunCals({"info", "--json", file});
    EXPECT_EQ(run.status, 0) << run.err;
    return nlohmann::json::parse(run.out.substr(0, run.out.find('\n')));
}

std::string CalsFile(const TempDir &dir, const std::string &name, const std::vector<std::string> &records)
{
    Bitmap sheet = MakeDrawing(64, 48);
    std::vector<uint8_t> bytes = HeaderOf(records);
    const std::vector<uint8_t> data = EncodeG4(sheet, dir.file(name + ".scratch"));
    bytes.insert(bytes.end(), data.begin(), data.end());
    const std::string path = dir.file(name);
    WriteFileBytes(path, bytes);
    return path;
}

TEST(RecordTable, EveryTextRecordTheToolSetsIsWrittenByTheDriverAtItsPlace)
{
    TempDir dir;
    const std::string file = CalsFile(dir, "all.cal", StandardRecords(64, 48, 200));
    std::vector<std::string> args = {"set"};
    for (const CalsRecord &row : CalsRecords)
        if (row.kind == CalsValueKind::Text)
            args.push_back("--" + std::string(row.keyword) + "=T" + std::to_string(row.index));
    args.push_back(file);
    const ToolResult run = RunCals(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<unsigned char> bytes = ReadFileBytes(file);
    const nlohmann::json records = InfoOf(file).at("records");
    for (const CalsRecord &row : CalsRecords) {
        SCOPED_TRACE(std::string(row.keyword));
        const std::string record(bytes.begin() + row.index * CalsRecordSize,
                                 bytes.begin() + (row.index + 1) * CalsRecordSize);
        EXPECT_EQ(record.substr(0, row.keyword.size() + 2), std::string(row.keyword) + ": ");
        ASSERT_TRUE(records.contains(std::string(row.keyword)));
        if (row.kind == CalsValueKind::Text) {
            EXPECT_EQ(records.at(std::string(row.keyword)), "T" + std::to_string(row.index));
        }
    }
    EXPECT_EQ(records.size(), CalsRecordRowCount); // nothing the table does not name
}

// What info reports for a record is what the driver read from it, so
// what convert carries: a misspelt keyword under the name it is read as,
// a text cut at a NUL, tabs after the colon skipped, numbers as the format
// writes them.  Records the format has no row for stay as the file holds
// them.
TEST(RecordTable, InfoReportsTheDriversReadingOfEachRecord)
{
    TempDir dir;
    std::vector<std::string> records = {
        "SCRDOCID: DWG-1234",
        std::string("figid: AB\0CD", 12),
        "notes:\t\tindented by tabs",
        "rtype: 001",
        "rorient: 90,270",
        "rpelcnt: 64, 48",
        "rdensity: 200",
        "vendor: scanner 7",
    };
    const std::string file = CalsFile(dir, "odd.cal", records);
    const nlohmann::json got = InfoOf(file).at("records");
    const nlohmann::json want = {
        {"srcdocid", "DWG-1234"}, {"figid", "AB"},         {"notes", "indented by tabs"},
        {"rtype", "1"},           {"rorient", "090,270"},  {"rpelcnt", "000064,000048"},
        {"rdensty", "0200"},      {"vendor", "scanner 7"},
    };
    EXPECT_EQ(got, want) << got.dump();

    const ToolResult run = RunCals({"convert", file, dir.file("odd.tif")});
    ASSERT_EQ(run.status, 0) << run.err;
    ToolResult tiffinfo;
    tiffinfo.out = Shell("tiffinfo " + dir.file("odd.tif") + " 2>/dev/null", &tiffinfo.status);
    EXPECT_NE(tiffinfo.out.find("DocumentName: DWG-1234"), std::string::npos) << tiffinfo.out;
    EXPECT_NE(tiffinfo.out.find("figid: AB\n"), std::string::npos) << tiffinfo.out;
}

} // namespace
