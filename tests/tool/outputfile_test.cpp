// Inputs that are not regular files are refused without waiting on them.
// Outputs in hostile directories: written only through their own
// descriptor, never through a planted link, never over anything but a
// regular file, keeping a replaced file's mode, with names up to NAME_MAX,
// and signals that leave nothing behind or stay ignored.
#include "inputfile.h"
#include "outputfile.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tempdir.h"

namespace {

using files::OutputFile;
using files::OutputPolicy;

// The names in dir except "." and "..", sorted because readdir gives them in no fixed order. The
// tests compare the result with an exact list, so a temporary left behind shows up as an extra
// name.
std::vector<std::string> Names(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    while (const dirent *e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string Text(const std::string &path)
{
    const std::vector<unsigned char> bytes = ReadFileBytes(path);
    return {bytes.begin(), bytes.end()};
}

void Put(const std::string &path, const std::string &text)
{
    WriteFileBytes(path, {text.begin(), text.end()});
}

// A short write counts as a failure, and the && then keeps Commit from running, so part of the
// text is not committed as if it were whole. On that path error is left as it was, since Commit is
// what fills it in.
bool WriteAndCommit(OutputFile &out, const std::string &text, std::string *error)
{
    return write(out.fd(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) && out.Commit(error);
}

TEST(OutputFile, NewAndReplacedFilesAppearWholeWithTheirModes)
{
    // Both ways of staging must look the same from outside: a temporary without a name, and one
    // that stands in the directory under a name of its own until it is committed.
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed temporary" : "named temporary");
        TempDir dir;
        const std::string target = dir.file("sheet.png");
        std::string error;
        {
            OutputFile out;
            // The policy's values are, in order, whether an existing file may be replaced, whether
            // the output must be seekable, and whether an unnamed temporary may be used.
            ASSERT_TRUE(out.Begin(target, {false, true, unnamed}, &error)) << error;
            if (unnamed) { // nothing named while being written
                EXPECT_EQ(Names(dir.path()), std::vector<std::string>{});
            }
            ASSERT_TRUE(WriteAndCommit(out, "first", &error)) << error;
        }
        EXPECT_EQ(Text(target), "first");
        // The mask can be read only by setting it, so it is set to 0 and put back at once. With a
        // mask of 022 the new file must have mode 0666 & ~022 = 0644.
        const mode_t mask = umask(0);
        umask(mask);
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

        // The default policy does not replace. The same object is then begun again with replacing
        // allowed, so a refused Begin must leave it usable.
        OutputFile again;
        EXPECT_FALSE(again.Begin(target, {}, &error));
        EXPECT_EQ(error, "exists already; use --force to replace it");

        // Mode 0600 differs from what a usual mask gives a new file, so finding it again after the
        // replacement shows that it was taken from the old file.
        ASSERT_EQ(chmod(target.c_str(), 0600), 0);
        ASSERT_TRUE(again.Begin(target, {true, true, unnamed}, &error)) << error;
        ASSERT_TRUE(WriteAndCommit(again, "second", &error)) << error;
        EXPECT_EQ(Text(target), "second");
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"sheet.png"});

        // Not committed: nothing stays, and the old file is as it was.
        {
            // The inner scope ends without a Commit, so the destructor has to drop the byte
            // written and whatever temporary holds it.
            OutputFile dropped;
            ASSERT_TRUE(dropped.Begin(target, {true, true, unnamed}, &error)) << error;
            ASSERT_EQ(write(dropped.fd(), "x", 1), 1);
        }
        EXPECT_EQ(Text(target), "second");
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"sheet.png"});
    }
}

// Run as root, a replaced file keeps its owner and group too.
TEST(OutputFile, AReplacedFileKeepsItsOwnerWhenRunAsRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another owner";
    TempDir dir;
    const std::string target = dir.file("theirs.tif");
    Put(target, "old");
    // The owner and group have different numbers, so that one put in the place of the other would
    // show.
    ASSERT_EQ(chown(target.c_str(), 1234, 1235), 0);
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    // The second pass replaces the file the first one wrote, so the owner, group and mode have to
    // survive two replacements in a row.
    for (const bool unnamed : {true, false}) {
        OutputFile out;
        std::string error;
        ASSERT_TRUE(out.Begin(target, {true, true, unnamed}, &error)) << error;
        ASSERT_TRUE(WriteAndCommit(out, "new", &error)) << error;
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 1235u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(Text(target), "new");
    }
}

