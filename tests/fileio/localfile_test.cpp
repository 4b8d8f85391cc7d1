// The slot functions of the default I/O table on real files.

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "allocator.h"
#include "qelerror.h"
#include "qelfile.h"
#include "tempdir.h"

namespace {

// Drives open, create, read, write, seek, close and remove through integer handles, and checks the
// bytes left on disk as well as the results. A handle opened for writing starts with read access
// only; its first write reopens the file by name to gain write access, and many tests turn on what
// can happen between those two moments. Other tests cover share modes, handle reuse, failed
// allocation and threads. Each fixture test starts from a file of ten digits, so the text read
// also tells the position.
constexpr int32_t ModeRead = 0;
constexpr int32_t ModeWrite = 1;
constexpr int32_t ModeReadWrite = 2;
// The share values lie above the two low bits that hold the access mode, so the two are combined
// with OR: exclusive reading and writing is 0x12.
constexpr int32_t ShareExclusive = 0x10;
constexpr int32_t ShareDenyWrite = 0x20;
constexpr int32_t ShareDenyRead = 0x30;

std::vector<unsigned char> Bytes(const std::string &text)
{
    return {text.begin(), text.end()};
}

std::string Text(const std::string &path)
{
    const std::vector<unsigned char> bytes = ReadFileBytes(path);
    return {bytes.begin(), bytes.end()};
}

int32_t Open(const std::string &path, int32_t mode)
{
    return QelFileOpen(path.c_str(), 0, 0, nullptr, mode);
}

// A successful write gives 0, not the number of bytes, which is why callers compare with 0.
int32_t Write(int32_t handle, const std::string &text)
{
    return QelFileWrite(handle, text.data(), static_cast<int32_t>(text.size()));
}

std::string Read(int32_t handle, int32_t count)
{
    std::string text(static_cast<std::size_t>(count), '\0');
    const int32_t done = QelFileRead(handle, text.data(), count);
    // A short read is cut to the bytes delivered, so a read at the end gives an empty string. An
    // error turns into text with its code, which keeps it distinct from an empty read and shows it
    // in a failed comparison.
    return done < 0 ? "error " + std::to_string(done) : text.substr(0, static_cast<std::size_t>(done));
}

class LocalFile : public ::testing::Test {
protected:
    TempDir dir;
    // Members are initialised in the order of declaration, and this one calls dir, so dir must
    // stay above it.
    std::string path = dir.file("file.cal");
    void SetUp() override { WriteFileBytes(path, Bytes("0123456789")); }
};

TEST_F(LocalFile, ReadModeRefusesWritesAndKeepsReading)
{
    const int32_t h = Open(path, ModeRead);
    ASSERT_GE(h, 0);
    EXPECT_EQ(Read(h, 3), "012");
    EXPECT_EQ(Write(h, "x"), QelErrAccessDenied);
    // The refused write must not move the position: three bytes were read before it, so the next
    // read begins at 3.
    EXPECT_EQ(Read(h, 3), "345");
    EXPECT_EQ(QelFileClose(h), 0);
    EXPECT_EQ(Text(path), "0123456789");
}

TEST_F(LocalFile, FirstWriteReopensAtThePositionLaterWritesGoStraight)
{
    const int32_t h = Open(path, ModeReadWrite);
    ASSERT_GE(h, 0);
    EXPECT_EQ(Read(h, 4), "0123");
    // The reopened file has to take over the position left by the read. AB therefore lands on
    // bytes 4 and 5, not at the start.
    EXPECT_EQ(Write(h, "AB"), 0);
    // The handle now holds the file itself: with its name gone, a further
    // write that reopened by name could not reach it.
    const std::string moved = dir.file("moved.cal");
    ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
    EXPECT_EQ(Write(h, "CD"), 0);
    // Four bytes read and two writes of two bytes bring the position to 8, which leaves 89.
    EXPECT_EQ(Read(h, 2), "89");
    EXPECT_EQ(QelFileClose(h), 0);
    EXPECT_EQ(Text(moved), "0123ABCD89");
}

TEST_F(LocalFile, ReopenNeverWritesIntoAnotherFileUnderTheSameName)
{
    const int32_t h = Open(path, ModeReadWrite);
    ASSERT_GE(h, 0);
    const std::string moved = dir.file("moved.cal");
    ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
    WriteFileBytes(path, Bytes("other"));
    // The name now leads to a different file from the one the handle was opened on. The reopen
    // must notice this and fail, or AB would overwrite a stranger's data.
    EXPECT_EQ(Write(h, "AB"), QelErrNotFound); // the handle is lost
    EXPECT_EQ(Text(path), "other");
    EXPECT_EQ(Text(moved), "0123456789");
    // A lost handle refuses further writes but still has to be closed, and that close succeeds.
    EXPECT_EQ(Write(h, "AB"), QelErrBadHandle);
    EXPECT_EQ(QelFileClose(h), 0);
}

TEST_F(LocalFile, WriteModeReadsUntilTheFirstWrite)
{
    const int32_t h = Open(path, ModeWrite);
    ASSERT_GE(h, 0);
    EXPECT_EQ(Read(h, 2), "01");
    EXPECT_EQ(Write(h, "AB"), 0);
    // Mode 1 asks for write access alone. The earlier read worked on the temporary read access,
    // which the first write replaced.
    EXPECT_EQ(Read(h, 2), "error " + std::to_string(QelErrAccessDenied));
    EXPECT_EQ(QelFileClose(h), 0);
    EXPECT_EQ(Text(path), "01AB456789");
}

TEST_F(LocalFile, ZeroByteWriteTakesTheWriteAccess)
{
    const int32_t h = Open(path, ModeReadWrite);
    ASSERT_GE(h, 0);
    // Held read-only, the file is still open to a reader that denies writing.
    int32_t reader = Open(path, ShareDenyWrite);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(QelFileClose(reader), 0);
    // No bytes are passed, so a null buffer is accepted. The call still makes the reopen happen,
    // which lets a caller claim write access without changing the file.
    EXPECT_EQ(QelFileWrite(h, nullptr, 0), 0);
    // The same open succeeded a moment ago; now it would deny the write access the first handle
    // holds.
    EXPECT_EQ(Open(path, ShareDenyWrite), QelErrOpen);
    EXPECT_EQ(QelFileClose(h), 0);
    EXPECT_EQ(Text(path), "0123456789");
}

// Opens a read-only file with mode 2 and writes twice; the results, for
// the parent to check when this runs in a child.
std::array<int32_t, 6> WriteToReadOnlyFile(const std::string &path)
{
    std::array<int32_t, 6> got{};
    const int32_t h = Open(path, ModeReadWrite);
    // A handle's number can vary from run to run, so success is folded to 0 and only an error code
    // is kept.
    got[0] = h < 0 ? h : 0;
    got[1] = static_cast<int32_t>(Read(h, 3) == "012");
    got[2] = Write(h, "XY");
    // Moving by 0 from the current position reports where the handle stands without changing it.
    got[3] = QelFileSeek(h, 0, 1);
    got[4] = Write(h, "XY");
    // Two outcomes share one element: 1 for the right text and 10 for a clean close, so 11 means
    // both.
    got[5] = static_cast<int32_t>(Read(h, 2) == "34") + (QelFileClose(h) == 0 ? 10 : 0);
    return got;
}

// Runs a case as a user without root's power over permissions: at once
// when the tests do not run as root, else in a child that has become
// nobody.  The case's results come back to the caller.
template <std::size_t N> std::array<int32_t, N> WithoutRoot(const std::function<std::array<int32_t, N>()> &run)
{
    std::array<int32_t, N> got{};
    // Root may write to a file whatever its permission bits say, so a refused write can only be
    // seen as another user.
    if (geteuid() != 0)
        return run();
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return got;
    }
    // The child works on its own copy of memory, so what it stores in got is invisible to the
    // parent and has to travel through the pipe.
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // The group is changed first because the process loses the right to do so once it has
        // given up root's user id. The child leaves with _exit, which runs no destructors or exit
        // handlers and so keeps the parent's temporary directory out of its hands.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        got = run();
        _exit(write(fds[1], got.data(), sizeof got) == sizeof got ? 0 : 3);
    }
    // The parent's copy of the write end must be closed before reading. Otherwise a child that
    // dies early would leave the read waiting, as the pipe would never report its end.
    close(fds[1]);
    EXPECT_GE(child, 0);
    EXPECT_EQ(read(fds[0], got.data(), sizeof got), static_cast<ssize_t>(sizeof got));
    close(fds[0]);
    int status = 0;
    // Waiting reaps the child, and its exit status tells a failed change of user or a short write
    // from a completed run.
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return got;
}

