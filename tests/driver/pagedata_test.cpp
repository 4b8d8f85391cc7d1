// Page data transfer: reading the image data in pieces, writing it behind
// the header, entries whose values lie in the file, and the failures.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <thread>

#include "calsdoc.h"
#include "enginefiles.h"
#include "memfile.h"
#include "qelcals.h"

namespace {

// Checks how image bytes move between the caller, a page's buffer and the file, and what remains
// after a failure. A test attaches a file to a document, opens the document and a page, and
// compares the bytes moved with a known pattern. The main paths run both in memory and on disk,
// while call counts and injected failures use the in-memory file. Many tests turn on two positions
// that can part: the page's own, and that of the document's stream, which other pages and
// QelCalsPageGetData move too. A failed transfer must leave the page's position alone, so that a
// retry carries on from there.
constexpr int32_t ModeRead = 0x0000;
// Opens an existing file for reading and writing. Its old bytes stay until a page's first write
// replaces the file.
constexpr int32_t ModeDefault = 0x10002;
constexpr int32_t ModeReplace = 0x30002;
constexpr int32_t PageWriteMode = 1;

// Must run before the page's first write, because that write puts out the header with whatever the
// two entries hold then.
void SetWidthAndLength(QelCalsPage *page, int32_t width, int32_t length)
{
    TagList tags = QelCalsPageTags(page);
    ASSERT_EQ(TagSetLong(TagListFind(tags, TagImageWidth), width), 0);
    ASSERT_EQ(TagSetLong(TagListFind(tags, TagImageLength), length), 0);
}

// One document on one file; the page opened by the test is closed by the
// document's close when the holder frees it.
class PageFixture {
protected:
    explicit PageFixture(Backing backing) : file(backing) {}

    // Puts the contents in place before the document opens, since the open already reads from the
    // file to recognise it. The open mode is an entry of the document, so it too must be set
    // first.
    void openRead(const Bytes &contents)
    {
        file.put(contents);
        file.attach(holder);
        holder.setLong(TagOpenMode, ModeRead);
        ASSERT_EQ(QelCalsDocOpen(holder.doc), 0);
        ASSERT_EQ(QelCalsPageOpen(holder.doc, &page, 0, 0), 0);
    }

    // Leaves a page with nothing written yet: the header goes out with the first data, so a test
    // can still set entries after this.
    void openWrite()
    {
        file.attach(holder);
        holder.setLong(TagOpenMode, ModeReplace);
        ASSERT_EQ(QelCalsDocOpen(holder.doc), 0);
        ASSERT_EQ(QelCalsPageOpen(holder.doc, &page, 0, PageWriteMode), 0);
    }

    // Reads until a call returns 0 or -1, so the end of the data and a failure look alike here.
    // Callers compare the whole result with the expected bytes, which shows up a read that stopped
    // early.
    Bytes readAll(uint32_t piece)
    {
        Bytes all;
        Bytes buffer(piece);
        int32_t got = 0;
        while ((got = QelCalsPageRead(page, buffer.data(), piece)) > 0)
            all.insert(all.end(), buffer.begin(), buffer.begin() + got);
        return all;
    }

    // Declared before the holder and so destroyed after it: the document still has its file while
    // it closes.
    TestFile file;
    DocHolder holder;
    QelCalsPage *page = nullptr;
};

// The main paths, on real files and in memory.
class PageData : public PageFixture, public ::testing::TestWithParam<Backing> {
protected:
    PageData() : PageFixture(GetParam()) {}
};

// Call counts and failures, seen and injected in memory.
class PageDataInMemory : public PageFixture, public ::testing::Test {
protected:
    // The base class is built first, so its file already exists when the reference is bound. A
    // disk file gives a null memory(), which is why the backing is fixed here.
    PageDataInMemory() : PageFixture(Backing::Memory), mem(*file.memory()) {}

    // Makes the k-th call from now fail with code.
    void failNext(int k, int32_t code)
    {
        // Counts calls of every kind together, starting from 1: failNext(1) hits the very next
        // call, and failNext(2) the read that follows a seek.
        mem.failCall = mem.totalCalls() + k;
        mem.failCode = code;
    }

    // An entry whose values lie in the file at offset.
    TagEntry fileEntry(int32_t offset)
    {
        // The entry's one LONG is not its value but the file offset of its values, which the flag
        // tells the driver. Repeated calls add further entries with the same tag. That does no
        // harm, as the tests hand the entry itself to the driver instead of looking it up.
        TagEntry entry = TagCreate(TagColorMap, TagLong, 0);
        EXPECT_EQ(TagListAdd(QelCalsPageTags(page), entry), 0);
        EXPECT_EQ(TagSetLong(entry, offset), 0);
        EXPECT_EQ(TagSetInfo(entry, TagFlagDataInFile), 0);
        return entry;
    }

