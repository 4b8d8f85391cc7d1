// cals set end to end: records edited in the file's own header text and
// written in place, files that may not be written refused, dry runs,
// trees and lists, and a header changed meanwhile left alone.
#include <cerrno>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tempdir.h"
#include "toolfixtures.h"

namespace {

// A record of 128 bytes: text, then pad, and a CR LF at its end if asked.
std::string Record(const std::string &text, char pad = ' ', bool crlf = false)
{
    std::string record = text;
    record.resize(crlf ? 126 : 128, pad);
    return crlf ? record + "\r\n" : record;
}

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

class SetCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        const Bitmap drawing = MakeDrawing(83, 57);
        const std::vector<uint8_t> cals = MakeCals(drawing, 200, dir.file("scratch.tif"));
        data.assign(cals.begin() + 2048, cals.end());
        unlink(dir.file("scratch.tif").c_str());
        // A header as scanners write them: NUL padding, capitals, a raw
        // rorient, a blank figid slot, a record the driver does not know.
        records = {Record("srcdocid: DWG-1", '\0'),
                   Record("dstdocid: NONE"),
                   Record("txtfilid: NONE"),
                   Record(""),
                   Record("srcgph: NONE"),
                   Record("DOCCLS:secret", ' ', true),
                   Record("rtype: 1"),
                   Record("rorient: 000,270"),
                   Record("rpelcnt: 000083,000057"),
                   Record("rdensty: 0200"),
                   Record("notes: old", ' ', true),
                   Record(""),
                   Record("scanner: ACME 3000 s/n 42"),
                   Record(""),
                   Record(""),
                   Record("")};
    }
    std::string Write(const std::string &name) const
    {
        std::string bytes;
        for (const std::string &r : records)
            bytes += r;
        std::vector<unsigned char> file(bytes.begin(), bytes.end());
        file.insert(file.end(), data.begin(), data.end());
        WriteFileBytes(dir.file(name), file);
        return dir.file(name);
    }
    std::string Header(const std::string &path) const
    {
        const std::vector<unsigned char> bytes = ReadFileBytes(path);
        return {bytes.begin(), bytes.begin() + 2048};
    }
    std::vector<unsigned char> Data(const std::string &path) const
    {
        const std::vector<unsigned char> bytes = ReadFileBytes(path);
        return {bytes.begin() + 2048, bytes.end()};
    }
    TempDir dir;
    std::vector<unsigned char> data;
    std::vector<std::string> records;
};

// Only the records asked for change, each as the driver writes it in the
// old record's padding; the rest keep every byte, and the file stays the
// same file: inode, hard link, extended attribute, mode.
TEST_F(SetCommand, EditsOnlyTheRecordsAskedForInPlace)
{
    const std::string file = Write("sheet.cal");
    ASSERT_EQ(link(file.c_str(), dir.file("other-name.cal").c_str()), 0);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    const bool xattrs = setxattr(file.c_str(), "user.archive", "kept", 4, 0) == 0;
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);

    const ToolResult run = RunCals({"set", "--figid", "Sheet 3", "--notes", "rev C", "--dpi", "400", file});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, "1 file: 1 rewritten, 0 unchanged, 0 failed")) << run.err;

    std::vector<std::string> expected = records;
    expected[3] = Record("figid: Sheet 3");
    expected[9] = Record("rdensty: 0400");
    expected[10] = Record("notes: rev C", ' ', true);
    const std::string header = Header(file);
    for (std::size_t k = 0; k < 16; ++k)
        EXPECT_EQ(header.substr(k * 128, 128), expected[k]) << "record " << k + 1;
    EXPECT_EQ(Data(file), data);

    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(Header(dir.file("other-name.cal")), header);
    if (xattrs) {
        char value[8] = "";
        EXPECT_EQ(getxattr(file.c_str(), "user.archive", value, sizeof value), 4);
        EXPECT_EQ(std::string(value, 4), "kept");
    }
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"other-name.cal", "sheet.cal"}));

    // Asked again: nothing to write.
    const ToolResult again = RunCals({"set", "--figid", "Sheet 3", file});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(Contains(again.err, "1 file: 0 rewritten, 1 unchanged, 0 failed")) << again.err;

    // --normalize writes every record the driver's way: the unknown one goes.
    ASSERT_EQ(RunCals({"set", "--normalize", file}).status, 0);
    const std::string normal = Header(file);
    EXPECT_EQ(normal.substr(0, 128), Record("srcdocid: DWG-1"));
    EXPECT_EQ(normal.substr(3 * 128, 128), Record("figid: Sheet 3"));
    EXPECT_EQ(normal.substr(12 * 128, 128), Record(""));
    EXPECT_EQ(Data(file), data);
}

