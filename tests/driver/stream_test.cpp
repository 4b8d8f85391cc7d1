// The buffered stream over an in-memory file: one I/O call per fill and per
// exact read or write, never past the known end, the seek shortcut, and the
// stream fields after failures.

#include <gtest/gtest.h>

#include "calsdoc.h"
#include "enginefiles.h"
#include "memblock.h"
#include "memfile.h"
#include "stream.h"

namespace {

// A driver object whose stream stands at byte 0 of an open in-memory file.
class Stream : public ::testing::Test {
protected:
    void open(const Bytes &contents)
    {
        file.bytes = contents;
        file.exists = true;
        ASSERT_EQ(QelCalsNew2(&doc, nullptr), 0);
        const QelIOFns table = MemIoTable();
        QelCalsSetIOFns(doc, &table);
        doc->handle = table.open(file.name().c_str(), 0, 0, nullptr, 2);
        ASSERT_GE(doc->handle, 0);
        doc->fileSize = static_cast<int32_t>(contents.size());
        doc->buffer = static_cast<uint8_t *>(MemAlloc(StreamBufferSize, 0));
        file.clearCalls();
    }

    void TearDown() override
    {
        if (doc != nullptr)
            QelCalsFree(doc);
    }

    MemFile file;
    QelCalsDoc *doc = nullptr;
};

TEST_F(Stream, FillTakesAtMostABufferAndStopsAtTheEnd)
{
    struct Case {
        int32_t size;
        int32_t start;
        int32_t filled;
        int32_t atEnd;
    };
    const Case cases[] = {
        {8192, 0, 8192, 1}, {8193, 0, 8192, 0},
        {8193, 1, 8192, 1}, {100, 100, 0, 1}, // at the end: a read of 0 bytes still
        {100, 40, 60, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " start " << c.start);
        if (doc != nullptr)
            QelCalsFree(doc);
        doc = nullptr;
        open(DataBytes(c.size));
        ASSERT_EQ(StreamSeek(doc, c.start, 0), c.start);
        file.clearCalls();
        EXPECT_EQ(StreamFill(doc), c.filled);
        EXPECT_EQ(file.sizes(MemSlot::Read), std::vector<int32_t>{c.filled});
        EXPECT_EQ(file.totalCalls(), 1);
        EXPECT_EQ(doc->bufAvail, c.filled);
        EXPECT_EQ(doc->bufPos, 0);
        EXPECT_EQ(doc->atEnd, c.atEnd);
        EXPECT_EQ(doc->filePos, c.start + c.filled);
        const Bytes expected = DataBytes(c.size);
        EXPECT_TRUE(std::equal(doc->buffer, doc->buffer + c.filled, expected.begin() + c.start));
    }
}

TEST_F(Stream, ExactReadsAndWritesAreOneCallEach)
{
    open(DataBytes(80000));
    Bytes big(70000);
    ASSERT_EQ(StreamReadExact(doc, big.data(), 70000), 0);
    EXPECT_EQ(big, Bytes(file.bytes.begin(), file.bytes.begin() + 70000));
    EXPECT_EQ(doc->filePos, 70000);
    ASSERT_EQ(StreamWrite(doc, big.data(), 70000), 0);
    EXPECT_EQ(file.sizes(MemSlot::Read), std::vector<int32_t>{70000});
    EXPECT_EQ(file.sizes(MemSlot::Write), std::vector<int32_t>{70000});
    EXPECT_EQ(doc->filePos, 140000);
    EXPECT_EQ(doc->fileSize, 140000); // raised by the write past the end
    EXPECT_EQ(file.bytes.size(), 140000u);

    ASSERT_EQ(StreamSeek(doc, 10, 0), 10);
    ASSERT_EQ(StreamWrite(doc, big.data(), 100), 0);
    EXPECT_EQ(doc->fileSize, 140000); // a write inside the file leaves it
    file.clearCalls();
    EXPECT_EQ(StreamWrite(doc, big.data(), 0), 0);
    EXPECT_EQ(file.totalCalls(), 0);
}

TEST_F(Stream, SeekToWhereTheStreamStandsMakesNoCall)
{
    open(DataBytes(500));
    EXPECT_EQ(StreamSeek(doc, 0, 0), 0);
    EXPECT_EQ(file.totalCalls(), 0);
    EXPECT_EQ(StreamSeek(doc, 0, 2), 500);
    EXPECT_EQ(StreamSeek(doc, 0, 2), 500);
    EXPECT_EQ(file.count(MemSlot::Seek), 2);
    EXPECT_EQ(StreamSeek(doc, 500, 0), 500);
    EXPECT_EQ(file.count(MemSlot::Seek), 2);
    EXPECT_EQ(StreamSeek(doc, 7, 0), 7);
    EXPECT_EQ(doc->filePos, 7);
    EXPECT_EQ(file.count(MemSlot::Seek), 3);
}

TEST_F(Stream, FailuresLeaveTheFieldsAsDocumented)
{
    open(DataBytes(20000));
    Bytes into(100);

    // A failing read: its code, the position lost.
    file.failCall = 1;
    file.failCode = QelErrRead;
    EXPECT_EQ(StreamReadExact(doc, into.data(), 100), QelErrRead);
    EXPECT_EQ(doc->filePos, -1);

    // A lost position is never filled from: the next seek reaches the file.
    file.clearCalls();
    file.failCall = 0;
    EXPECT_EQ(StreamFill(doc), QelErrSeek);
    EXPECT_EQ(file.totalCalls(), 0);
    ASSERT_EQ(StreamSeek(doc, 0, 0), 0);
    EXPECT_EQ(file.count(MemSlot::Seek), 1);

    // A short read: reported, the position advanced by the request.
    file.clearCalls();
    file.shortCall = 1;
    file.shortBytes = 30;
    EXPECT_EQ(StreamReadExact(doc, into.data(), 100), QelErrShortRead);
    EXPECT_EQ(doc->filePos, 100);
    file.shortCall = 0;

    // A failing fill keeps the buffer fields.
    ASSERT_EQ(StreamFill(doc), 8192);
    doc->bufPos = 100;
    doc->bufAvail = 8092;
    file.clearCalls();
    file.failCall = 1;
    file.failCode = QelErrRead;
    EXPECT_EQ(StreamFill(doc), QelErrRead);
    EXPECT_EQ(doc->bufPos, 100);
    EXPECT_EQ(doc->bufAvail, 8092);
    EXPECT_EQ(doc->atEnd, 0);

    // A failing write: its code, the position lost, the size kept.
    file.clearCalls();
    file.failCall = 1;
    file.failCode = QelErrWrite;
    doc->filePos = 19990;
    EXPECT_EQ(StreamWrite(doc, into.data(), 100), QelErrWrite);
    EXPECT_EQ(doc->filePos, -1);
    EXPECT_EQ(doc->fileSize, 20000);

    // A failing seek: its code stays in filePos.
    file.clearCalls();
    file.failCall = 1;
    file.failCode = QelErrSeek;
    EXPECT_EQ(StreamSeek(doc, 5, 0), QelErrSeek);
    EXPECT_EQ(doc->filePos, QelErrSeek);
}

TEST_F(Stream, NegativeCountsMakeNoCall)
{
    open(DataBytes(100));
    Bytes into(10);
    EXPECT_EQ(StreamReadExact(doc, into.data(), -1), QelErrBadParameter);
    EXPECT_EQ(StreamWrite(doc, into.data(), INT32_MIN), QelErrBadParameter);
    EXPECT_EQ(file.totalCalls(), 0);
    EXPECT_EQ(doc->filePos, 0);
}

} // namespace