    MemFile &mem;
};

TEST_P(PageData, ReadsInPiecesThenReportsEndOfData)
{
    openRead(CalsFile(10000));
    Bytes buffer(4096);
    Bytes got;
    // 4096 + 4096 + 1808 = 10000: the last piece is short but still a success. Only the call after
    // it returns -1, and it does so again when repeated.
    for (int32_t expected : {4096, 4096, 1808}) {
        ASSERT_EQ(QelCalsPageRead(page, buffer.data(), 4096), expected);
        got.insert(got.end(), buffer.begin(), buffer.begin() + expected);
    }
    EXPECT_EQ(got, DataBytes(10000));
    EXPECT_EQ(QelCalsPageRead(page, buffer.data(), 4096), -1);
    EXPECT_EQ(QelCalsError(holder.doc), QelErrEndOfData);
    EXPECT_EQ(QelCalsPageRead(page, buffer.data(), 4096), -1);
}

TEST_F(PageDataInMemory, OneReadCallPerFillNeverPastTheEnd)
{
    // The first fill takes 8192 bytes, of which 2048 are header, leaving 6144 of data. The second
    // piece of 4096 uses the last 2048 of these and needs a refill, which asks for the 3856 bytes
    // left in the file, not for a full buffer. Reaching the end costs no further read.
    openRead(CalsFile(10000));
    readAll(4096);
    // The 9-byte recognition, the header's fill, the rest of the file.
    EXPECT_EQ(mem.sizes(MemSlot::Read), (std::vector<int32_t>{9, 8192, 2048 + 10000 - 8192}));
}

TEST_P(PageData, LargeCountIsServedByRepeatedFills)
{
    openRead(CalsFile(30000));
    // The request is larger than both the first fill and the data. One call must keep refilling
    // and then return the 30000 bytes there are, not an error.
    Bytes buffer(40000);
    EXPECT_EQ(QelCalsPageRead(page, buffer.data(), 40000), 30000);
    buffer.resize(30000);
    EXPECT_EQ(buffer, DataBytes(30000));
}

TEST_P(PageData, FileOfHeaderOnlyHasNoData)
{
    openRead(CalsHeader(2544, 3300));
    unsigned char byte = 0;
    EXPECT_EQ(QelCalsPageRead(page, &byte, 1), -1);
    EXPECT_EQ(QelCalsError(holder.doc), QelErrEndOfData);
}

TEST_P(PageData, CountZeroSucceedsWhileDataRemain)
{
    openRead(CalsFile(100));
    Bytes buffer(100);
    // A count of 0 tells whether data remain: it gives 0 before the 100 bytes are read, and -1
    // with end of data after them.
    EXPECT_EQ(QelCalsPageRead(page, buffer.data(), 0), 0);
    EXPECT_EQ(QelCalsPageRead(page, buffer.data(), 100), 100);
    EXPECT_EQ(buffer, DataBytes(100));
    EXPECT_EQ(QelCalsPageRead(page, buffer.data(), 0), -1);
    EXPECT_EQ(QelCalsError(holder.doc), QelErrEndOfData);
}

TEST_P(PageData, ResetHandsOutTheSameBytesAgain)
{
    openRead(CalsFile(20000));
    // The first pass runs into the end of the data, so the reset has to clear that state too. The
    // second pass uses another piece size, so its reads fall differently on the buffer.
    const Bytes first = readAll(3000);
    ASSERT_EQ(first, DataBytes(20000));
    ASSERT_EQ(QelCalsPageReset(page), 0);
    EXPECT_EQ(readAll(5000), first);
}

TEST_P(PageData, GetDataBetweenReadsLeavesTheDataAlone)
{
    const Bytes contents = CalsFile(20000);
    openRead(contents);
    TagEntry entry = TagCreate(TagColorMap, TagLong, 0);
    ASSERT_EQ(TagListAdd(QelCalsPageTags(page), entry), 0);
    // The values start at file byte 5000, in the middle of the image data, so fetching them moves
    // the stream to a place the page has already read.
    ASSERT_EQ(TagSetLong(entry, 5000), 0);
    ASSERT_EQ(TagSetInfo(entry, TagFlagDataInFile), 0);

    Bytes buffer(9000);
    ASSERT_EQ(QelCalsPageRead(page, buffer.data(), 7000), 7000);
    unsigned char values[8] = {};
    // For an entry in the file, start and count are bytes whatever the type: start 16 reads from
    // 5000 + 16 = 5016, and count 8 fills the 8 bytes of values, not 8 shorts.
    ASSERT_EQ(QelCalsPageGetData(page, entry, 16, TagShort, 8, values), 0);
    EXPECT_EQ(0, std::memcmp(values, contents.data() + 5016, 8));
    // The rest of the first fill, then a fill from where the page stood.
    ASSERT_EQ(QelCalsPageRead(page, buffer.data(), 9000), 9000);
    EXPECT_EQ(0, std::memcmp(buffer.data(), contents.data() + 2048 + 7000, 9000));
    // The page now stands at 7000 + 9000 = 16000. A second fetch moves the stream once more, and
    // the last 4000 bytes must still follow on.
    ASSERT_EQ(QelCalsPageGetData(page, entry, 0, TagShort, 8, values), 0);
    EXPECT_EQ(readAll(4096), Bytes(contents.begin() + 2048 + 16000, contents.end()));
}

TEST_P(PageData, GetDataOfAnEntryInTheListIsTheHostsAnswer)
{
    openRead(CalsFile(10));
    TagEntry width = TagListFind(QelCalsPageTags(page), TagImageWidth);
    int32_t fromDriver[2] = {-1, -1};
    int32_t fromHost[2] = {-1, -1};
    // Without the in-file flag the driver passes the request on to the host. Both calls are
    // compared with each other, so the test does not fix the code returned for index 5, which lies
    // past the single value.
    EXPECT_EQ(QelCalsPageGetData(page, width, 0, TagLong, 1, fromDriver), TagGetValues(width, 0, TagLong, 1, fromHost));
    EXPECT_EQ(fromDriver[0], 2544);
    EXPECT_EQ(QelCalsPageGetData(page, width, 5, TagLong, 1, fromDriver), TagGetValues(width, 5, TagLong, 1, fromHost));
}

TEST_P(PageData, WritesHeaderBeforeTheFirstBytesThenAppends)
{
    openWrite();
    SetWidthAndLength(page, 1728, 2200);
    const Bytes first = DataBytes(100, 7);
    const Bytes second = DataBytes(50, 8);
    // This write puts out the 2048 bytes of header and then the data, hence 2148. The next adds
    // its 50 bytes alone, hence 2198.
    ASSERT_EQ(QelCalsPageWrite(page, first.data(), 100), 100);
    EXPECT_EQ(file.bytes().size(), 2148u);
    ASSERT_EQ(QelCalsPageWrite(page, second.data(), 50), 50);
    const Bytes written = file.bytes();
    ASSERT_EQ(written.size(), 2198u);
    EXPECT_EQ(Bytes(written.begin() + 2048, written.begin() + 2148), first);
    EXPECT_EQ(Bytes(written.begin() + 2148, written.end()), second);
    EXPECT_EQ(0, std::memcmp(written.data(), "srcdocid:", 9));
}

TEST_P(PageData, WrittenPageReadsBackThroughTheDriver)
{
    openWrite();
    SetWidthAndLength(page, 1728, 2200);
    const Bytes data = DataBytes(12345, 3);
    // 10000 + 2345 = 12345, in two calls, so the read back also crosses the place where the writes
    // met.
    ASSERT_EQ(QelCalsPageWrite(page, data.data(), 10000), 10000);
    ASSERT_EQ(QelCalsPageWrite(page, data.data() + 10000, 2345), 2345);
    EXPECT_EQ(QelCalsDocPageCount(holder.doc), 0);
    // The page is closed before the file is read back, as a page opened for writing refuses reads
    // and the page count rises only with the close.
    ASSERT_EQ(QelCalsPageClose(page), 0);
    EXPECT_EQ(QelCalsDocPageCount(holder.doc), 1);

    ASSERT_EQ(QelCalsPageOpen(holder.doc, &page, 0, 0), 0);
    int32_t width = 0;
    int32_t length = 0;
    TagGetLong(TagListFind(QelCalsPageTags(page), TagImageWidth), &width);
    TagGetLong(TagListFind(QelCalsPageTags(page), TagImageLength), &length);
    EXPECT_EQ(width, 1728);
    EXPECT_EQ(length, 2200);
    EXPECT_EQ(readAll(4096), data);
}

// Two pages read from one document each hand out the file's data from
// their own positions, whatever the other read in between.
TEST_P(PageData, TwoPagesReadTheirOwnBytes)
{
    constexpr std::size_t Size = 30000;
    openRead(CalsFile(Size));
    QelCalsPage *first = page;
    Bytes got[2];
    Bytes buffer(1000);
    const uint32_t chunks[2] = {700, 1000};
    // Reads one chunk through the given page and keeps it under that page's number. Both pages
    // share the buffer, which is as large as the bigger chunk.
    auto readOne = [&](QelCalsPage *p, int which) {
        const int32_t n = QelCalsPageRead(p, buffer.data(), chunks[which]);
        if (n > 0)
            got[which].insert(got[which].end(), buffer.begin(), buffer.begin() + n);
        return n;
    };
    // The first page is already 700 bytes in when the second is opened, so opening a page must not
    // disturb one that is being read.
    ASSERT_EQ(readOne(first, 0), 700);
    QelCalsPage *second = nullptr;
    ASSERT_EQ(QelCalsPageOpen(holder.doc, &second, 0, 0), 0);
    for (bool more = true; more;) {
        const int32_t a = readOne(first, 0);
        const int32_t b = readOne(second, 1);
        // Stops only after a round in which neither page got anything. The second needs 30 reads
        // of 1000, while the first still has 42 reads of 700 or less to go, so the second is asked
        // again after its end.
        more = a > 0 || b > 0;
    }
    EXPECT_EQ(got[0], DataBytes(Size));
    EXPECT_EQ(got[1], DataBytes(Size));

    // A reset of one page, or closing it, leaves the other where it was.
    got[0].clear();
    got[1].clear();
    ASSERT_EQ(QelCalsPageReset(first), 0);
    ASSERT_EQ(QelCalsPageReset(second), 0);
    // The second page moves on to 1000 before the first is reset, read and closed. The loop below
    // must then bring exactly the other 29000 bytes.
    ASSERT_EQ(readOne(second, 1), 1000);
    ASSERT_EQ(QelCalsPageReset(first), 0);
    ASSERT_EQ(readOne(first, 0), 700);
    ASSERT_EQ(QelCalsPageClose(first), 0);
    while (readOne(second, 1) > 0)
        ;
    EXPECT_EQ(got[1], DataBytes(Size));
}

// Saving over an existing file with the default open word replaces it:
// the file holds the new header and data only.
TEST_P(PageData, SavingOverAFileReplacesIt)
{
    // The old file is much larger than the new one: 32048 bytes against 2048 + 500 = 2548. Old
    // data left behind would show in the size.
    file.put(CalsFile(30000));
    file.attach(holder);
    holder.setLong(TagOpenMode, ModeDefault);
    ASSERT_EQ(QelCalsDocOpen(holder.doc), 0);
    ASSERT_EQ(QelCalsPageOpen(holder.doc, &page, 0, PageWriteMode), 0);
    SetWidthAndLength(page, 64, 48);
    const Bytes data = DataBytes(500, 9);
    ASSERT_EQ(QelCalsPageWrite(page, data.data(), 300), 300);
    ASSERT_EQ(QelCalsPageWrite(page, data.data() + 300, 200), 200);
    EXPECT_EQ(file.bytes().size(), 2048u + 500);
    ASSERT_EQ(QelCalsPageClose(page), 0);
    ASSERT_EQ(QelCalsPageOpen(holder.doc, &page, 0, 0), 0);
    EXPECT_EQ(readAll(4096), data);
    int32_t width = 0;
    TagGetLong(TagListFind(QelCalsPageTags(page), TagImageWidth), &width);
    EXPECT_EQ(width, 64);
    // Closing the document closes the page too, so the pointer can be used for the second document
    // below.
    ASSERT_EQ(QelCalsDocClose(holder.doc), 0);

    // Opened again, the file is what the save left.
    DocHolder again;
    file.attach(again);
    again.setLong(TagOpenMode, ModeRead);
    ASSERT_EQ(QelCalsDocOpen(again.doc), 0);
    ASSERT_EQ(QelCalsPageOpen(again.doc, &page, 0, 0), 0);
    EXPECT_EQ(readAll(1000), data);
}

// The table's create, refused once: the write fails with its code and the
// old file stays as it was; the next write replaces it.
int32_t RefuseCreate(const char *, int32_t, int32_t, const char *, int32_t)
{
    // Opens and changes nothing, so the file's bytes after the failed write show what the driver
    // itself did to them.
    return QelErrCreate;
}

TEST_P(PageData, FailedReplacementLeavesTheOldFile)
{
    const Bytes old = CalsFile(20000);
    file.put(old);
    file.attach(holder);
    holder.setLong(TagOpenMode, ModeDefault);
    QelIOFns table;
    // The table is taken after attach, so it is the one of the backing in use. A second copy is
    // kept before create is swapped, and every other slot goes on working.
    ASSERT_EQ(QelCalsGetIOFns(holder.doc, &table), 0);
    const QelIOFns working = table;
    table.create = RefuseCreate;
    ASSERT_EQ(QelCalsSetIOFns(holder.doc, &table), 0);
    ASSERT_EQ(QelCalsDocOpen(holder.doc), 0);
    ASSERT_EQ(QelCalsPageOpen(holder.doc, &page, 0, PageWriteMode), 0);
    SetWidthAndLength(page, 64, 48);
    const Bytes data = DataBytes(100, 4);
    EXPECT_EQ(QelCalsPageWrite(page, data.data(), 100), -1);
    EXPECT_EQ(QelCalsError(holder.doc), QelErrCreate);
    EXPECT_EQ(file.bytes(), old);
    // The old handle is closed before create is tried, and the refused create gives no new one, so
    // no handle may be left open. Only the memory file can count them.
    if (file.memory() != nullptr) {
        EXPECT_EQ(file.memory()->openHandles(), 0);
    }

    // The table is put back while the document and page stay open. The same page's next write
    // tries the replacement again and starts with a full header.
    ASSERT_EQ(QelCalsSetIOFns(holder.doc, &working), 0);
    ASSERT_EQ(QelCalsPageWrite(page, data.data(), 100), 100);
    const Bytes now = file.bytes();
    ASSERT_EQ(now.size(), 2048u + 100);
    EXPECT_EQ(Bytes(now.begin() + 2048, now.end()), data);
}

// A header the driver refuses is refused before the replacement: the old
// file stays whole, not emptied by a write that then fails.
TEST_P(PageData, RefusedHeaderLeavesTheOldFile)
{
    const Bytes old = CalsFile(20000);
    file.put(old);
    file.attach(holder);
    holder.setLong(TagOpenMode, ModeDefault);
    ASSERT_EQ(QelCalsDocOpen(holder.doc), 0);
    ASSERT_EQ(QelCalsPageOpen(holder.doc, &page, 0, PageWriteMode), 0);
    SetWidthAndLength(page, 64, 48);
    // The tab in this text is what the header refuses. The check has to come before the old file
    // is closed and created anew, or its 22048 bytes would be lost to a write that cannot succeed.
    TagEntry notes = TagCreate(TagCalsNotes, TagAscii, 1);
    ASSERT_EQ(TagListAdd(QelCalsPageTags(page), notes), 0);
    ASSERT_EQ(TagSetValues(notes, 0, TagAscii, 0, "a tab\there"), 0);
    const Bytes data = DataBytes(100, 4);
    EXPECT_EQ(QelCalsPageWrite(page, data.data(), 100), -1);
    EXPECT_EQ(QelCalsError(holder.doc), QelErrBadParameter);
    EXPECT_EQ(file.bytes(), old);
}

TEST_F(PageDataInMemory, ReplacementIsOneCreateAfterTheClose)
{
    file.put(CalsFile(20000));
    file.attach(holder);
    holder.setLong(TagOpenMode, ModeDefault);
    ASSERT_EQ(QelCalsDocOpen(holder.doc), 0);
    ASSERT_EQ(QelCalsPageOpen(holder.doc, &page, 0, PageWriteMode), 0);
    // Cleared after the opens, so calls[0] is the first thing the write itself does.
    mem.clearCalls();
    ASSERT_EQ(QelCalsPageWrite(page, "data", 4), 4);
    ASSERT_EQ(QelCalsPageWrite(page, "more", 4), 4);
    // A fatal check, because the two lines below index the list.
    ASSERT_GE(mem.calls.size(), 2u);
    EXPECT_EQ(mem.calls[0].slot, MemSlot::Close);
    EXPECT_EQ(mem.calls[1].slot, MemSlot::Create);
    EXPECT_EQ(mem.calls[1].arg, 0); // flags: replace
    // The second write finds the file already replaced and only appends. Another create would have
    // dropped "data" and the header.
    EXPECT_EQ(mem.count(MemSlot::Create), 1);
    EXPECT_EQ(mem.bytes.size(), 2048u + 8);

    // Opened for reading only, the file is never replaced: the handle
    // refuses the write.
    TestFile other(Backing::Memory);
    other.put(CalsFile(100));
    DocHolder reader;
    other.attach(reader);
    reader.setLong(TagOpenMode, ModeRead);
    ASSERT_EQ(QelCalsDocOpen(reader.doc), 0);
    QelCalsPage *p = nullptr;
    // The page opens for writing although the document was opened for reading only; the refusal
    // comes with the write.
    ASSERT_EQ(QelCalsPageOpen(reader.doc, &p, 0, PageWriteMode), 0);
    EXPECT_EQ(QelCalsPageWrite(p, "data", 4), -1);
    EXPECT_EQ(QelCalsError(reader.doc), QelErrAccessDenied);
    EXPECT_EQ(other.memory()->count(MemSlot::Create), 0);
    EXPECT_EQ(other.bytes(), CalsFile(100));
}

TEST_F(PageDataInMemory, PageBeingReadCannotBeWritten)
{
    openRead(CalsFile(100));
    // Counted after the opens, so an unchanged total shows that the write was refused without
    // touching the file.
    const int before = mem.totalCalls();
    EXPECT_EQ(QelCalsPageWrite(page, "data", 4), -1);
    EXPECT_EQ(QelCalsError(holder.doc), QelErrAccessDenied);
    EXPECT_EQ(mem.totalCalls(), before);
    EXPECT_EQ(mem.bytes, CalsFile(100));
}

// Reading would move the page's write position over the file's old bytes,
// so its header would never be written.
TEST_F(PageDataInMemory, PageBeingWrittenCannotBeRead)
{
    file.put(CalsFile(10000));
    file.attach(holder);
    holder.setLong(TagOpenMode, 0x10002); // the existing file, read and write
    ASSERT_EQ(QelCalsDocOpen(holder.doc), 0);
    ASSERT_EQ(QelCalsPageOpen(holder.doc, &page, 0, PageWriteMode), 0);
    SetWidthAndLength(page, 1728, 2200);
    const int before = mem.totalCalls();
    Bytes buffer(100);
    EXPECT_EQ(QelCalsPageRead(page, buffer.data(), 100), -1);
    EXPECT_EQ(QelCalsError(holder.doc), QelErrAccessDenied);
    EXPECT_EQ(mem.totalCalls(), before);
    ASSERT_EQ(QelCalsPageWrite(page, "data", 4), 4);
    // The refused read left the page at its start, so this write still puts out the header before
    // the data. Record 8, at byte 1024, then has the new counts, padded to six digits.
    EXPECT_EQ(0, std::memcmp(mem.bytes.data() + 2048, "data", 4));
    EXPECT_EQ(0, std::memcmp(mem.bytes.data() + 8 * 128, "rpelcnt: 001728,002200", 22));
}

TEST_F(PageDataInMemory, CountsBeyondThirtyOneBits)
{
    // A read of 2^31 bytes or more is served: the data end first here.
    openRead(CalsFile(100));
    Bytes buffer(200);
    // The count is unsigned, so 0x80000000 is 2^31 and not a negative number. The buffer holds
    // only 200 bytes, which is enough because just 100 are in the file.
    EXPECT_EQ(QelCalsPageRead(page, buffer.data(), 0x80000000u), 100);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 100), DataBytes(100));
    EXPECT_EQ(QelCalsPageRead(page, buffer.data(), 0xffffffffu), -1);
    EXPECT_EQ(QelCalsError(holder.doc), QelErrEndOfData);
    ASSERT_EQ(QelCalsPageReset(page), 0);
    EXPECT_EQ(QelCalsPageRead(page, buffer.data(), 0xffffffffu), 100);

    // Counts that cannot describe a buffer make no call.
    TagEntry entry = fileEntry(10);
    const int before = mem.totalCalls();
    EXPECT_EQ(QelCalsPageGetData(page, entry, 0, TagShort, -1, buffer.data()), QelErrBadParameter);
    // A null buffer is refused when bytes are wanted. Like the count of -1 before it, it is caught
    // before any file call.
    EXPECT_EQ(QelCalsPageRead(page, nullptr, 1), -1);
    EXPECT_EQ(QelCalsError(holder.doc), QelErrBadParameter);
    EXPECT_EQ(mem.totalCalls(), before);

    DocHolder writer;
    TestFile out(Backing::Memory);
    out.attach(writer);
    writer.setLong(TagOpenMode, ModeReplace);
    ASSERT_EQ(QelCalsDocOpen(writer.doc), 0);
    QelCalsPage *written = nullptr;
    ASSERT_EQ(QelCalsPageOpen(writer.doc, &written, 0, PageWriteMode), 0);
    const int writerCalls = out.memory()->totalCalls();
    // The count of a write is signed, and -1 is refused before the header goes out: the page's
    // position stays 0 and the file gets no call.
    EXPECT_EQ(QelCalsPageWrite(written, buffer.data(), -1), -1);
    EXPECT_EQ(QelCalsError(writer.doc), QelErrBadParameter);
    EXPECT_EQ(out.memory()->totalCalls(), writerCalls);
    EXPECT_EQ(written->dataPos, 0);
}

