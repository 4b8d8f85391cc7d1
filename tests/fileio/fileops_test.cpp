// Rename, make-directory, search and DOS file times on real files.

#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dostime.h"
#include "fileops.h"
#include "qelerror.h"
#include "qelfile.h"
#include "tempdir.h"

namespace {

// Exercises the calls that work on paths, the directory search and the DOS time conversions,
// comparing return codes with what is then found on disk. The tests that touch files work in a
// temporary directory of their own. The conversions are first checked as plain arithmetic and then
// through an open handle, where the file's own timestamp is read independently.
std::vector<unsigned char> Bytes(const std::string &text)
{
    return {text.begin(), text.end()};
}

// Seconds since 1970 as a file time.
QelFileTime FromUnix(int64_t seconds)
{
    // A file time counts units of 100 nanoseconds from 1601, and 11644473600 seconds lie between
    // 1601 and 1970. The offset is added before scaling, so 0 becomes 116444736000000000.
    return static_cast<QelFileTime>(seconds + 11644473600) * 10000000;
}

TEST(FileOps, RenameMovesButNeverReplaces)
{
    TempDir dir;
    const std::string a = dir.file("a.cal"), b = dir.file("b.cal"), c = dir.file("c.cal");
    WriteFileBytes(a, Bytes("a"));
    WriteFileBytes(c, Bytes("c"));
    EXPECT_EQ(QelFileRename(a.c_str(), b.c_str(), 0), 0);
    EXPECT_EQ(access(a.c_str(), F_OK), -1);
    EXPECT_EQ(ReadFileBytes(b), Bytes("a"));
    // An existing target (the file-exists error has no row).
    EXPECT_EQ(QelFileRename(b.c_str(), c.c_str(), 0), QelErrFileSystem);
    // A refused rename must leave both sides as they were, so source and target are both read
    // back.
    EXPECT_EQ(ReadFileBytes(b), Bytes("a"));
    EXPECT_EQ(ReadFileBytes(c), Bytes("c"));
    // The first rename took a.cal away, so here it is the source that is missing.
    EXPECT_EQ(QelFileRename(a.c_str(), dir.file("d.cal").c_str(), 0), QelErrNotFound);
}

TEST(FileOps, MakeDir)
{
    TempDir dir;
    const std::string sub = dir.file("sub");
    EXPECT_EQ(QelFileMakeDir(sub.c_str(), 0), 0);
    struct stat status;
    ASSERT_EQ(stat(sub.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(QelFileMakeDir(sub.c_str(), 0), QelErrFileSystem);
    // Only the last part of the path is created; a missing parent is an error and is not made on
    // the way.
    EXPECT_EQ(QelFileMakeDir(dir.file("no/sub").c_str(), 0), QelErrNotFound);
}

TEST(FileOps, FindWalksTheMatchingEntries)
{
    TempDir dir;
    WriteFileBytes(dir.file("a.cal"), Bytes("12345"));
    WriteFileBytes(dir.file("b.txt"), Bytes("x"));
    WriteFileBytes(dir.file("longer-than-12.cal"), Bytes(""));
    WriteFileBytes(dir.file("ro.cal"), Bytes("r"));
    ASSERT_EQ(chmod(dir.file("ro.cal").c_str(), 0444), 0);
    ASSERT_EQ(mkdir(dir.file("sub.cal").c_str(), 0755), 0);
    // 2001-09-09 01:46:40 UTC, an even second.
    const timespec written[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    // UTIME_OMIT leaves the access time alone; the second element sets the modification time,
    // which the search is expected to report.
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("a.cal").c_str(), written, 0), 0);

    QelFindRec find{};
    // The pattern shows whether a search call writes to the reserved bytes; they are compared
    // again after the walk.
    std::fill(std::begin(find.reserved), std::end(find.reserved), uint8_t{0xA5});
    ASSERT_EQ(QelFileFindFirst(dir.file("*.cal").c_str(), 0, &find), 0);
    // Directory order is not fixed, so the names are gathered in a set and compared as a whole.
    std::set<std::string> names;
    int32_t result = 0;
    // FindFirst has already filled the record with an entry, so the body runs before the first
    // FindNext. Any nonzero result ends the walk, and the check after the loop makes sure it was
    // the normal end.
    for (; result == 0; result = QelFileFindNext(&find)) {
        const std::string name = find.findData.name;
        names.insert(name);
        if (name == "a.cal") {
            EXPECT_STREQ(find.name, "a.cal");
            EXPECT_EQ(find.size, 5u);
            EXPECT_EQ(find.attrib, 0);
            // The date holds years since 1980 from bit 9, the month from bit 5 and the day below,
            // so 2001 is stored as 21. The time keeps seconds halved, so 40 is stored as 20.
            EXPECT_EQ(find.date, (21u << 9) | (9u << 5) | 9u);
            EXPECT_EQ(find.time, (1u << 11) | (46u << 5) | 20u);
        } else if (name == "longer-than-12.cal") {
            EXPECT_STREQ(find.name, ""); // does not fit, and is never cut
        } else if (name == "ro.cal") {
            EXPECT_EQ(find.attrib, QelAttrReadOnly);
        } else if (name == "sub.cal") {
            EXPECT_EQ(find.attrib, QelAttrDirectory);
        }
    }
    EXPECT_EQ(result, QelErrNotFound);
    EXPECT_EQ(names, (std::set<std::string>{"a.cal", "longer-than-12.cal", "ro.cal", "sub.cal"}));
    for (const uint8_t byte : find.reserved)
        EXPECT_EQ(byte, 0xA5);
    EXPECT_EQ(QelFileFindClose(&find), 0);
    // Closing uses up the search handle, so both a second close and a further step on the same
    // record are refused.
    EXPECT_EQ(QelFileFindClose(&find), QelErrBadHandle);
    EXPECT_EQ(QelFileFindNext(&find), QelErrBadHandle);

    EXPECT_EQ(QelFileFindFirst(dir.file("*.tif").c_str(), 0, &find), QelErrNotFound);
    EXPECT_EQ(QelFileFindFirst(dir.file("none/*").c_str(), 0, &find), QelErrNotFound);
    // A search that fails at the start leaves no handle behind, so there is nothing to close.
    EXPECT_EQ(find.findHandle, nullptr);
}

struct DosCase {
    int64_t unixSeconds;
    uint16_t date, time;
};

TEST(DosTime, ConversionBothWays)
{
    static const DosCase cases[] = {
        {315532800, 0x0021, 0x0000},  // 1980-01-01 00:00:00, the first DOS second
        {951827696, 0x285D, 0x645C},  // 2000-02-29 12:34:56
        {4354819198, 0xFF9F, 0xBF7D}, // 2107-12-31 23:59:58, the last
    };
    for (const DosCase &c : cases) {
        uint16_t date = 0, time = 0;
        ASSERT_TRUE(FileTimeToDosDateTime(FromUnix(c.unixSeconds), &date, &time)) << c.unixSeconds;
        EXPECT_EQ(date, c.date) << c.unixSeconds;
        EXPECT_EQ(time, c.time) << c.unixSeconds;
        QelFileTime back = 0;
        ASSERT_TRUE(DosDateTimeToFileTime(c.date, c.time, &back));
        // The way back is exact because every case has an even second. For example 0x645C is 12 <<
        // 11, 34 << 5 and 28, and 28 doubled gives 56 seconds.
        EXPECT_EQ(back, FromUnix(c.unixSeconds));
    }
    uint16_t date, time;
    // Odd seconds are dropped to the even one before.
    ASSERT_TRUE(FileTimeToDosDateTime(FromUnix(951827697), &date, &time));
    EXPECT_EQ(time, 0x645C);
    // The limits are tried just outside the range: one second before the first case of the table,
    // and two seconds after the last.
    EXPECT_FALSE(FileTimeToDosDateTime(FromUnix(315532799), &date, &time));  // 1979
    EXPECT_FALSE(FileTimeToDosDateTime(FromUnix(4354819200), &date, &time)); // 2108
    QelFileTime unused;
    EXPECT_FALSE(DosDateTimeToFileTime(0x0020, 0, &unused));                    // month 0
    EXPECT_FALSE(DosDateTimeToFileTime((21 << 9) | (2 << 5) | 29, 0, &unused)); // 2001-02-29
    EXPECT_FALSE(DosDateTimeToFileTime(0x0021, 24 << 11, &unused));             // hour 24
}

TEST(DosTime, SetAndGetOnAFileInUtc)
{
    TempDir dir;
    const std::string path = dir.file("timed.cal");
    WriteFileBytes(path, Bytes("data"));
    const int32_t h = QelFileOpen(path.c_str(), 0, 0, nullptr, 0);
    ASSERT_GE(h, 0);
    ASSERT_EQ(QelFileSetTime(h, 0x285D, 0x645C), 0);
    struct stat status;
    // The time is read with stat as well as with QelFileGetTime, since a shift made in both set
    // and get would cancel out.
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, 951827696); // no time-zone shift
    uint16_t date = 0, time = 0;
    EXPECT_EQ(QelFileGetTime(h, &date, &time), 0);
    EXPECT_EQ(date, 0x285D);
    EXPECT_EQ(time, 0x645C);
    // Month 0 has no file time, so the conversion's refusal comes out as a bad parameter.
    EXPECT_EQ(QelFileSetTime(h, 0x0020, 0), QelErrBadParameter);
    EXPECT_EQ(QelFileClose(h), 0);
    EXPECT_EQ(QelFileGetTime(h, &date, &time), QelErrBadHandle);
}

} // namespace