TEST(OutputFile, NothingButARegularFileIsEverReplaced)
{
    TempDir dir;
    const std::string victim = dir.file("victim");
    Put(victim, "precious");
    // The link points at a regular file, so a check that followed it would find nothing to refuse;
    // the link itself has to be looked at.
    ASSERT_EQ(symlink(victim.c_str(), dir.file("link.tif").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo.tif").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("dir.tif").c_str(), 0700), 0);
    struct Case {
        std::string name;
        const char *error;
    };
    std::vector<Case> cases = {{"link.tif", "is a symbolic link; not replaced"},
                               {"fifo.tif", "is not a regular file (a device, FIFO or socket); not replaced"},
                               {"dir.tif", "is a directory"}};
    // Device 1, 3 is the null device on Linux. Making a node can be refused even to root, as in
    // some containers, and the case is then left out.
    if (geteuid() == 0 && mknod(dir.file("null.tif").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        cases.push_back({"null.tif", "is not a regular file (a device, FIFO or socket); not replaced"});
    for (const Case &c : cases) {
        // The message is the same with and without replacing: what the target is gets reported
        // before the fact that it exists already.
        for (const bool replace : {false, true}) {
            OutputFile out;
            std::string error;
            EXPECT_FALSE(out.Begin(dir.file(c.name), {replace, true}, &error)) << c.name;
            EXPECT_EQ(error, c.error) << c.name;
        }
    }
    EXPECT_EQ(Text(victim), "precious");
}

TEST(OutputFile, ALinkPlantedWhileWritingIsNeverFollowed)
{
    for (const bool replace : {false, true}) {
        TempDir dir;
        const std::string victim = dir.file("victim");
        const std::string target = dir.file("out.cal");
        Put(victim, "precious");
        OutputFile out;
        std::string error;
        // The target does not exist yet, so Begin succeeds under either policy. The pass that may
        // not replace uses an unnamed temporary, the one that may replace a named one, so both
        // ways of committing meet the link.
        ASSERT_TRUE(out.Begin(target, {replace, true, !replace}, &error)) << error;
        ASSERT_EQ(symlink(victim.c_str(), target.c_str()), 0); // the race, won by the attacker
        EXPECT_FALSE(WriteAndCommit(out, "new data", &error));
        EXPECT_EQ(Text(victim), "precious");
        struct stat st {};
        ASSERT_EQ(lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        // out is still in scope here, so it is the failed Commit, not the destructor, that must
        // have removed a named temporary.
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"out.cal", "victim"})) << "replace " << replace;
    }
}

TEST(OutputFile, NamesUpToNameMaxWork)
{
    TempDir dir;
    // The length counts the ".cal", so 255 means 251 letters and the suffix, the longest name
    // Linux file systems usually take. A temporary named by adding anything to such a name would
    // not fit, so its name has to be shortened.
    for (const std::size_t length : {243, 250, 255}) {
        const std::string target = dir.file(std::string(length - 4, 'n') + ".cal");
        OutputFile out;
        std::string error;
        ASSERT_TRUE(out.Begin(target, {true, true}, &error)) << length << ": " << error;
        ASSERT_TRUE(WriteAndCommit(out, "x", &error)) << length << ": " << error;
        EXPECT_EQ(Text(target), "x");
        // Replacing goes through a named temporary: it fits as well.
        ASSERT_TRUE(out.Begin(target, {true, true}, &error)) << error;
        ASSERT_TRUE(WriteAndCommit(out, "y", &error)) << length << ": " << error;
        EXPECT_EQ(Text(target), "y");
    }
}

TEST(OutputFile, StaleTemporariesOfAnOutputAreRemovedButNotLiveOnes)
{
    TempDir dir;
    const std::string target = dir.file("sheet01.png");
    const std::string prefix = OutputFile::TempPrefix(target);
    EXPECT_EQ(prefix.rfind(".cals-", 0), 0u);
    Put(dir.file(prefix + "abc123"), "left by a killed run");
    Put(dir.file(prefix + "live00"), "being written");
    Put(dir.file(OutputFile::TempPrefix(dir.file("other.png")) + "abc123"), "another output's");
    // A lock marks a temporary as in use. flock belongs to the open file, not to the process, so
    // another open of the same name finds it locked even within this process, and the test can
    // play both the writer and the cleaner.
    const int live = open(dir.file(prefix + "live00").c_str(), O_RDONLY);
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    // One of the three goes: live00 is locked, and the third carries the prefix of another output.
    // The lock has to be held until this call is done.
    EXPECT_EQ(OutputFile::RemoveStale(target), 1);
    close(live);
    const std::vector<std::string> left = Names(dir.path());
    EXPECT_EQ(left.size(), 2u);
    EXPECT_EQ(std::count(left.begin(), left.end(), prefix + "live00"), 1);
}

TEST(OutputFile, StandardOutputIsStreamedOrStagedPrivately)
{
    TempDir dir;
    for (const bool seekable : {false, true}) {
        const std::string sink = dir.file(seekable ? "staged" : "streamed");
        // The child has standard output replaced, which must not happen to the test program
        // itself. A failed expectation there would not reach the parent, so exit codes 2, 3 and 4
        // say which step went wrong, and _exit runs no destructors of the copied objects.
        const pid_t child = fork();
        if (child == 0) {
            const int fd = open(sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, STDOUT_FILENO);
            // A staged copy that stayed behind would lie in this directory, where the list of
            // names at the end would show it.
            setenv("TMPDIR", dir.path().c_str(), 1);
            OutputFile out;
            std::string error;
            if (!out.Begin("-", {false, seekable}, &error))
                _exit(2);
            struct stat st {};
            fstat(out.fd(), &st);
            // A staged copy is private to its user while the image is in it.
            if (seekable && (st.st_mode & 0777) != 0600)
                _exit(3);
            _exit(WriteAndCommit(out, "image", &error) ? 0 : 4);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(Text(sink), "image");
    }
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"staged", "streamed"}));
}