TEST_F(PageDataInMemory, FailedRefillIsReportedAndTheRetryLosesNothing)
{
    struct Case {
        const char *what;
        bool shortRead;
        int32_t code;
    };
    // The refill fails in two ways: the call returns an error, or it succeeds with fewer bytes
    // than asked for. Both must leave the page where it was.
    for (const Case c : {Case{"read fails", false, QelErrRead}, Case{"read short", true, QelErrShortRead}}) {
        SCOPED_TRACE(c.what);
        TestFile one(Backing::Memory);
        DocHolder doc;
        one.put(CalsFile(30000));
        one.attach(doc);
        doc.setLong(TagOpenMode, ModeRead);
        ASSERT_EQ(QelCalsDocOpen(doc.doc), 0);
        QelCalsPage *p = nullptr;
        ASSERT_EQ(QelCalsPageOpen(doc.doc, &p, 0, 0), 0);
        Bytes buffer(7000);
        ASSERT_EQ(QelCalsPageRead(p, buffer.data(), 1000), 1000);
        // The buffer holds 5144 more; the refill behind them fails.
        MemFile &m = *one.memory();
        if (c.shortRead) {
            // The next call is the refill, which delivers 100 bytes where more were asked for.
            // Those 100 must not be taken as the end of the data.
            m.shortCall = m.totalCalls() + 1;
            m.shortBytes = 100;
        } else {
            m.failCall = m.totalCalls() + 1;
            m.failCode = c.code;
        }
        // The 5144 buffered bytes could have served part of the request, but the call fails as a
        // whole. They must be handed out again, so the bytes collected below start at data byte
        // 1000.
        EXPECT_EQ(QelCalsPageRead(p, buffer.data(), 7000), -1);
        EXPECT_EQ(QelCalsError(doc.doc), c.code);
        Bytes rest;
        int32_t got = 0;
        while ((got = QelCalsPageRead(p, buffer.data(), 7000)) > 0)
            rest.insert(rest.end(), buffer.begin(), buffer.begin() + got);
        const Bytes data = DataBytes(30000);
        EXPECT_EQ(rest, Bytes(data.begin() + 1000, data.end()));
    }
}

