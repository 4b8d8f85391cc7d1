// Fault injection over a full write and a full read of a CALS file: the
// k-th I/O call, the k-th allocation and the k-th host tag-service call
// fail, for every k until a run goes through untouched.  Every operation
// must then answer with a negative code (or -1 with the code in lastError),
// a write reported as done must be in the file, data handed out must be the
// file's, and closing after any failure must give everything back: tag
// lists, handles, descriptors and (under LeakSanitizer) memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "allocator.h"
#include "calsdoc.h"
#include "calsfiles.h"
#include "memfile.h"
#include "qeltags.h"
#include "tagfault.h"
#include "tempdir.h"

namespace {

constexpr int32_t Width = 1728;
constexpr int32_t Length = 2200;
constexpr int32_t Density = 200;
constexpr int32_t Orientation = 6;         // not the default, so a lost value shows
const Bytes Data = PatternBytes(20000, 3); // more than two buffer fills
const int32_t WriteChunks[] = {5000, 1, 8192, 6807};
const std::vector<uint32_t> ReadChunks = {1, 3000, 8192, 0, 9000, 70};
constexpr int MaxRuns = 20000;

// The test's own tag calls (setting the file name, reading the page's
// values back) are not the ones under test: they run with the hook paused.
int tagCalls = 0;
int tagFailAt = 0;
bool tagPaused = false;

bool RefuseTag(const char *)
{
    return !tagPaused && ++tagCalls == tagFailAt;
}

struct PauseTags {
    PauseTags() { tagPaused = true; }
    ~PauseTags() { tagPaused = false; }
};

int allocCalls = 0;
int allocFailAt = 0;

bool RefuseAlloc(std::size_t)
{
    return ++allocCalls == allocFailAt;
}

// Where a run's file lives: in memory behind the replacement table, or at
// a path with the default table.
struct Where {
    MemFile *mem = nullptr;
    std::string path;
    std::string name() const { return mem != nullptr ? mem->name() : path; }
};

QelCalsDoc *NewDoc(const Where &where)
{
    QelCalsDoc *doc = nullptr;
    const int32_t made = QelCalsNew(&doc);
    if (made != 0) {
        EXPECT_LT(made, 0);
        return nullptr;
    }
    if (where.mem != nullptr) {
        const QelIOFns table = MemIoTable();
        EXPECT_EQ(QelCalsSetIOFns(doc, &table), 0);
    }
    PauseTags paused;
    EXPECT_EQ(SetDocText(doc, TagFileName, where.name()), 0);
    return doc;
}

// An operation that returns a code failed cleanly when the code is
// negative and also in lastError.
void ExpectRecorded(QelCalsDoc *doc, int32_t result, const char *what)
{
    EXPECT_LT(result, 0) << what;
    EXPECT_EQ(QelCalsError(doc), result) << what;
}

void Release(QelCalsDoc *doc)
{
    EXPECT_EQ(QelCalsDocClose(doc), 0);
    EXPECT_EQ(QelCalsFree(doc), 0);
}

// A step of a full run that failed: its code must be recorded; the
// document is released and the run ends incomplete.
bool GiveUp(QelCalsDoc *doc, int32_t result, const char *step)
{
    ExpectRecorded(doc, result, step);
    Release(doc);
    return false;
}

// A full write: returns true when every operation succeeded; reported
// gets the data bytes that writes reported as written, in order.
bool RunWrite(const Where &where, Bytes &reported)
{
    QelCalsDoc *doc = NewDoc(where);
    if (doc == nullptr)
        return false;
    int32_t result = QelCalsDocOpen(doc);
    if (result != 0)
        return GiveUp(doc, result, "DocOpen");
    QelCalsPage *page = nullptr;
    result = QelCalsPageOpen(doc, &page, 0, 1);
    if (result != 0)
        return GiveUp(doc, result, "PageOpen");
    {
        PauseTags paused;
        EXPECT_EQ(SetPageLong(page, TagImageWidth, Width), 0);
        EXPECT_EQ(SetPageLong(page, TagImageLength, Length), 0);
        EXPECT_EQ(SetPageLong(page, TagOrientation, Orientation), 0);
        EXPECT_EQ(SetPageRational(page, TagXResolution, Density, 1), 0);
    }
    bool complete = true;
    std::size_t offset = 0;
    for (int32_t count : WriteChunks) {
        doc->lastError = 0; // a -1 must leave a code of its own
        const int32_t written = QelCalsPageWrite(page, Data.data() + offset, count);
        if (written == count) {
            reported.insert(reported.end(), Data.begin() + offset, Data.begin() + offset + count);
        } else {
            EXPECT_EQ(written, -1);
            EXPECT_LT(QelCalsError(doc), 0) << "write of " << count;
            complete = false;
        }
        offset += static_cast<std::size_t>(count);
    }
    EXPECT_EQ(QelCalsPageClose(page), 0);
    Release(doc);
    return complete;
}

// Bytes delivered must be the data's first bytes.
void ExpectPrefixOfData(const Bytes &got)
{
    ASSERT_LE(got.size(), Data.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), Data.begin())) << "wrong bytes handed out";
}

