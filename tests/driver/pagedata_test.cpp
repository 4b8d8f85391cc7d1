// Page data transfer: reading the image data in pieces, writing it behind
// the header, entries whose values lie in the file, and the failures.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "enginefiles.h"
#include "memio.h"
#include "qelcals.h"

namespace {

constexpr int32_t ModeRead = 0x0000;
constexpr int32_t ModeReplace = 0x30002;
constexpr int32_t PageWriteMode = 1;

void SetWidthAndLength(QelCalsPage *page, int32_t width, int32_t length)
{
    TagList tags = QelCalsPageTags(page);
    ASSERT_EQ(TagSetLong(TagListFind(tags, TagImageWidth), width), 0);
    ASSERT_EQ(TagSetLong(TagListFind(tags, TagImageLength), length), 0);
}

// One document on one file; the page opened by the test is closed by the
// document's close when the holder frees it.
class PageData : public ::testing::TestWithParam<Backing> {
protected:
    PageData() : file(GetParam()) {}

    void openRead(const Bytes &contents)
    {
        file.put(contents);
        file.attach(holder);
        holder.setLong(TagOpenMode, ModeRead);
        ASSERT_EQ(QelCalsDocOpen(holder.doc), 0);
        ASSERT_EQ(QelCalsPageOpen(holder.doc, &page, 0, 0), 0);
    }

    void openWrite()
    {
        file.attach(holder);
        holder.setLong(TagOpenMode, ModeReplace);
        ASSERT_EQ(QelCalsDocOpen(holder.doc), 0);
        ASSERT_EQ(QelCalsPageOpen(holder.doc, &page, 0, PageWriteMode), 0);
    }

    Bytes readAll(uint32_t piece)
    {
        Bytes all;
        Bytes buffer(piece);
        int32_t got = 0;
        while ((got = QelCalsPageRead(page, buffer.data(), piece)) > 0)
            all.insert(all.end(), buffer.begin(), buffer.begin() + got);
        return all;
    }

    TestFile file;
    DocHolder holder;
    QelCalsPage *page = nullptr;
};

TEST_P(PageData, ReadsInPiecesThenReportsEndOfData)
{
    openRead(CalsFile(10000));
    Bytes buffer(4096);
    Bytes got;
    for (int32_t expected : {4096, 4096, 1808}) {
        ASSERT_EQ(QelCalsPageRead(page, buffer.data(), 4096), expected);
        got.insert(got.end(), buffer.begin(), buffer.begin() + expected);
    }
    EXPECT_EQ(got, DataBytes(10000));
    EXPECT_EQ(QelCalsPageRead(page, buffer.data(), 4096), -1);
    EXPECT_EQ(QelCalsError(holder.doc), QelErrEndOfData);
    EXPECT_EQ(QelCalsPageRead(page, buffer.data(), 4096), -1);
}

TEST_P(PageData, OneReadCallPerFillNeverPastTheEnd)
{
    if (GetParam() != Backing::Memory)
        GTEST_SKIP() << "call counts are seen in memory";
    openRead(CalsFile(10000));
    readAll(4096);
    // The 9-byte recognition, the header's fill, the rest of the file.
    EXPECT_EQ(file.memory()->sizes(MemSlot::Read), (std::vector<int32_t>{9, 8192, 2048 + 10000 - 8192}));
}

TEST_P(PageData, LargeCountIsServedByRepeatedFills)
{
    openRead(CalsFile(30000));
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
    EXPECT_EQ(QelCalsPageRead(page, buffer.data(), 0), 0);
    EXPECT_EQ(QelCalsPageRead(page, buffer.data(), 100), 100);
    EXPECT_EQ(buffer, DataBytes(100));
    EXPECT_EQ(QelCalsPageRead(page, buffer.data(), 0), -1);
    EXPECT_EQ(QelCalsError(holder.doc), QelErrEndOfData);
}

TEST_P(PageData, ResetHandsOutTheSameBytesAgain)
{
    openRead(CalsFile(20000));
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
    ASSERT_EQ(TagSetLong(entry, 5000), 0);
    ASSERT_EQ(TagSetInfo(entry, TagFlagDataInFile), 0);

    Bytes buffer(9000);
    ASSERT_EQ(QelCalsPageRead(page, buffer.data(), 7000), 7000);
    unsigned char values[8] = {};
    ASSERT_EQ(QelCalsPageGetData(page, entry, 16, TagShort, 8, values), 0);
    EXPECT_EQ(0, std::memcmp(values, contents.data() + 5016, 8));
    // The rest of the first fill, then a fill from where the page stood.
    ASSERT_EQ(QelCalsPageRead(page, buffer.data(), 9000), 9000);
    EXPECT_EQ(0, std::memcmp(buffer.data(), contents.data() + 2048 + 7000, 9000));
    ASSERT_EQ(QelCalsPageGetData(page, entry, 0, TagShort, 8, values), 0);
    EXPECT_EQ(readAll(4096), Bytes(contents.begin() + 2048 + 16000, contents.end()));
}

TEST_P(PageData, GetDataOfAnEntryInTheListIsTheHostsAnswer)
{
    openRead(CalsFile(10));
    TagEntry width = TagListFind(QelCalsPageTags(page), TagImageWidth);
    int32_t fromDriver[2] = {-1, -1};
    int32_t fromHost[2] = {-1, -1};
    EXPECT_EQ(QelCalsPageGetData(page, width, 0, TagLong, 1, fromDriver),
              TagGetValues(width, 0, TagLong, 1, fromHost));
    EXPECT_EQ(fromDriver[0], 2544);
    EXPECT_EQ(QelCalsPageGetData(page, width, 5, TagLong, 1, fromDriver),
              TagGetValues(width, 5, TagLong, 1, fromHost));
}

TEST_P(PageData, WritesHeaderBeforeTheFirstBytesThenAppends)
{
    openWrite();
    SetWidthAndLength(page, 1728, 2200);
    const Bytes first = DataBytes(100, 7);
    const Bytes second = DataBytes(50, 8);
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
    ASSERT_EQ(QelCalsPageWrite(page, data.data(), 10000), 10000);
    ASSERT_EQ(QelCalsPageWrite(page, data.data() + 10000, 2345), 2345);
    EXPECT_EQ(QelCalsDocPageCount(holder.doc), 0);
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

INSTANTIATE_TEST_SUITE_P(Backings, PageData, ::testing::Values(Backing::Memory),
                         [](const auto &info) { return std::string(BackingName(info.param)); });

} // namespace