TEST_F(PageDataInMemory, SeekBackToThePageThatFailsIsReported)
{
    openRead(CalsFile(20000));
    TagEntry entry = fileEntry(100);
    Bytes buffer(8192);
    // 8192 - 2048 = 6144 uses up the first fill exactly, so the next read must go to the file.
    ASSERT_EQ(QelCalsPageRead(page, buffer.data(), 6144), 6144); // the buffer is empty now
    unsigned char values[4];
    // Without this fetch the stream would already stand where the refill starts, and no seek would
    // be needed. It leaves the stream near byte 100, which makes the next call a seek that can
    // fail.
    ASSERT_EQ(QelCalsPageGetData(page, entry, 0, TagShort, 4, values), 0);
    failNext(1, QelErrSeek);
    EXPECT_EQ(QelCalsPageRead(page, buffer.data(), 100), -1);
    EXPECT_EQ(QelCalsError(holder.doc), QelErrSeek);
    // The failed seek did not move the page, so the retry goes on at data byte 6144.
    ASSERT_EQ(QelCalsPageRead(page, buffer.data(), 100), 100);
    EXPECT_EQ(0, std::memcmp(buffer.data(), DataBytes(20000).data() + 6144, 100));
}

TEST_F(PageDataInMemory, EveryPageWriteIsOneWriteCall)
{
    openWrite();
    mem.clearCalls();
    const Bytes data = DataBytes(150);
    ASSERT_EQ(QelCalsPageWrite(page, data.data(), 100), 100);
    ASSERT_EQ(QelCalsPageWrite(page, data.data() + 100, 50), 50);
    // The header goes out as 16 writes of 128 bytes, one for each record, and each page write then
    // adds a single call of its own size.
    std::vector<int32_t> expected(16, 128);
    expected.push_back(100);
    expected.push_back(50);
    EXPECT_EQ(mem.sizes(MemSlot::Write), expected);
    EXPECT_EQ(mem.count(MemSlot::Seek), 0); // the stream stood where each write goes
}

