// The inputs of a batch: trees walked in a repeatable order without
// following links or taking hidden files, lists of names, and shards that
// split any set of inputs into disjoint, complete parts.
#include "walk.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "tempdir.h"

namespace {

using files::InputWalk;

bool IsSheet(const std::string &name)
{
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".cal") == 0;
}

struct Seen {
    std::vector<std::string> relative;
    std::vector<std::string> problems;
};

Seen WalkAll(InputWalk &walk)
{
    Seen seen;
    files::WalkEntry entry;
    files::WalkProblem problem;
    bool isProblem = false;
    while (walk.Next(&entry, &problem, &isProblem)) {
        if (isProblem)
            seen.problems.push_back(problem.what);
        else
            seen.relative.push_back(entry.relative);
    }
    return seen;
}

// dwg01/ and dwg02/ with sheets of one name, a nested folder, a hidden
// file, a temporary, a file of another kind and links to a file and a folder.
void MakeArchive(const TempDir &dir)
{
    for (const char *d : {"archive", "archive/dwg02", "archive/dwg01", "archive/dwg01/detail", "elsewhere"})
        ASSERT_EQ(mkdir(dir.file(d).c_str(), 0755), 0);
    for (const char *f : {"archive/dwg01/sheet01.cal", "archive/dwg01/sheet02.cal", "archive/dwg02/sheet01.cal",
                          "archive/dwg01/detail/a.cal", "archive/top.cal", "archive/.hidden.cal",
                          "archive/dwg02/.cals-0123abcd-xyz123", "archive/dwg02/readme.txt", "elsewhere/x.cal"})
        WriteFileBytes(dir.file(f), {'x'});
    ASSERT_EQ(symlink(dir.file("elsewhere/x.cal").c_str(), dir.file("archive/link.cal").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("elsewhere").c_str(), dir.file("archive/linkdir").c_str()), 0);
}

TEST(InputWalk, TreesAreWalkedSortedWithoutLinksOrHiddenFiles)
{
    TempDir dir;
    MakeArchive(dir);
    InputWalk walk({dir.file("archive")}, true, IsSheet);
    const Seen seen = WalkAll(walk);
    EXPECT_EQ(seen.relative, (std::vector<std::string>{"dwg01/detail/a.cal", "dwg01/sheet01.cal",
                                                       "dwg01/sheet02.cal", "dwg02/sheet01.cal", "top.cal"}));
    EXPECT_TRUE(seen.problems.empty());
    // Among several operands each tree keeps its own name on top, "." and
    // ".." the name of what they stand for; a file keeps its base name.
    ASSERT_EQ(chdir(dir.file("archive/dwg01").c_str()), 0);
    InputWalk several({dir.file("archive/dwg02"), ".", dir.file("elsewhere/x.cal")}, true, IsSheet);
    EXPECT_EQ(WalkAll(several).relative,
              (std::vector<std::string>{"dwg02/sheet01.cal", "dwg01/detail/a.cal", "dwg01/sheet01.cal",
                                        "dwg01/sheet02.cal", "x.cal"}));
    ASSERT_EQ(chdir("/"), 0);

    InputWalk flat({dir.file("archive")}, false, IsSheet);
    EXPECT_EQ(WalkAll(flat).problems,
              std::vector<std::string>{"is a directory (use -r for the files in it)"});
}

TEST(InputWalk, ListsOfNamesByLineOrNul)
{
    TempDir dir;
    MakeArchive(dir);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    WriteFileBytes("lines", {});
    const std::string lines = "archive/dwg01/sheet01.cal\r\n\n./archive/dwg02/sheet01.cal\n../etc/x.cal\narchive/dwg01/detail\n";
    WriteFileBytes("lines", {lines.begin(), lines.end()});
    const std::string nul("archive/top.cal\0archive/dwg01/sheet02.cal\0", 42);
    WriteFileBytes("nul", {nul.begin(), nul.end()});
    std::string error;
    auto byLine = InputWalk::FromList("lines", false, true, IsSheet, &error);
    ASSERT_TRUE(byLine) << error;
    EXPECT_EQ(WalkAll(*byLine).relative,
              (std::vector<std::string>{"archive/dwg01/sheet01.cal", "archive/dwg02/sheet01.cal", "x.cal",
                                        "a.cal"}));
    auto byNul = InputWalk::FromList("nul", true, false, IsSheet, &error);
    ASSERT_TRUE(byNul) << error;
    EXPECT_EQ(WalkAll(*byNul).relative,
              (std::vector<std::string>{"archive/top.cal", "archive/dwg01/sheet02.cal"}));
    EXPECT_FALSE(InputWalk::FromList("missing", false, false, IsSheet, &error));
    ASSERT_EQ(chdir("/"), 0);
}

TEST(InputWalk, ShardsAreFixedDisjointAndComplete)
{
    // The same on every machine and every run: a change here would split
    // a running archive job differently on its next task.
    EXPECT_EQ(files::ShardOf("dwg01/sheet01.cal", 1000), 47u);
    EXPECT_EQ(files::ShardOf("dwg01/sheet01.cal", 7), 2u);
    std::vector<std::string> names;
    for (int d = 0; d < 30; ++d)
        for (int s = 0; s < 20; ++s)
            names.push_back("dwg" + std::to_string(d) + "/sheet" + std::to_string(s) + ".cal");
    std::vector<int> sizes(3);
    for (const std::string &n : names) {
        const uint32_t k = files::ShardOf(n, 3);
        ASSERT_LT(k, 3u);
        ++sizes[k];
    }
    for (int size : sizes)
        EXPECT_GT(size, 150) << "shards should be of like sizes";
    EXPECT_EQ(files::ShardOf("anything", 1), 0u);
}

} // namespace
