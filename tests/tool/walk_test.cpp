// The inputs of a batch: trees walked in a repeatable order without
// following links or taking hidden files, lists of names, and shards that
// split any set of inputs into disjoint, complete parts.
#include "walk.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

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
    InputWalk walk({dir.file("archive"), dir.file("elsewhere/x.cal")}, true, IsSheet);
    const Seen seen = WalkAll(walk);
    EXPECT_EQ(seen.relative, (std::vector<std::string>{"dwg01/detail/a.cal", "dwg01/sheet01.cal",
                                                       "dwg01/sheet02.cal", "dwg02/sheet01.cal", "top.cal",
                                                       "x.cal"}));
    EXPECT_TRUE(seen.problems.empty());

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

// A name no file can have is left out and the list goes on; a list that
// yields no name at all (endless NULs, with or without -0) ends instead of
// growing or spinning for ever.
TEST(InputWalk, ListsAreBoundedByNameLengthAndByBytesWithoutAName)
{
    TempDir dir;
    MakeArchive(dir);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const std::string lines = std::string(PATH_MAX, 'a') + "\narchive/top.cal\n" + std::string(PATH_MAX - 1, 'b') + "\n";
    WriteFileBytes("long", {lines.begin(), lines.end()});
    std::string error;
    auto longNames = InputWalk::FromList("long", false, false, IsSheet, &error);
    ASSERT_TRUE(longNames) << error;
    const Seen seen = WalkAll(*longNames);
    EXPECT_EQ(seen.relative, (std::vector<std::string>{"archive/top.cal", std::string(PATH_MAX - 1, 'b')}));
    EXPECT_EQ(seen.problems,
              std::vector<std::string>{"a listed name is longer than " + std::to_string(PATH_MAX - 1) +
                                       " bytes (PATH_MAX): left out"});
    for (const bool nul : {false, true}) {
        auto zeros = InputWalk::FromList("/dev/zero", nul, false, IsSheet, &error);
        ASSERT_TRUE(zeros) << error;
        const Seen none = WalkAll(*zeros);
        EXPECT_TRUE(none.relative.empty());
        EXPECT_EQ(none.problems, std::vector<std::string>{"the list yields no name in " +
                                                          std::to_string(files::ListGapMax) +
                                                          " bytes; read no further"})
            << nul;
    }
    ASSERT_EQ(chdir("/"), 0);
}

// A URL, listed or named, is placed by the base name of its path (else
// its host), never below "http:/host/..." and never by its user or password.
TEST(InputWalk, UrlsArePlacedByTheirBaseName)
{
    TempDir dir;
    const std::string urls = "http://user:secret@host:8080/a/b/sheet.cal?x=1#y\nFTP://u:p@host\nhttp:/host/x.cal\n";
    WriteFileBytes(dir.file("urls"), {urls.begin(), urls.end()});
    std::string error;
    auto listed = InputWalk::FromList(dir.file("urls"), false, false, IsSheet, &error);
    ASSERT_TRUE(listed) << error;
    const std::vector<std::string> expected{"sheet.cal", "host", "x.cal"};
    EXPECT_EQ(WalkAll(*listed).relative, expected);
    InputWalk named({"http://user:secret@host:8080/a/b/sheet.cal?x=1#y", "FTP://u:p@host", "http:/host/x.cal"},
                    false, IsSheet);
    EXPECT_EQ(WalkAll(named).relative, expected);

    // A local folder of a URL's name is not walked in its place.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    for (const char *d : {"http:", "http:/host", "http:/host/dwg"})
        ASSERT_EQ(mkdir(d, 0755), 0);
    WriteFileBytes("http:/host/dwg/local.cal", {'x'});
    InputWalk tree({"http://host/dwg"}, true, IsSheet);
    const Seen seen = WalkAll(tree);
    EXPECT_EQ(seen.relative, std::vector<std::string>{"dwg"});
    EXPECT_TRUE(seen.problems.empty());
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