TEST_F(PageDataInMemory, FailedWritesLeaveThePagePositionForTheRetry)
{
    openWrite();
    const Bytes data = DataBytes(300);
    ASSERT_EQ(QelCalsPageWrite(page, data.data(), 100), 100);
    failNext(1, QelErrWrite);
    EXPECT_EQ(QelCalsPageWrite(page, data.data() + 100, 100), -1);
    EXPECT_EQ(QelCalsError(holder.doc), QelErrWrite);
    // The position counts from the start of the file: 2048 of header and the 100 bytes that were
    // written. The failed write adds nothing.
    EXPECT_EQ(page->dataPos, 2148);
    // After a failed write the page seeks before it writes again, so the short write is the second
    // call from here. The 10 bytes it leaves lie at 2148, where the retry overwrites them.
    mem.shortCall = mem.totalCalls() + 2; // after the seek: a short write fails too
    mem.shortBytes = 10;
    EXPECT_EQ(QelCalsPageWrite(page, data.data() + 100, 100), -1);
    EXPECT_EQ(QelCalsError(holder.doc), QelErrShortWrite);

    // The seek to the page's position fails once the stream was moved.
    unsigned char values[4];
    // Fetching values from a page being written is allowed, unlike reading its data. Here it
    // serves to move the stream away, so that the next write has to seek.
    ASSERT_EQ(QelCalsPageGetData(page, fileEntry(0), 0, TagShort, 4, values), 0);
    failNext(1, QelErrSeek);
    EXPECT_EQ(QelCalsPageWrite(page, data.data() + 100, 100), -1);
    EXPECT_EQ(QelCalsError(holder.doc), QelErrSeek);
    // After a failed seek the stream's place is unknown, and -1 records that. The next transfer
    // then seeks instead of relying on an old position.
    EXPECT_EQ(holder.doc->filePos, -1);

    // The bytes of the failed attempts are sent again along with 100 more, and the file ends up
    // with 2048 + 300 bytes, without a gap or a repeat.
    ASSERT_EQ(QelCalsPageWrite(page, data.data() + 100, 200), 200);
    EXPECT_EQ(Bytes(mem.bytes.begin() + 2048, mem.bytes.end()), data);
}