TEST_F(LocalFile, ReadOnlyFileOpensForWritingButRefusesTheWrites)
{
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    // The other user must be able to pass through the directory, or the open would fail before the
    // file's own permissions matter.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::array<int32_t, 6> got = WithoutRoot<6>([this] { return WriteToReadOnlyFile(path); });
    EXPECT_EQ(got[0], 0) << "open";
    EXPECT_EQ(got[1], 1) << "read before the writes";
    // The first write fails while reopening and gives the general write error. The handle then
    // falls back to read access, so the second write is refused as on a file opened for reading.
    // The position stays at 3 and reading goes on.
    EXPECT_EQ(got[2], QelErrWrite) << "first write";
    EXPECT_EQ(got[3], 3) << "position after it";
    EXPECT_EQ(got[4], QelErrAccessDenied) << "second write";
    EXPECT_EQ(got[5], 11) << "read after them, and close";
    EXPECT_EQ(Text(path), "0123456789");
}

TEST_F(LocalFile, OpenOfAMissingFileIsAnOpenFailure)
{
    EXPECT_EQ(Open(dir.file("missing.cal"), ModeRead), QelErrOpen);
    EXPECT_EQ(Open(dir.file("missing/file.cal"), ModeReadWrite), QelErrOpen);
}

TEST_F(LocalFile, NamesAsLongAsLinuxAllowsAndNeverCut)
{
    // "dir/././.../file.cal" padded to exactly the longest name Linux takes.
    const std::string tail = "/file.cal";
    std::string longest = dir.path();
    // PATH_MAX counts the closing zero, so a name can have PATH_MAX - 1 characters. An odd gap
    // takes one single slash and then pairs: a gap of 5 is filled by 1, 2 and 2. Neither repeated
    // slashes nor dots change where the path leads.
    while (longest.size() + tail.size() < PATH_MAX - 1)
        longest += (PATH_MAX - 1 - longest.size() - tail.size()) % 2 == 0 ? "/." : "/";
    longest += tail;
    ASSERT_EQ(longest.size(), std::size_t(PATH_MAX - 1));
    const int32_t h = Open(longest, ModeRead);
    EXPECT_GE(h, 0);
    EXPECT_EQ(QelFileClose(h), 0);
    // One more byte: cut to fit, the name would lead to file.cal.
    EXPECT_EQ(Open(longest + "x", ModeRead), QelErrOpen);
}

