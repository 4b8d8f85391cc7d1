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
    InputWalk walk({dir.file("archive")}, true, IsSheet);
    const Seen seen = WalkAll(walk);
    EXPECT_EQ(seen.relative, (std::vector<std::string>{"dwg01/detail/a.cal", "dwg01/sheet01.cal", "dwg01/sheet02.cal",
                                                       "dwg02/sheet01.cal", "top.cal"}));
    EXPECT_TRUE(seen.problems.empty());
    // Among several operands each tree keeps its own name on top, "." and
    // ".." the name of what they stand for; a file keeps its base name.
    ASSERT_EQ(chdir(dir.file("archive/dwg01").c_str()), 0);
    InputWalk several({dir.file("archive/dwg02"), ".", dir.file("elsewhere/x.cal")}, true, IsSheet);
    EXPECT_EQ(WalkAll(several).relative, (std::vector<std::string>{"dwg02/sheet01.cal", "dwg01/detail/a.cal",
                                                                   "dwg01/sheet01.cal", "dwg01/sheet02.cal", "x.cal"}));
    ASSERT_EQ(chdir("/"), 0);

    InputWalk flat({dir.file("archive")}, false, IsSheet);
    EXPECT_EQ(WalkAll(flat).problems, std::vector<std::string>{"is a directory (use -r for the files in it)"});
}