// A dry run prints each record that would change, counted from 1, and
// writes nothing; a text the driver refuses fails with nothing written.
TEST_F(SetCommand, DryRunPrintsTheChangesAndWritesNothing)
{
    const std::string file = Write("sheet.cal");
    const std::vector<unsigned char> bytes = ReadFileBytes(file);
    const ToolResult run = RunCals({"set", "-n", "--notes", "rev C", "--orientation", "6", file});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, file + ": record 8: \"rorient: 000,270\" -> \"rorient: 270,270\"\n" + file +
                           ": record 11: \"notes: old\" -> \"notes: rev C\"\n");
    EXPECT_TRUE(Contains(run.err, "1 file: 1 to change, 0 unchanged, 0 failed")) << run.err;
    EXPECT_EQ(ReadFileBytes(file), bytes);

    const ToolResult refused = RunCals({"set", "--figid", std::string(122, 'x'), file});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(Contains(refused.err, "figid: 122 characters; the record holds 121")) << refused.err;
    EXPECT_EQ(ReadFileBytes(file), bytes);
}

// A file with no write bit is refused, even for root, unless --force; a
// file of another user is refused to that user; links are not followed.
TEST_F(SetCommand, FilesThatMayNotBeWrittenAreRefusedUnlessForced)
{
    const std::string file = Write("locked.cal");
    const std::vector<unsigned char> bytes = ReadFileBytes(file);
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    ToolResult run = RunCals({"set", "--figid", "x", file});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.err, "not rewritten")) << run.err;
    EXPECT_EQ(ReadFileBytes(file), bytes);
    ASSERT_EQ(symlink(file.c_str(), dir.file("link.cal").c_str()), 0);
    run = RunCals({"set", "--force", "--figid", "x", dir.file("link.cal")});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.err, "is a symbolic link")) << run.err;
    if (geteuid() == 0) {
        run = RunCals({"set", "--force", "--figid", "x", file});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Header(file).substr(3 * 128, 128), Record("figid: x"));
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u);

        // Another user, who may read the file but not write it.
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(chmod(file.c_str(), 0644), 0);
        const std::vector<unsigned char> owned = ReadFileBytes(file);
        const pid_t pid = fork();
        if (pid == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(99);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(CALS_TOOL, CALS_TOOL, "set", "--figid", "y", file.c_str(), static_cast<char *>(nullptr));
            _exit(errno == EACCES ? 97 : 98);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A build tree below a directory only its owner may enter (as
        // mktemp -d makes them) cannot be run by another user at all.
        if (WEXITSTATUS(status) == 97)
            GTEST_SKIP() << "the tool cannot be run by another user from " << CALS_TOOL;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(ReadFileBytes(file), owned);
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
    }
}

// A file locked by another process is not written.
TEST_F(SetCommand, ALockedFileIsLeftAlone)
{
    const std::string file = Write("busy.cal");
    const std::vector<unsigned char> bytes = ReadFileBytes(file);
    const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const ToolResult run = RunCals({"set", "--figid", "x", file});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.err, "is locked by another process")) << run.err;
    EXPECT_EQ(ReadFileBytes(file), bytes);
    close(fd);
}

// Trees with -r and lists with --files-from -0, with a summary; a run
// that finds no input file is bad usage.
TEST_F(SetCommand, TreesAndListsWithASummary)
{
    ASSERT_EQ(mkdir(dir.file("tree").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("tree/dwg01").c_str(), 0755), 0);
    Write("tree/dwg01/a.cal");
    Write("tree/b.cal");
    records[3] = Record("figid: done");
    Write("tree/dwg01/c.cal");
    ToolResult run = RunCals({"set", "-r", "--figid", "done", dir.file("tree")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, "3 files: 2 rewritten, 1 unchanged, 0 failed")) << run.err;
    for (const char *name : {"tree/dwg01/a.cal", "tree/b.cal"})
        EXPECT_EQ(Header(dir.file(name)).substr(3 * 128, 128), Record("figid: done")) << name;

    const std::string list =
        dir.file("tree/b.cal") + std::string(1, '\0') + dir.file("tree/dwg01/a.cal") + std::string(1, '\0');
    WriteFileBytes(dir.file("list"), {list.begin(), list.end()});
    run = RunCals({"set", "--files-from", dir.file("list"), "-0", "--notes", "listed"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, "2 files: 2 rewritten, 0 unchanged, 0 failed")) << run.err;

    ASSERT_EQ(mkdir(dir.file("empty").c_str(), 0755), 0);
    run = RunCals({"set", "-r", "--notes", "x", dir.file("empty")});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(Contains(run.err, "no input files")) << run.err;
}

} // namespace