TEST_F(PageDataInMemory, GetDataFromTheFileFailures)
{
    struct Case {
        const char *what;
        int32_t code; // the injected failure, 0 for a short read
        int32_t result;
    };
    // A seek that fails with some other code, here QelErrBadHandle, is still reported as
    // QelErrSeek. Failures of the read keep their own code.
    const Case cases[] = {
        {"seek", QelErrSeek, QelErrSeek},
        {"seek elsewhere", QelErrBadHandle, QelErrSeek},
        {"read", QelErrRead, QelErrRead},
        {"short read", 0, QelErrShortRead},
    };
    openRead(CalsFile(100));
    // The file has 2148 bytes, so values at 1000 lie well inside it, while those at 2144 have only
    // 4 of the 8 bytes asked for.
    TagEntry entry = fileEntry(1000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char values[8] = {};
        // Cleared for each case, so that the code checked below was recorded by this case and not
        // by the one before.
        holder.doc->lastError = 0;
        if (c.code == 0) {
            // Where the values would run past the end of the file.
            EXPECT_EQ(QelCalsPageGetData(page, fileEntry(2144), 0, TagShort, 8, values), c.result);
        } else {
            // A fetch is a seek and then a read, so the seek is the first call from here and the
            // read the second.
            failNext(c.result == QelErrSeek ? 1 : 2, c.code);
            EXPECT_EQ(QelCalsPageGetData(page, entry, 0, TagShort, 8, values), c.result);
        }
        EXPECT_EQ(QelCalsError(holder.doc), c.result);
        if (c.result == QelErrSeek) {
            EXPECT_EQ(holder.doc->filePos, -1);
        }
    }
    unsigned char values[8] = {};
    // Offset 1000 plus INT32_MAX does not fit in 31 bits. The sum must be refused as a seek error
    // and not wrap round to some other place in the file.
    EXPECT_EQ(QelCalsPageGetData(page, entry, INT32_MAX, TagShort, 8, values), QelErrSeek);
    ASSERT_EQ(QelCalsPageGetData(page, entry, 8, TagShort, 8, values), 0);
    EXPECT_EQ(0, std::memcmp(values, CalsFile(100).data() + 1008, 8));
}