// A full read of a file of Data, with a reset and a second read: true
// when every operation succeeded.
bool RunRead(const Where &where)
{
    QelCalsDoc *doc = NewDoc(where);
    if (doc == nullptr)
        return false;
    int32_t result = QelCalsDocOpen(doc);
    if (result != 0)
        return GiveUp(doc, result, "DocOpen");
    EXPECT_EQ(QelCalsDocPageCount(doc), 1);
    QelCalsPage *page = nullptr;
    result = QelCalsPageOpen(doc, &page, 0, 0);
    if (result != 0)
        return GiveUp(doc, result, "PageOpen");
    {
        // An opened page carries the header's values, whatever failed.
        PauseTags paused;
        int32_t width = -1, length = -1, numerator = -1, denominator = -1;
        EXPECT_EQ(PageLong(page, TagImageWidth, &width), 0);
        EXPECT_EQ(PageLong(page, TagImageLength, &length), 0);
        EXPECT_EQ(PageRational(page, TagXResolution, &numerator, &denominator), 0);
        EXPECT_EQ(width, Width);
        EXPECT_EQ(length, Length);
        EXPECT_EQ(numerator, Density);
        EXPECT_EQ(denominator, 1);
    }
    bool complete = true;
    Bytes got;
    result = ReadAll(doc, page, ReadChunks, got);
    ExpectPrefixOfData(got);
    if (result == 0)
        EXPECT_EQ(got.size(), Data.size());
    else
        complete = false;

    int32_t width = -1;
    TagEntry widthEntry;
    {
        PauseTags paused;
        widthEntry = TagListFind(QelCalsPageTags(page), TagImageWidth);
    }
    result = QelCalsPageGetData(page, widthEntry, 0, TagLong, 1, &width);
    if (result == 0)
        EXPECT_EQ(width, Width);
    else
        complete = false;

    result = QelCalsPageReset(page);
    if (result == 0) {
        Bytes again;
        result = ReadAll(doc, page, {8192, 100, 1}, again);
        ExpectPrefixOfData(again);
        if (result == 0)
            EXPECT_EQ(again.size(), Data.size());
        else
            complete = false;
    } else {
        EXPECT_LT(result, 0);
        complete = false;
    }
    EXPECT_EQ(QelCalsPageClose(page), 0);
    Release(doc);
    return complete;
}

// One sweep of refused calls: calls and failAt are the counter and the
// target of the hook that refuses them.
struct RefusalSweep {
    const char *what;
    int &calls;
    int &failAt;
    int atLeast;         // calls a full write or read makes, at the fewest
    bool failsEveryRead; // no refused call can leave a read complete
};

class Faults : public ::testing::Test {
protected:
    void SetUp() override
    {
        tagBase_ = TagLiveObjects();
        fdBase_ = OpenDescriptors();
    }
    void TearDown() override
    {
        TagSetFaultHook(nullptr);
        AllocSetFaultHook(nullptr);
    }
    // Nothing of a run outlives it.
    void ExpectReleased(const MemFile *mem)
    {
        EXPECT_EQ(TagLiveObjects(), tagBase_) << "tag lists or entries left";
        EXPECT_EQ(OpenDescriptors(), fdBase_) << "descriptors left open";
        if (mem != nullptr) {
            EXPECT_EQ(mem->openHandles(), 0) << "handles left open";
        }
    }

    // The file that an untouched full write produces.
    Bytes CleanWrite()
    {
        MemFile file;
        Bytes reported;
        EXPECT_TRUE(RunWrite({&file, {}}, reported));
        EXPECT_EQ(reported, Data);
        EXPECT_EQ(file.bytes.size(), 2048 + Data.size());
        return file.bytes;
    }