// In a child: what a signal does once the handlers are installed.
int ChildStatus(void (*body)())
{
    const pid_t child = fork();
    if (child == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

TEST(OutputFile, SignalsLeaveNothingAndIgnoredOnesStayIgnored)
{
    // Under nohup: an ignored hangup stays ignored.
    int status = ChildStatus([] {
        // The signal has to be ignored before the handlers are installed, as it is when nohup
        // starts a program. If they took it over, raise would end the child and the status would
        // not be a plain exit with 0.
        signal(SIGHUP, SIG_IGN);
        files::InstallSignalHandlers();
        raise(SIGHUP);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // A file-size limit fails the write instead of killing the run.
    status = ChildStatus([] {
        files::InstallSignalHandlers();
        // The limit of 4096 bytes is half a block: the first write is cut short at the limit, and
        // the second, starting there, fails with EFBIG. By default the kernel would also send
        // SIGXFSZ, which ends the process.
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        TempDir dir;
        OutputFile out;
        std::string error;
        if (!out.Begin(dir.file("big.pbm"), {}, &error))
            _exit(2);
        std::vector<char> block(8192, 'x');
        const bool failed = write(out.fd(), block.data(), block.size()) < static_cast<ssize_t>(block.size()) &&
                            write(out.fd(), block.data(), block.size()) < 0 && errno == EFBIG;
        _exit(failed ? 0 : 3);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // The ending signals remove a named temporary before the process ends.
    TempDir dir;
    // Static, because ChildStatus takes a plain function pointer and a lambda that captures cannot
    // become one; the same goes for the signal number below.
    static std::string target;
    target = dir.file("out.cal");
    Put(target, "old");
    for (const int sig : {SIGTERM, SIGUSR1, SIGALRM, SIGINT}) {
        static int which;
        which = sig;
        status = ChildStatus([] {
            files::InstallSignalHandlers();
            OutputFile out;
            std::string error;
            // The unnamed way is turned off so that there is a name in the directory for the
            // handler to remove.
            if (!out.Begin(target, {true, true, false}, &error))
                _exit(2);
            raise(which);
            _exit(5);
        });
        // The child has to die of the signal itself, not exit with a code, so that whoever started
        // it can tell. Exit code 5 would mean that raise returned.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << " " << status;
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.cal"}) << sig;
    }
    EXPECT_EQ(Text(target), "old");
}

TEST(InputFile, OnlyRegularFilesAreOpenedAndNothingWaits)
{
    TempDir dir;
    Put(dir.file("sheet.cal"), "srcdocid: x");
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char *error; // empty: opens
    } cases[] = {
        {dir.file("sheet.cal"), ""},
        {dir.file("fifo"), "is not a regular file (a device, FIFO or socket)"},
        {"/dev/null", "is not a regular file (a device, FIFO or socket)"},
        {dir.path(), "is a directory"},
        {dir.file("missing"), "cannot open: No such file or directory"},
    };
    for (const Case &c : cases) {
        std::string error;
        uint64_t size = 0;
        // Opening a FIFO for reading normally waits for a writer, and there is none here, so an
        // open that waited would hang the test. The text put in the sheet is 11 bytes long, which
        // is the size expected below.
        const int fd = files::OpenRegularInput(c.path, &size, &error);
        EXPECT_EQ(fd >= 0, *c.error == 0) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
        if (fd >= 0) {
            EXPECT_EQ(size, 11u);
            char head[8];
            EXPECT_EQ(files::PeekHead(fd, head, sizeof head), 8u);
            EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0); // the position is the readers'
            close(fd);
        }
    }
}

} // namespace