TEST_F(LocalFile, OnlyRegularFilesOpenAndNothingHangs)
{
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a fifo with nobody at the other end normally blocks, so an open that did not guard
    // against it would hang the test here.
    for (const int32_t mode : {ModeRead, ModeWrite, ModeReadWrite}) {
        EXPECT_EQ(Open(fifo, mode), QelErrOpen) << "fifo, mode " << mode;
        EXPECT_EQ(Open(dir.path(), mode), QelErrOpen) << "directory, mode " << mode;
        EXPECT_EQ(Open("/dev/null", mode), QelErrOpen) << "device, mode " << mode;
    }
    // For the same kinds of target, create reports denied access where open reports its general
    // failure.
    EXPECT_EQ(QelFileCreate(fifo.c_str(), 0, 0, nullptr, 0), QelErrAccessDenied);
    EXPECT_EQ(QelFileCreate(dir.path().c_str(), 0, 0, nullptr, 0), QelErrAccessDenied);
}

TEST_F(LocalFile, CreateReplacesOrWithCreateNewRefuses)
{
    int32_t h = QelFileCreate(path.c_str(), 0, 0, nullptr, 0);
    ASSERT_GE(h, 0);
    // The end lies at 0, so the old ten digits were dropped on creation and not merely overwritten
    // by the shorter text.
    EXPECT_EQ(QelFileSeek(h, 0, 2), 0);
    EXPECT_EQ(Write(h, "new"), 0);
    EXPECT_EQ(QelFileSeek(h, 0, 0), 0);
    EXPECT_EQ(Read(h, 8), "new");
    EXPECT_EQ(QelFileClose(h), 0);
    EXPECT_EQ(Text(path), "new");

    // With the create-new flag an existing file is an error, and it must be refused before
    // anything is emptied.
    EXPECT_EQ(QelFileCreate(path.c_str(), 0, 0, nullptr, QelCreateNew), QelErrCreate);
    EXPECT_EQ(Text(path), "new");
    const std::string fresh = dir.file("fresh.cal");
    h = QelFileCreate(fresh.c_str(), 0, 0, nullptr, QelCreateNew | QelCreateReadOnly);
    ASSERT_GE(h, 0);
    // The read-only flag governs the returned handle as well as the permission bits of the new
    // file.
    EXPECT_EQ(Write(h, "x"), QelErrAccessDenied);
    EXPECT_EQ(QelFileClose(h), 0);
    struct stat status;
    ASSERT_EQ(stat(fresh.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0222, 0u);
}

TEST_F(LocalFile, ReadOnlyCreateOfANewFileNeedsNoWritePermission)
{
    // The file is made read-only; there is nothing in it to empty.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const std::string fresh = dir.file("fresh.cal");
    const std::array<int32_t, 3> got = WithoutRoot<3>([&fresh] {
        const int32_t h = QelFileCreate(fresh.c_str(), 0, 0, nullptr, QelCreateReadOnly);
        // Elements in braces are evaluated from left to right, so the write is tried before the
        // handle is closed.
        return std::array<int32_t, 3>{h < 0 ? h : 0, Write(h, "x"), QelFileClose(h)};
    });
    EXPECT_EQ(got[0], 0) << "create";
    EXPECT_EQ(got[1], QelErrAccessDenied) << "write";
    EXPECT_EQ(got[2], 0) << "close";
    struct stat status;
    ASSERT_EQ(stat(fresh.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0444u);
}

struct ShareCase {
    int32_t first, second;
    bool secondOpens;
};

TEST_F(LocalFile, ShareModesOfOpensExcludeEachOther)
{
    // Deferred handles hold read access only until they write.
    static const ShareCase cases[] = {
        {ModeRead | ShareExclusive, ModeRead, false}, {ModeRead, ModeRead | ShareExclusive, false},
        {ModeRead | ShareDenyWrite, ModeRead, true},  {ModeRead | ShareDenyWrite, ModeReadWrite, true},
        {ModeRead | ShareDenyRead, ModeRead, false},  {ModeRead, ModeRead | ShareDenyRead, false},
        {ModeRead, ModeRead | ShareDenyWrite, true},  {ModeRead | 0x40, ModeRead | 0x40, true},
        {ModeReadWrite, ModeRead | 0xF0, true},
    };
    // A denial counts in both directions: the later open must not ask for what the earlier one
    // denies, nor deny what the earlier one holds. Deny-write followed by read-write succeeds
    // because the second handle has only read access so far. The values 0x40 and 0xF0 exclude
    // nothing.
    for (const ShareCase &c : cases) {
        const int32_t first = Open(path, c.first);
        ASSERT_GE(first, 0);
        const int32_t second = Open(path, c.second);
        if (c.secondOpens) {
            EXPECT_GE(second, 0) << std::hex << c.first << " then " << c.second;
            EXPECT_EQ(QelFileClose(second), 0);
        } else
            EXPECT_EQ(second, QelErrOpen) << std::hex << c.first << " then " << c.second;
        // Both handles are closed in every round, since one left open would decide the outcome of
        // the next case.
        EXPECT_EQ(QelFileClose(first), 0);
    }
    // Free again once the holder is closed.
    const int32_t again = Open(path, ModeRead | ShareExclusive);
    EXPECT_GE(again, 0);
    EXPECT_EQ(QelFileClose(again), 0);
}

TEST_F(LocalFile, ShareModesAlsoStopCreateAndTheDeferredReopen)
{
    const int32_t exclusive = Open(path, ModeRead | ShareExclusive);
    ASSERT_GE(exclusive, 0);
    // Create has to meet the share conflict before it empties the file, as the unchanged text
    // shows.
    EXPECT_EQ(QelFileCreate(path.c_str(), 0, 0, nullptr, 0), QelErrCreate);
    EXPECT_EQ(Text(path), "0123456789"); // not emptied
    EXPECT_EQ(QelFileClose(exclusive), 0);

    const int32_t writer = Open(path, ModeReadWrite);
    const int32_t reader = Open(path, ModeRead | ShareDenyWrite);
    ASSERT_GE(writer, 0);
    ASSERT_GE(reader, 0);
    // The reader could open because the writer held only read access. Its denial now stops the
    // reopen, and the writer is left with reading for good, even after the reader has gone.
    EXPECT_EQ(Write(writer, "AB"), QelErrWrite);
    EXPECT_EQ(QelFileClose(reader), 0);
    EXPECT_EQ(Write(writer, "AB"), QelErrAccessDenied); // the wanted access was lowered
    EXPECT_EQ(QelFileClose(writer), 0);
    EXPECT_EQ(Text(path), "0123456789");
}

TEST_F(LocalFile, SeekOriginsAndLimits)
{
    const int32_t h = Open(path, ModeRead);
    ASSERT_GE(h, 0);
    // Origins 0, 1 and 2 count from the start, the current position and the end, and a successful
    // seek returns the new position.
    EXPECT_EQ(QelFileSeek(h, 0, 2), 10);
    EXPECT_EQ(Read(h, 4), "");
    EXPECT_EQ(QelFileSeek(h, 3, 0), 3);
    EXPECT_EQ(QelFileSeek(h, 2, 1), 5);
    EXPECT_EQ(QelFileSeek(h, -2, 2), 8);
    EXPECT_EQ(QelFileSeek(h, 0, 3), QelErrBadParameter);
    // The position is 8 here, so moving back by 9 would end at -1.
    EXPECT_EQ(QelFileSeek(h, -9, 1), QelErrSeek); // before the start
    // Seeking past the end of the file is allowed; the limit is what a positive int32_t can
    // return, not the file's size.
    EXPECT_EQ(QelFileSeek(h, INT32_MAX, 0), INT32_MAX);
    EXPECT_EQ(QelFileSeek(h, 1, 1), QelErrSeek); // past 31 bits
    EXPECT_EQ(QelFileSeek(h, 0, 1), INT32_MAX);  // failed seeks leave the position
    EXPECT_EQ(QelFileClose(h), 0);
}

TEST_F(LocalFile, ASizeBeyond31BitsIsASeekFailure)
{
    ASSERT_EQ(truncate(path.c_str(), 0x80000000LL), 0); // sparse
    const int32_t h = Open(path, ModeRead);
    ASSERT_GE(h, 0);
    // The size 0x80000000 is one more than INT32_MAX, so the end itself cannot be returned, while
    // one byte before it just fits.
    EXPECT_EQ(QelFileSeek(h, 0, 2), QelErrSeek);
    EXPECT_EQ(QelFileSeek(h, -1, 2), INT32_MAX);
    EXPECT_EQ(QelFileClose(h), 0);
}

TEST_F(LocalFile, DeadAndMadeUpHandlesAreRefusedUntouched)
{
    const int32_t h = Open(path, ModeReadWrite);
    ASSERT_GE(h, 0);
    EXPECT_EQ(QelFileClose(h), 0);
    // The slot of a closed handle may be reused; the old handle stays dead.
    const int32_t next = Open(path, ModeReadWrite);
    ASSERT_GE(next, 0);
    // Handle numbers must differ even when storage is reused, or a stale copy of the old handle
    // would act on the new file.
    EXPECT_NE(next, h);
    char buffer[4];
    // Besides the closed handle, these are negative and small numbers and near relatives of the
    // live one: its neighbour and itself with one higher bit flipped. The whole number has to
    // match, not just a part.
    for (const int32_t dead : {h, -1, 0, 1, 3, next + 1, next ^ 0x10000, INT32_MAX}) {
        EXPECT_EQ(QelFileRead(dead, buffer, 4), QelErrBadHandle) << dead;
        EXPECT_EQ(QelFileWrite(dead, "x", 1), QelErrBadHandle) << dead;
        EXPECT_EQ(QelFileSeek(dead, 0, 0), QelErrBadHandle) << dead;
        EXPECT_EQ(QelFileClose(dead), QelErrBadHandle) << dead;
    }
    // The refused calls included writes, seeks to 0 and closes; the live handle must still be open
    // at its start and the file unchanged.
    EXPECT_EQ(Read(next, 2), "01");
    EXPECT_EQ(QelFileClose(next), 0);
    EXPECT_EQ(Text(path), "0123456789");
}

TEST_F(LocalFile, RemoveDeletesOrReportsWhy)
{
    EXPECT_EQ(QelFileRemove(path.c_str(), 0), 0);
    EXPECT_EQ(access(path.c_str(), F_OK), -1);
    EXPECT_EQ(QelFileRemove(path.c_str(), 0), QelErrNotFound);
    // A directory is not removed by this call, and the refusal is reported as denied access.
    EXPECT_EQ(QelFileRemove(dir.path().c_str(), 0), QelErrAccessDenied);
}

std::atomic<bool> refuseAll{false};
bool RefuseAll(std::size_t)
{
    return refuseAll.load();
}

TEST_F(LocalFile, NoMemoryForTheRecord)
{
    AllocSetFaultHook(RefuseAll);
    // The hook refuses while this flag is set. The results are kept in variables and the hook is
    // taken out before the checks, so they run with allocation working again.
    refuseAll = true;
    // An allocation failure comes out as the memory error's row.
    const int32_t opened = Open(path, ModeRead);
    const int32_t created = QelFileCreate(dir.file("new.cal").c_str(), 0, 0, nullptr, 0);
    refuseAll = false;
    AllocSetFaultHook(nullptr);
    EXPECT_EQ(opened, QelErrFileSystem);
    EXPECT_EQ(created, QelErrFileSystem);
    // A create that finds no memory must not leave an empty file behind.
    EXPECT_EQ(access(dir.file("new.cal").c_str(), F_OK), -1);
}

TEST_F(LocalFile, HandlesFromManyThreads)
{
    constexpr int Threads = 8;
    constexpr int Rounds = 300;
    // Threads only count failures here; the one check is made after all of them have been joined.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            // Each thread has a file holding its own number, so a handle mixed up between threads
            // shows as the wrong digit.
            const std::string own = dir.file("thread" + std::to_string(t));
            WriteFileBytes(own, Bytes(std::to_string(t)));
            for (int round = 0; round < Rounds; ++round) {
                const int32_t h = Open(own, ModeRead);
                // The second close must fail even while other threads are opening files. If a
                // closed number came back at once for another thread, this close would take that
                // thread's handle away.
                if (h < 0 || Read(h, 4) != std::to_string(t) || QelFileClose(h) != 0 ||
                    QelFileClose(h) != QelErrBadHandle)
                    ++failures;
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
