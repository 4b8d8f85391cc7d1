// Many sheets joined into one PDF: pages of one size drawn alike share
// what they hold alike, and each still shows its own sheet as poppler
// renders it, beside the PNG the tool makes of that sheet.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell.h"
#include "tempdir.h"
#include "toolfixtures.h"

namespace {

// The content stream of each page, as qpdf --show-pages lists them
// ("page 1: 3 0 R", then "  content:", then "    4 0 R").
std::vector<std::string> ContentsOfPages(const std::string &pdf)
{
    std::vector<std::string> contents;
    std::istringstream lines(Shell("qpdf --show-pages " + Quoted(pdf)));
    bool next = false;
    for (std::string line; std::getline(lines, line);) {
        if (next)
            contents.push_back(line.substr(line.find_first_not_of(' ')));
        next = line == "  content:";
    }
    return contents;
}

// Sheets of one size, each with a mark of its own, joined with one turned
// a quarter (by /Rotate, so drawn alike) and one of another size.
TEST(JoinPdf, SheetsOfOneSizeShareOneContentStreamAndShowTheirOwn)
{
    TempDir dir;
    const struct {
        uint32_t width, length;
        const char *orientation; // the rorient record
        int content;             // pages of one number share a content stream
    } sheets[] = {
        {400, 300, "rorient: 000,270", 1}, {400, 300, "rorient: 000,270", 1}, {400, 300, "rorient: 000,270", 1},
        {400, 300, "rorient: 090,270", 1}, {400, 300, "rorient: 000,270", 1}, {240, 160, "rorient: 000,270", 2},
    };
    std::vector<std::string> args = {"convert", "-q", "--join", dir.file("j.pdf")};
    for (std::size_t i = 0; i < std::size(sheets); ++i) {
        Bitmap bitmap = MakeDrawing(sheets[i].width, sheets[i].length);
        for (uint32_t y = 10; y < 30; ++y)
            for (uint32_t x = 20 + 30 * i; x < 40 + 30 * i; ++x)
                bitmap.set(x, y);
        const std::string cal = dir.file("s" + std::to_string(i + 1) + ".cal");
        WriteFileBytes(cal, MakeCalsWith(bitmap, 200, {{7, sheets[i].orientation}}, dir.file("scratch")));
        const ToolResult png = RunCals({"convert", cal, cal + ".png"});
        ASSERT_EQ(png.status, 0) << png.err;
        args.push_back(cal);
    }
    const ToolResult join = RunCals(args);
    ASSERT_EQ(join.status, 0) << join.err;
    int status = -1;
    const std::string check = Shell("qpdf --check " + Quoted(dir.file("j.pdf")) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << check;

    const std::vector<std::string> contents = ContentsOfPages(dir.file("j.pdf"));
    ASSERT_EQ(contents.size(), std::size(sheets));
    std::map<int, std::string> shared;
    for (std::size_t i = 0; i < contents.size(); ++i)
        EXPECT_EQ(shared.emplace(sheets[i].content, contents[i]).first->second, contents[i]) << "page " << i + 1;
    EXPECT_EQ(std::set<std::string>(contents.begin(), contents.end()).size(), 2u);

    Shell("pdftocairo -png -gray -antialias none -r 200 " + Quoted(dir.file("j.pdf")) + " " + Quoted(dir.file("p")),
          &status);
    ASSERT_EQ(status, 0);
    for (std::size_t i = 0; i < std::size(sheets); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const std::string page = dir.file("p-" + std::to_string(i + 1));
        Shell("gm convert " + Quoted(page + ".png") + " -threshold 50% " + Quoted(page + ".pbm"), &status);
        ASSERT_EQ(status, 0);
        double dpi = 0;
        EXPECT_TRUE(
            SamePels(ReadPbm(page + ".pbm"), ReadPng(dir.file("s" + std::to_string(i + 1) + ".cal.png"), &dpi)));
    }
}

} // namespace