TEST(InputWalk, ListsOfNamesByLineOrNul)
{
    TempDir dir;
    MakeArchive(dir);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    WriteFileBytes("lines", {});
    const std::string lines =
        "archive/dwg01/sheet01.cal\r\n\n./archive/dwg02/sheet01.cal\n../etc/x.cal\narchive/dwg01/detail\n";
    WriteFileBytes("lines", {lines.begin(), lines.end()});
    const std::string nul("archive/top.cal\0archive/dwg01/sheet02.cal\0", 42);
    WriteFileBytes("nul", {nul.begin(), nul.end()});
    std::string error;
    auto byLine = InputWalk::FromList("lines", false, true, IsSheet, &error);
    ASSERT_TRUE(byLine) << error;
    EXPECT_EQ(WalkAll(*byLine).relative,
              (std::vector<std::string>{"archive/dwg01/sheet01.cal", "archive/dwg02/sheet01.cal", "x.cal", "a.cal"}));
    auto byNul = InputWalk::FromList("nul", true, false, IsSheet, &error);
    ASSERT_TRUE(byNul) << error;
    EXPECT_EQ(WalkAll(*byNul).relative, (std::vector<std::string>{"archive/top.cal", "archive/dwg01/sheet02.cal"}));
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
    const std::string lines =
        std::string(PATH_MAX, 'a') + "\narchive/top.cal\n" + std::string(PATH_MAX - 1, 'b') + "\n";
    WriteFileBytes("long", {lines.begin(), lines.end()});
    std::string error;
    auto longNames = InputWalk::FromList("long", false, false, IsSheet, &error);
    ASSERT_TRUE(longNames) << error;
    const Seen seen = WalkAll(*longNames);
    EXPECT_EQ(seen.relative, (std::vector<std::string>{"archive/top.cal", std::string(PATH_MAX - 1, 'b')}));
    EXPECT_EQ(seen.problems, std::vector<std::string>{"a listed name is longer than " + std::to_string(PATH_MAX - 1) +
                                                      " bytes (PATH_MAX): left out"});
    for (const bool nul : {false, true}) {
        auto zeros = InputWalk::FromList("/dev/zero", nul, false, IsSheet, &error);
        ASSERT_TRUE(zeros) << error;
        const Seen none = WalkAll(*zeros);
        EXPECT_TRUE(none.relative.empty());
        EXPECT_EQ(none.problems,
                  std::vector<std::string>{"the list yields no name in " + std::to_string(files::ListGapMax) +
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
    InputWalk named({"http://user:secret@host:8080/a/b/sheet.cal?x=1#y", "FTP://u:p@host", "http:/host/x.cal"}, false,
                    IsSheet);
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

namespace {

TEST(InputWalk, NamesAreInNaturalOrder)
{
    // Each pair in order: digits by value, the rest by byte; names equal
    // but for leading zeros still ordered, so the order is total.
    const std::vector<std::pair<std::string, std::string>> ordered = {
        {"sheet2.cal", "sheet10.cal"},
        {"sheet9", "sheet09a"},
        {"a01", "a1"},
        {"dwg1-2", "dwg1-10"},
        {"sheet", "sheet1"},
        {"B", "a"},
        {"x99999999999999999999", "x100000000000000000000"},
        {"2", "a"},
    };
    for (const auto &[first, second] : ordered) {
        EXPECT_TRUE(files::NaturalLess(first, second)) << first << " < " << second;
        EXPECT_FALSE(files::NaturalLess(second, first)) << second << " < " << first;
    }
    EXPECT_FALSE(files::NaturalLess("sheet2", "sheet2"));

    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("t").c_str(), 0755), 0);
    for (const char *f : {"sheet10.cal", "sheet2.cal", "sheet1.cal"})
        WriteFileBytes(dir.file(std::string("t/") + f), {'x'});
    InputWalk walk({dir.file("t")}, true, IsSheet);
    EXPECT_EQ(WalkAll(walk).relative, (std::vector<std::string>{"sheet1.cal", "sheet2.cal", "sheet10.cal"}));
}

// The output directory of a run, inside the tree it converts, is not
// walked: by its device and inode, whatever name leads there.
TEST(InputWalk, ASkippedDirectoryIsNeverEntered)
{
    TempDir dir;
    MakeArchive(dir);
    struct stat st {};
    ASSERT_EQ(stat(dir.file("archive/dwg01").c_str(), &st), 0);
    InputWalk walk({dir.file("archive")}, true, IsSheet);
    walk.SkipDirectory(st.st_dev, st.st_ino);
    EXPECT_EQ(WalkAll(walk).relative, (std::vector<std::string>{"dwg02/sheet01.cal", "top.cal"}));
}

// A folder swapped for a link to elsewhere while the walk is in it: the
// files are still the ones the walk found, opened through the folder's
// descriptor; a file swapped for a link is refused.
TEST(InputWalk, FoundFilesAreOpenedWhereTheyWereFound)
{
    TempDir dir;
    for (const char *d : {"tree", "tree/a", "outside"})
        ASSERT_EQ(mkdir(dir.file(d).c_str(), 0755), 0);
    for (const char *f : {"tree/a/1.cal", "tree/a/2.cal", "tree/a/3.cal"})
        WriteFileBytes(dir.file(f), {'i', 'n'});
    for (const char *f : {"outside/1.cal", "outside/2.cal", "outside/3.cal"})
        WriteFileBytes(dir.file(f), {'o', 'u', 't'});
    // The walk asks whether a file is wanted after it has seen that it is
    // a regular file: the swaps happen then, before the file is opened.
    auto wanted = [&](const std::string &name) {
        if (name == "2.cal") {
            EXPECT_EQ(rename(dir.file("tree/a").c_str(), dir.file("tree/.was-a").c_str()), 0);
            EXPECT_EQ(symlink(dir.file("outside").c_str(), dir.file("tree/a").c_str()), 0);
        }
        if (name == "3.cal") {
            EXPECT_EQ(unlink(dir.file("tree/.was-a/3.cal").c_str()), 0);
            EXPECT_EQ(symlink(dir.file("outside/3.cal").c_str(), dir.file("tree/.was-a/3.cal").c_str()), 0);
        }
        return IsSheet(name);
    };
    InputWalk walk({dir.file("tree")}, true, wanted);
    files::WalkEntry entry;
    files::WalkProblem problem;
    bool isProblem = false;
    std::vector<std::string> read, refused;
    while (walk.Next(&entry, &problem, &isProblem)) {
        ASSERT_FALSE(isProblem) << problem.what;
        std::string error;
        if (!walk.OpenFound(&entry, &error)) {
            refused.push_back(entry.relative + ": " + error);
            continue;
        }
        ASSERT_GE(entry.file.get(), 0);
        char bytes[8] = {};
        const ssize_t got = pread(entry.file.get(), bytes, sizeof bytes, 0);
        read.push_back(entry.relative + ": " + std::string(bytes, got > 0 ? static_cast<std::size_t>(got) : 0));
        EXPECT_EQ(entry.size, static_cast<uint64_t>(got));
    }
    EXPECT_EQ(read, (std::vector<std::string>{"a/1.cal: in", "a/2.cal: in"}));
    EXPECT_EQ(refused, (std::vector<std::string>{"a/3.cal: is a symbolic link, not followed"}));
    // A file named directly is opened by its name, as asked.
    InputWalk named({dir.file("tree/a/1.cal")}, false, IsSheet);
    ASSERT_TRUE(named.Next(&entry, &problem, &isProblem));
    std::string error;
    EXPECT_TRUE(named.OpenFound(&entry, &error));
    EXPECT_EQ(entry.file.get(), -1);
}

// Commands that list every input first (info, check, --join) open each
// later, as the walk found it: a folder or the file swapped for a link in
// between leads nowhere.
TEST(InputWalk, ListedFilesAreOpenedBelowTheirOperandWithoutLinks)
{
    TempDir dir;
    for (const char *d : {"tree", "tree/a", "tree/a/b", "outside", "outside/b"})
        ASSERT_EQ(mkdir(dir.file(d).c_str(), 0755), 0);
    for (const char *f : {"tree/a/b/1.cal", "tree/a/b/2.cal"})
        WriteFileBytes(dir.file(f), {'i', 'n'});
    for (const char *f : {"outside/b/1.cal", "outside/b/2.cal"})
        WriteFileBytes(dir.file(f), {'o', 'u', 't'});
    InputWalk walk({dir.file("tree")}, true, IsSheet);
    files::WalkEntry entry;
    files::WalkProblem problem;
    bool isProblem = false;
    std::vector<files::FoundInput> listed;
    while (walk.Next(&entry, &problem, &isProblem))
        listed.push_back({entry.path, entry.operandPath, entry.below});
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].operand, dir.file("tree"));
    EXPECT_EQ(listed[0].below, "a/b/1.cal");

    auto open = [](const files::FoundInput &found, std::string *error) {
        files::Descriptor fd;
        uint64_t size = 0;
        if (!files::OpenFoundInput(found, &fd, &size, error))
            return std::string("refused");
        char bytes[8] = {};
        const ssize_t got = fd.get() >= 0 ? pread(fd.get(), bytes, sizeof bytes, 0) : -1;
        return got > 0 ? std::string(bytes, static_cast<std::size_t>(got)) : std::string("by name");
    };
    std::string error;
    EXPECT_EQ(open(listed[0], &error), "in");
    // The folder above swapped for a link to elsewhere.
    ASSERT_EQ(rename(dir.file("tree/a").c_str(), dir.file("tree/.was-a").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("outside").c_str(), dir.file("tree/a").c_str()), 0);
    EXPECT_EQ(open(listed[0], &error), "refused");
    EXPECT_NE(error.find("replaced by a link"), std::string::npos) << error;
    // Back, but the file itself now a link.
    ASSERT_EQ(unlink(dir.file("tree/a").c_str()), 0);
    ASSERT_EQ(rename(dir.file("tree/.was-a").c_str(), dir.file("tree/a").c_str()), 0);
    ASSERT_EQ(unlink(dir.file("tree/a/b/2.cal").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("outside/b/2.cal").c_str(), dir.file("tree/a/b/2.cal").c_str()), 0);
    EXPECT_EQ(open(listed[1], &error), "refused");
    // A file named is opened by its name, as asked.
    EXPECT_EQ(open({dir.file("tree/a/b/1.cal"), "", ""}, &error), "by name");
}

} // namespace