    // What a faulted write left must hold the data it reported written,
    // after the header, and nothing else; an untouched one the whole file.
    void ExpectFileHolds(const Bytes &file, const Bytes &clean, const Bytes &reported, bool complete)
    {
        if (complete) {
            EXPECT_EQ(file.size(), clean.size());
            const auto differ = std::mismatch(file.begin(), file.end(), clean.begin(), clean.end());
            EXPECT_TRUE(differ.first == file.end())
                << "a write reported as done differs at byte " << (differ.first - file.begin());
        } else if (!reported.empty()) {
            const Bytes expected = Concat(Bytes(clean.begin(), clean.begin() + 2048), reported);
            EXPECT_EQ(file, expected) << "a write reported as done is not in the file";
        }
    }

    // Allocations and tag-service calls are refused with real files and
    // the default I/O functions, whose file records are allocated too: the
    // k-th counted call for every k, through the hook the test installed.
    void SweepRefusals(const RefusalSweep &sweep)
    {
        TempDir dir;
        const Bytes clean = CleanWrite();
        const std::string written = dir.file("written.cal");
        const std::string fixture = dir.file("read.cal");
        WriteFileBytes(fixture, Concat(CalsHeader(Width, Length, Density), Data));
        for (const bool writing : {true, false}) {
            int k = 1;
            for (; k < MaxRuns; ++k) {
                SCOPED_TRACE(std::string(writing ? "write, " : "read, ") + sweep.what + " " + std::to_string(k));
                std::remove(written.c_str());
                sweep.calls = 0;
                sweep.failAt = k;
                Bytes reported;
                const bool complete = writing ? RunWrite({nullptr, written}, reported) : RunRead({nullptr, fixture});
                ExpectReleased(nullptr);
                if (writing && std::filesystem::exists(written))
                    ExpectFileHolds(ReadFileBytes(written), clean, reported, complete);
                if (sweep.calls < k || HasFailure())
                    break;
                // (A write may lose the open's record and still create the
                // missing file; a read has no such way round.)
                if (sweep.failsEveryRead) {
                    EXPECT_FALSE(complete && !writing) << "a refused call went unnoticed";
                }
            }
            EXPECT_GT(k, sweep.atLeast);
        }
    }

    long tagBase_ = 0;
    int fdBase_ = 0;
};

TEST_F(Faults, EveryIoCallOfAWriteFailsCleanly)
{
    const Bytes clean = CleanWrite();
    // Each call refused outright, then each read or write cut short.
    for (const bool shortened : {false, true}) {
        int k = 1;
        for (; k < MaxRuns; ++k) {
            SCOPED_TRACE((shortened ? "short call " : "failed call ") + std::to_string(k));
            MemFile file;
            (shortened ? file.shortCall : file.failCall) = k;
            file.failCode = QelErrWrite;
            Bytes reported;
            const bool complete = RunWrite({&file, {}}, reported);
            ExpectReleased(&file);
            ExpectFileHolds(file.bytes, clean, reported, complete);
            if (file.totalCalls() < k || HasFailure())
                break;
        }
        EXPECT_GT(k, 20);
    }
}

TEST_F(Faults, EveryIoCallOfAReadFailsCleanly)
{
    const Bytes fileBytes = Concat(CalsHeader(Width, Length, Density), Data);
    for (const bool shortened : {false, true}) {
        int k = 1;
        for (; k < MaxRuns; ++k) {
            SCOPED_TRACE((shortened ? "short call " : "failed call ") + std::to_string(k));
            MemFile file(fileBytes);
            (shortened ? file.shortCall : file.failCall) = k;
            file.shortBytes = 100;
            RunRead({&file, {}});
            ExpectReleased(&file);
            EXPECT_EQ(file.bytes, fileBytes) << "reading changed the file";
            if (file.totalCalls() < k || HasFailure())
                break;
        }
        EXPECT_GT(k, 10);
    }
}

TEST_F(Faults, EveryAllocationFailsCleanly)
{
    AllocSetFaultHook(RefuseAlloc);
    SweepRefusals({"allocation", allocCalls, allocFailAt, 2, true});
}

TEST_F(Faults, EveryTagServiceCallFailsCleanly)
{
    TagSetFaultHook(RefuseTag);
    SweepRefusals({"tag call", tagCalls, tagFailAt, 10, false});
}

} // namespace