// Driver objects share nothing: threads that each write and read back their
// own in-memory file all get their own bytes.
TEST(PageDataThreads, DocumentsOnSeveralThreadsAtOnce)
{
    constexpr int Threads = 8;
    // Each thread sets only its own element, and the main thread looks at them after the joins, so
    // no lock is needed. An element stays false if its thread gave up early.
    bool same[Threads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([t, &same] {
            MemFile file;
            // Length and pattern differ from thread to thread, from 20000 to 27000 bytes, so bytes
            // from another thread's file would not match.
            const Bytes data = DataBytes(20000 + 1000 * t, t + 11);
            QelIOFns table = MemIoTable();
            // The first round writes the file and the second reads it back through a new driver
            // object, so nothing carries over but the file.
            for (int32_t mode : {ModeReplace, ModeRead}) {
                QelCalsDoc *doc = nullptr;
                QelCalsPage *page = nullptr;
                if (QelCalsNew(&doc) != 0)
                    return;
                QelCalsSetIOFns(doc, &table);
                TagList tags = QelCalsDocTags(doc);
                TagSetValues(TagListFind(tags, TagFileName), 0, TagAscii, 0, file.name().c_str());
                TagSetLong(TagListFind(tags, TagOpenMode), mode);
                if (QelCalsDocOpen(doc) == 0 &&
                    QelCalsPageOpen(doc, &page, 0, mode == ModeRead ? 0 : PageWriteMode) == 0) {
                    if (mode != ModeRead) {
                        QelCalsPageWrite(page, data.data(), static_cast<int32_t>(data.size()));
                    } else {
                        // One byte more than was written, so that a file that grew too long shows
                        // as a longer result.
                        Bytes back(data.size() + 1);
                        const int32_t got = QelCalsPageRead(page, back.data(), static_cast<uint32_t>(back.size()));
                        back.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
                        same[t] = back == data;
                    }
                }
                // Frees the driver object with its document and page still open, so the free has
                // to close both before the next round opens the file.
                QelCalsFree(doc);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < Threads; ++t)
        EXPECT_TRUE(same[t]) << "thread " << t;
}

// Runs each PageData test once in memory and once on disk, and puts the backing's name into the
// test's name, so a failure shows which one it was.
INSTANTIATE_TEST_SUITE_P(Backings, PageData, ::testing::Values(Backing::Memory, Backing::Disk),
                         [](const auto &info) { return std::string(BackingName(info.param)); });

} // namespace
