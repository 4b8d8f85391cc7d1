// Writing a page through the driver and reading it back; the header
// writer's refusals and its I/O calls; files written by other CALS
// programs read through the driver.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "shell.h"
#include "header.h"
#include "headerfixture.h"
#include "memfile.h"
#include "qelerror.h"
#include "tagfault.h"
#include "tempdir.h"

namespace {

// Values for the four tags the tests vary. They end up in three header records: orientation in
// record 7, width and length in record 8, and the resolution, as one density, in record 9. The
// fields are signed so that a test can also set values that must be refused, such as a width of
// -1.
struct PageValues {
    int32_t width;
    int32_t length;
    int32_t orientation;
    int32_t numerator; // XResolution
    int32_t denominator;
};

// Changes only the page's tags. Nothing reaches the file until the first QelCalsPageWrite, so a
// test can call this again with other values as long as the header has not gone out.
void SetPageValues(QelCalsPage *page, const PageValues &v)
{
    SetPageLong(page, TagImageWidth, v.width);
    SetPageLong(page, TagImageLength, v.length);
    SetPageLong(page, TagOrientation, v.orientation);
    SetPageRational(page, TagXResolution, v.numerator, v.denominator);
}

// Records are 128 bytes and counted from 0, so record 7 is bytes 896 to 1023. The text comes back
// with its trailing blanks. There is no range check: the file must hold at least (record + 1) *
// 128 bytes.
std::string HeaderRecordAt(const std::vector<unsigned char> &file, int record)
{
    return std::string(file.begin() + record * 128, file.begin() + (record + 1) * 128);
}

// Comparing with a padded text checks all 128 bytes, so a record filled up with zero bytes or line
// ends would fail. A text longer than 128 characters would be cut here without notice.
std::string Padded(const std::string &text)
{
    std::string record = text;
    record.resize(128, ' ');
    return record;
}

// Each case is written by one driver object, checked as raw bytes in the file, then read by a
// second one. The raw check matters because a writer and a reader that were wrong in the same way
// would still agree with each other.
TEST(RoundTrip, WrittenPagesReadBackWithTheirCountsDensityAndData)
{
    const struct {
        PageValues values;
        // A fraction is rounded up, not to the nearest: 2001/10 is 200.1 and is written as 201.
        int32_t density;    // as written and read back
        const char *orient; // record 7 as written
        // 8193 is one byte more than a stream fill takes at most, and 0 gives a file that is only
        // a header.
        size_t dataSize;
    } cases[] = {
        {{2544, 3300, 1, 300, 1}, 300, "rorient: 000,270", 10000},
        {{1728, 2200, 6, 200, 1}, 200, "rorient: 270,270", 6144},
        {{77, 24, 8, 2001, 10}, 201, "rorient: 090,270", 27},
        {{0, 0, 3, 1, 1}, 1, "rorient: 180,270", 0},
        {{999999, 999999, 5, 9999, 1}, 9999, "rorient: 270,090", 8193},
        {{1, 1, 2, 72, 1}, 72, "rorient: 180,090", 1},
    };
    TempDir dir;
    unsigned seed = 10;
    for (const auto &c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.values.width) + ", orientation " +
                     std::to_string(c.values.orientation));
        const std::string path = dir.file("written.cal");
        // The seeds run from 11 to 16, one for each case, because all cases write to the same path
        // and data left from the case before should not pass for this one's.
        const std::vector<unsigned char> data = PatternBytes(c.dataSize, ++seed);
        {
            // The block ends the writer's life before the file is read back below.
            DriverDoc writer;
            ASSERT_EQ(writer.openForWriting(path), 0);
            SetPageValues(writer.page, c.values);
            // The data in two writes; the header goes out with the first.
            const size_t half = data.size() / 2;
            // With 27 bytes the writes are 13 and 14. With 1 byte the first write is empty, and
            // with none both are; the size check below then still expects 2048 bytes, so a write
            // of 0 bytes must also send the header.
            EXPECT_EQ(QelCalsPageWrite(writer.page, data.data(), static_cast<int32_t>(half)),
                      static_cast<int32_t>(half));
            EXPECT_EQ(QelCalsPageWrite(writer.page, data.data() + half, static_cast<int32_t>(data.size() - half)),
                      static_cast<int32_t>(data.size() - half));
        }

        const std::vector<unsigned char> file = ReadFileBytes(path);
        // 2048 is the sixteen records of 128 bytes; the page data follows them directly.
        ASSERT_EQ(file.size(), 2048 + data.size());
        EXPECT_EQ(HeaderRecordAt(file, 6), Padded("rtype: 1"));
        EXPECT_EQ(HeaderRecordAt(file, 7), Padded(c.orient));
        char pelCount[32];
        // Both counts are filled with zeros to six digits, so 77 by 24 becomes "rpelcnt:
        // 000077,000024". That is 22 characters, which fits the array with its end mark.
        std::snprintf(pelCount, sizeof pelCount, "rpelcnt: %06d,%06d", c.values.width, c.values.length);
        EXPECT_EQ(HeaderRecordAt(file, 8), Padded(pelCount));
        char density[32];
        std::snprintf(density, sizeof density, "rdensty: %04d", c.density);
        EXPECT_EQ(HeaderRecordAt(file, 9), Padded(density));

        DriverDoc reader;
        ASSERT_EQ(reader.openForReading(path), 0);
        EXPECT_EQ(PageLong(reader.page, TagImageWidth), c.values.width);
        EXPECT_EQ(PageLong(reader.page, TagImageLength), c.values.length);
        // The record holds one whole number, so the fraction that was set does not come back:
        // 2001/10 is read as 201/1.
        EXPECT_EQ(PageRational(reader.page, TagXResolution), std::make_pair(c.density, 1));
        EXPECT_EQ(PageLong(reader.page, TagOrientation), c.values.orientation);
        EXPECT_EQ(ReadAllData(reader.page), data);
    }
}

TEST(RoundTrip, EveryOrientationIsWrittenByTheTableAndReadBack)
{
    const struct {
        int32_t orientation; // as set
        const char *record;  // record 7 as written
        // Differs from the value set only in the last three rows, where a value outside 1 to 8 is
        // written as the normal page and so is read back as 1.
        int32_t readBack;
    } cases[] = {
        {1, "rorient: 000,270", 1},
        {2, "rorient: 180,090", 2},
        {3, "rorient: 180,270", 3},
        {4, "rorient: 000,090", 4},
        {5, "rorient: 270,090", 5},
        {6, "rorient: 270,270", 6},
        {7, "rorient: 090,090", 7},
        {8, "rorient: 090,270", 8},
        // Values no TIFF Orientation has: the normal page both ways.
        {0, "rorient: 000,270", 1},
        {9, "rorient: 000,270", 1},
        {65535, "rorient: 000,270", 1},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.orientation);
        const std::string path = dir.file("oriented.cal");
        {
            DriverDoc writer;
            ASSERT_EQ(writer.openForWriting(path), 0);
            SetPageLong(writer.page, TagOrientation, c.orientation);
            // The header goes out with the first write, so a single byte is enough to get record 7
            // into the file.
            const unsigned char byte = 0;
            ASSERT_EQ(QelCalsPageWrite(writer.page, &byte, 1), 1);
        }
        EXPECT_EQ(HeaderRecordAt(ReadFileBytes(path), 7), Padded(c.record));
        DriverDoc reader;
        ASSERT_EQ(reader.openForReading(path), 0);
        EXPECT_EQ(PageLong(reader.page, TagOrientation), c.readBack);
    }
}

// Gives the page a text entry, adding one when it has none.
void SetPageText(QelCalsPage *page, int32_t tag, const std::string &text)
{
    TagList tags = QelCalsPageTags(page);
    TagEntry entry = TagListFind(tags, tag);
    if (entry == nullptr) {
        entry = TagCreate(tag, TagAscii, 1);
        // A failed ASSERT leaves only this function, not the test that called it. The test runs
        // on, with the failure recorded and the text not set.
        ASSERT_EQ(TagListAdd(tags, entry), 0);
    }
    ASSERT_EQ(TagSetValues(entry, 0, TagAscii, 0, text.c_str()), 0);
}

TEST(RoundTrip, TextTagsAreWrittenIntoTheirRecordsAndReadBack)
{
    // srcdocid fills its record to the last column; an empty text and a
    // missing entry are both written as NONE; an entry without a value too.
    const std::string longest(128 - 10, 'D');
    // Holds both ends of the range the records accept, the space and the tilde. It starts with the
    // space on purpose: the last check of this test depends on it.
    const std::string printable = " !\"#$%&'()*+,-./0123456789:;<=>?@AZ[\\]^_`az{|}~";
    TempDir dir;
    const std::string path = dir.file("texts.cal");
    {
        DriverDoc writer;
        ASSERT_EQ(writer.openForWriting(path), 0);
        SetPageText(writer.page, TagCalsSrcDocId, longest);
        SetPageText(writer.page, TagCalsDstDocId, "dst 2");
        SetPageText(writer.page, TagCalsTxtFilId, "");
        // This entry is added but never given a value, which is a different case from the empty
        // text set for txtfilid above.
        ASSERT_EQ(TagListAdd(QelCalsPageTags(writer.page), TagCreate(TagCalsFigId, TagAscii, 1)), 0);
        SetPageText(writer.page, TagCalsDocCls, "UNCLASSIFIED");
        SetPageText(writer.page, TagCalsNotes, printable);
        const unsigned char byte = 0;
        ASSERT_EQ(QelCalsPageWrite(writer.page, &byte, 1), 1);
        // Set after the header went out: not in the file.
        SetPageText(writer.page, TagCalsSrcGph, "too late");
    }
    const std::vector<unsigned char> file = ReadFileBytes(path);
    // The index is the record number. Slot 0 is empty because record 0 is compared on its own,
    // without padding, as its text already has 128 characters.
    const char *records[] = {nullptr,       "dstdocid: dst 2", "txtfilid: NONE",
                             "figid: NONE", "srcgph: NONE",    "doccls: UNCLASSIFIED"};
    EXPECT_EQ(HeaderRecordAt(file, 0), "srcdocid: " + longest);
    for (int k = 1; k <= 5; ++k)
        EXPECT_EQ(HeaderRecordAt(file, k), Padded(records[k])) << "record " << k;
    EXPECT_EQ(HeaderRecordAt(file, 10), Padded("notes: " + printable));

    DriverDoc reader;
    ASSERT_EQ(reader.openForReading(path), 0);
    EXPECT_EQ(PageText(reader.page, TagCalsSrcDocId), longest);
    EXPECT_EQ(PageText(reader.page, TagCalsDstDocId), "dst 2");
    // NONE comes back as ordinary text, so after a round trip an empty text, an entry without a
    // value and a missing entry can no longer be told apart.
    EXPECT_EQ(PageText(reader.page, TagCalsTxtFilId), "NONE");
    EXPECT_EQ(PageText(reader.page, TagCalsFigId), "NONE");
    EXPECT_EQ(PageText(reader.page, TagCalsSrcGph), "NONE");
    EXPECT_EQ(PageText(reader.page, TagCalsDocCls), "UNCLASSIFIED");
    // The leading space is lost: spaces after the colon are no part of the
    // value.
    EXPECT_EQ(PageText(reader.page, TagCalsNotes), printable.substr(1));
}

// No tag is set here, so the comparison of the whole file pins the values a new page starts with:
// width 2544, length 0 and the normal orientation.
TEST(RoundTrip, DefaultPageWritesTheStandardHeader)
{
    TempDir dir;
    const std::string path = dir.file("default.cal");
    {
        DriverDoc writer;
        ASSERT_EQ(writer.openForWriting(path), 0);
        const unsigned char byte = 0x55;
        ASSERT_EQ(QelCalsPageWrite(writer.page, &byte, 1), 1);
    }
    HeaderTexts texts = StandardTexts("002544,000000");
    texts[7] = "rorient: 000,270";
    EXPECT_EQ(ReadFileBytes(path), CalsBytes(texts, {0x55}));
}

// A page opened for writing on an in-memory file, its I/O calls recorded
// from the page's open on.
class HeaderWriteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        io = MemIoTable();
        ASSERT_EQ(driver.openForWriting(file.name(), &io), 0);
        // Opening may make I/O calls of its own. They are dropped here so that the counts, and the
        // call number used to inject a failure, start at the first call after the open.
        file.clearCalls();
    }

    // The file and the table are declared before the driver and so are destroyed after it.
    // Whatever the driver calls while it is being destroyed still finds them.
    MemFile file;
    QelIOFns io{};
    DriverDoc driver;
};

TEST_F(HeaderWriteTest, HeaderIsSixteenWritesThenEachWriteIsOne)
{
    const std::vector<unsigned char> data = PatternBytes(150, 4);
    ASSERT_EQ(QelCalsPageWrite(driver.page, data.data(), 100), 100);
    // Sixteen elements of value 128, one for each header record. The caller's data then goes out
    // in one I/O call per QelCalsPageWrite, without being gathered, and the second call sends no
    // header again.
    std::vector<int32_t> expected(16, 128);
    expected.push_back(100);
    EXPECT_EQ(file.sizes(MemSlot::Write), expected);
    ASSERT_EQ(QelCalsPageWrite(driver.page, data.data() + 100, 50), 50);
    expected.push_back(50);
    EXPECT_EQ(file.sizes(MemSlot::Write), expected);
    ASSERT_EQ(file.bytes.size(), 2048u + 150u);
    EXPECT_EQ(std::vector<unsigned char>(file.bytes.begin() + 2048, file.bytes.end()), data);
}

// The limits follow from the digits in the records: counts from 0 to 999999 and a density from 1
// to 9999, taken after rounding. So 99991/10, which is 9999.1, is refused because it rounds up to
// 10000.
TEST_F(HeaderWriteTest, ValuesThatDoNotFitAreRefusedBeforeAnyByte)
{
    const struct {
        const char *what;
        PageValues values;
    } cases[] = {
        {"width of seven digits", {1234567, 100, 1, 300, 1}},
        {"negative width", {-1, 100, 1, 300, 1}},
        {"length of seven digits", {100, 1000000, 1, 300, 1}},
        {"negative length", {100, -5, 1, 300, 1}},
        {"density of five digits", {100, 100, 1, 12000, 1}},
        {"density rounding to 10000", {100, 100, 1, 99991, 10}},
        {"density 0", {100, 100, 1, 0, 1}},
        {"negative density", {100, 100, 1, -200, 1}},
        {"denominator 0", {100, 100, 1, 300, 0}},
        {"negative denominator", {100, 100, 1, 300, -1}},
    };
    const unsigned char data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Sets all four values each time, so the bad value of the case before is gone and each
        // refusal comes from this case alone.
        SetPageValues(driver.page, c.values);
        EXPECT_EQ(QelCalsPageWrite(driver.page, data, sizeof data), -1);
        EXPECT_EQ(QelCalsError(driver.doc), QelErrBadParameter);
        EXPECT_EQ(file.count(MemSlot::Write), 0);
        EXPECT_TRUE(file.bytes.empty());
    }
    // Nothing moved: with values that fit, the next write starts with the
    // header at byte 0.
    SetPageValues(driver.page, {999999, 0, 1, 9999, 1});
    ASSERT_EQ(QelCalsPageWrite(driver.page, data, sizeof data), 10);
    ASSERT_EQ(file.bytes.size(), 2048u + 10u);
    EXPECT_EQ(std::string(file.bytes.begin() + 8 * 128, file.bytes.begin() + 8 * 128 + 22), "rpelcnt: 999999,000000");
}

// A text must fit in what the record's name leaves free, 118 characters for srcdocid and 121 for
// notes, and may hold only printable ASCII. One character too many is refused, not cut off.
TEST_F(HeaderWriteTest, TextsTheRecordsCannotCarryAreRefusedBeforeAnyByte)
{
    const struct {
        const char *what;
        int32_t tag;
        std::string text;
    } cases[] = {
        {"srcdocid one byte too long", TagCalsSrcDocId, std::string(128 - 10 + 1, 'x')},
        {"notes one byte too long", TagCalsNotes, std::string(128 - 7 + 1, 'x')},
        {"far too long", TagCalsFigId, std::string(5000, 'x')},
        {"a tab", TagCalsNotes, "left\tright"},
        {"a line end", TagCalsDocCls, "one\ntwo"},
        {"a carriage return", TagCalsDocCls, "one\r"},
        {"DEL", TagCalsSrcGph, "x\x7f"},
        {"a byte above ASCII", TagCalsTxtFilId, "caf\xc3\xa9"},
        {"an escape sequence", TagCalsDstDocId, "\x1b[2J"},
    };
    const unsigned char data[4] = {1, 2, 3, 4};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SetPageText(driver.page, c.tag, c.text);
        // HeaderCheck returns the code itself and writes nothing, while the page write returns -1
        // and leaves the code to be fetched with QelCalsError.
        EXPECT_EQ(HeaderCheck(driver.page), QelErrBadParameter);
        EXPECT_EQ(QelCalsPageWrite(driver.page, data, sizeof data), -1);
        EXPECT_EQ(QelCalsError(driver.doc), QelErrBadParameter);
        EXPECT_EQ(file.count(MemSlot::Write), 0);
        EXPECT_TRUE(file.bytes.empty());
        // An empty text is written as NONE and is valid, so the next case is refused for its own
        // text only.
        SetPageText(driver.page, c.tag, "");
    }
    // An entry of the tag that is not ASCII is no text the record can take.
    TagEntry number = TagCreate(TagCalsNotes, TagShort, 1);
    // The page already has a notes entry from the cases above. The header takes the one added
    // last, here and again when the ASCII entry is added further down.
    ASSERT_EQ(TagListAdd(QelCalsPageTags(driver.page), number), 0);
    ASSERT_EQ(TagSetLong(number, 7), 0);
    EXPECT_EQ(QelCalsPageWrite(driver.page, data, sizeof data), -1);
    EXPECT_EQ(QelCalsError(driver.doc), QelErrBadParameter);
    EXPECT_EQ(file.count(MemSlot::Write), 0);

    // With texts that fit, the header goes out whole from byte 0.
    TagEntry text = TagCreate(TagCalsNotes, TagAscii, 1);
    ASSERT_EQ(TagListAdd(QelCalsPageTags(driver.page), text), 0);
    ASSERT_EQ(TagSetValues(text, 0, TagAscii, 0, std::string(128 - 7, 'n').c_str()), 0);
    EXPECT_EQ(HeaderCheck(driver.page), 0);
    EXPECT_EQ(file.count(MemSlot::Write), 0);
    ASSERT_EQ(QelCalsPageWrite(driver.page, data, sizeof data), 4);
    ASSERT_EQ(file.bytes.size(), 2048u + 4u);
    EXPECT_EQ(HeaderRecordAt(file.bytes, 10), "notes: " + std::string(128 - 7, 'n'));
    EXPECT_EQ(HeaderRecordAt(file.bytes, 3), Padded("figid: NONE"));
}

// Refuses the n-th call of the tag service named, as a failing host would.
const char *refusedService = nullptr;
// Counts down on each call of the named service and refuses when it reaches 0. After that it goes
// negative, so one setting refuses exactly one call; it must be set again before each try.
int refusedCall = 0;
bool RefuseNamed(const char *service)
{
    // The order of the conditions matters: the counter moves only for calls of the named service.
    // With "TagGetLong" and 2, the first such call leaves 1 and passes, the second reaches 0 and
    // is refused, and calls of other services in between change nothing.
    return refusedService != nullptr && std::strcmp(service, refusedService) == 0 && --refusedCall == 0;
}

TEST_F(HeaderWriteTest, ATagReadTheHostRefusesFailsTheWriteBeforeAnyByte)
{
    // The header's values are read in record order: Orientation, width,
    // length, then XResolution (the page has no text entries); none that
    // the host refused may be replaced by a made-up value in a header
    // reported as written.
    SetPageValues(driver.page, {1728, 2200, 6, 200, 1});
    const unsigned char data[4] = {1, 2, 3, 4};
    const struct {
        const char *service;
        // TagGetLong calls 1 to 3 are orientation, width and length; XResolution is a rational and
        // is read through TagGetValues.
        int call;
    } refusals[] = {{"TagGetLong", 1}, {"TagGetLong", 2}, {"TagGetLong", 3}, {"TagGetValues", 1}};
    TagSetFaultHook(RefuseNamed);
    for (const auto &refusal : refusals) {
        SCOPED_TRACE(std::string(refusal.service) + " call " + std::to_string(refusal.call));
        refusedService = refusal.service;
        refusedCall = refusal.call;
        EXPECT_EQ(QelCalsPageWrite(driver.page, data, sizeof data), -1);
        // The host's own code is passed on, not turned into QelErrBadParameter, so a refused read
        // can be told from a bad value.
        EXPECT_EQ(QelCalsError(driver.doc), TagErrRefused);
        EXPECT_EQ(file.count(MemSlot::Write), 0);
    }
    refusedService = nullptr;
    // The hook outlives the test unless it is removed. The loop above uses only EXPECT, so this
    // line is reached even when one of its checks fails.
    TagSetFaultHook(nullptr);
    ASSERT_EQ(QelCalsPageWrite(driver.page, data, sizeof data), 4);
    EXPECT_EQ(HeaderRecordAt(file.bytes, 7), Padded("rorient: 270,270"));
}

// The number, counted over all slots from the page's open on, of the
// call that is the sixth write of the page's first QelCalsPageWrite.
int SixthWriteCall()
{
    MemFile dry;
    QelIOFns io = MemIoTable();
    DriverDoc driver;
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(driver.openForWriting(dry.name(), &io), 0);
    dry.clearCalls();
    const unsigned char byte = 0;
    EXPECT_EQ(QelCalsPageWrite(driver.page, &byte, 1), 1);
    int writes = 0;
    for (size_t i = 0; i < dry.calls.size(); ++i)
        if (dry.calls[i].slot == MemSlot::Write && ++writes == 6)
            return static_cast<int>(i) + 1;
    // Fewer than six writes were made. Real call numbers start at 1, so 0 is free to mean this,
    // and the caller stops on it.
    return 0;
}

TEST_F(HeaderWriteTest, FailedSixthRecordFailsTheWriteAndTheNextStartsAgain)
{
    const int sixth = SixthWriteCall();
    ASSERT_GT(sixth, 0);
    file.failCall = sixth;
    file.failCode = QelErrLockViolation;
    const std::vector<unsigned char> data = PatternBytes(300, 5);

    EXPECT_EQ(QelCalsPageWrite(driver.page, data.data(), 300), -1);
    EXPECT_EQ(QelCalsError(driver.doc), QelErrLockViolation);
    // The failed call is recorded too, so six sizes are listed while only five records, 640 bytes,
    // reached the file.
    EXPECT_EQ(file.sizes(MemSlot::Write), std::vector<int32_t>(6, 128));
    EXPECT_EQ(file.bytes.size(), 5u * 128u);

    file.clearCalls();
    file.failCall = 0;
    ASSERT_EQ(QelCalsPageWrite(driver.page, data.data(), 300), 300);
    std::vector<int32_t> expected(16, 128);
    expected.push_back(300);
    // The second try sends all sixteen records, not the missing eleven, and writes over the five
    // already there. The comparison of the whole file below would show it if they had been
    // appended instead.
    EXPECT_EQ(file.sizes(MemSlot::Write), expected);
    HeaderTexts texts = StandardTexts("002544,000000");
    EXPECT_EQ(file.bytes, CalsBytes(texts, data));
}

// --- Files of other CALS writers ------------------------------------------

std::string PeerFile(const std::string &name)
{
    return std::string(QEL_PEER_DATA) + "/" + name;
}

TEST(Peers, GdalReadsTheOrientationRecordsWeWriteAsTheFormatDefinesThem)
{
    // GDAL reports the pel path and the line progression as it finds them,
    // except for the normal page, of which it says nothing.
    const struct {
        int32_t orientation;
        const char *pelPath;
        const char *lineProgression;
    } cases[] = {{1, "0", "270"},  {2, "180", "90"},  {3, "180", "270"}, {4, "0", "90"},
                 {5, "270", "90"}, {6, "270", "270"}, {7, "90", "90"},   {8, "90", "270"}};
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.orientation);
        const std::string path = dir.file("gdal.cal");
        {
            DriverDoc writer;
            ASSERT_EQ(writer.openForWriting(path), 0);
            SetPageValues(writer.page, {64, 48, c.orientation, 200, 1});
            // The data is borrowed from a file of the same size, 64 by 48, so that it matches the
            // counts written in our header. Its own 2048 header bytes are skipped.
            const std::vector<unsigned char> data = ReadFileBytes(PeerFile("gdal.cal"));
            const std::vector<unsigned char> g4(data.begin() + 2048, data.end());
            ASSERT_EQ(QelCalsPageWrite(writer.page, g4.data(), static_cast<int32_t>(g4.size())),
                      static_cast<int32_t>(g4.size()));
        }
        const std::string info = Shell("gdalinfo '" + path + "' 2>&1");
        // Must come before the orientation checks: for orientation 1 the test looks for a text
        // that is absent, and an error message from a failed open would pass that as well.
        ASSERT_NE(info.find("Size is 64, 48"), std::string::npos) << info;
        if (c.orientation == 1) {
            EXPECT_EQ(info.find("PIXEL_PATH="), std::string::npos) << info;
            continue;
        }
        // The line end makes the value match as a whole. Without it an expected 0 would also be
        // found in a value such as 090.
        EXPECT_NE(info.find(std::string("PIXEL_PATH=") + c.pelPath + "\n"), std::string::npos) << info;
        EXPECT_NE(info.find(std::string("LINE_PROGRESSION=") + c.lineProgression + "\n"), std::string::npos) << info;
    }
}

TEST(Peers, DriverReadsTheirCountsDensityAndData)
{
    const struct {
        const char *name;
        int32_t width;
        int32_t length;
        int32_t density;
        // Most rows leave this out and get 1. The others show that the reader takes a second form
        // of the record: these programs give the line direction as an absolute angle, our writer
        // relative to the pel path. For orientation 6 we write 270,270, and 270 + 270 less a full
        // turn is the 180 they write.
        int32_t orientation = 1;
    } peers[] = {
        {"imagemagick.cal", 64, 48, 200},
        {"imagemagick-300dpi.cal", 64, 48, 300},
        {"imagemagick-righttop.cal", 64, 48, 200, 6}, // 270,180: the line direction absolute
        {"graphicsmagick.cal", 64, 48, 200},
        {"graphicsmagick-150dpi.cal", 64, 48, 150},
        {"graphicsmagick-text.cal", 77, 24, 200},
        {"graphicsmagick-lefttop.cal", 64, 48, 200, 5},     // 270,000
        {"graphicsmagick-rightbottom.cal", 64, 48, 200, 7}, // 090,180
        {"graphicsmagick-leftbottom.cal", 64, 48, 200, 8},  // 090,000
        {"graphicsmagick-nodensity.cal", 64, 48, 300},      // rdensty: 0000, the default
        {"gdal.cal", 64, 48, 200},
        {"gdal-text.cal", 77, 24, 200},
    };
    for (const auto &peer : peers) {
        SCOPED_TRACE(peer.name);
        const std::vector<unsigned char> file = ReadFileBytes(PeerFile(peer.name));
        // Guards the iterator below, which would run past the end of a shorter file, and makes
        // sure there is data to compare.
        ASSERT_GT(file.size(), 2048u);
        const std::vector<unsigned char> expected(file.begin() + 2048, file.end());

        DriverDoc reader;
        ASSERT_EQ(reader.openForReading(PeerFile(peer.name)), 0);
        EXPECT_EQ(PageLong(reader.page, TagImageWidth), peer.width);
        EXPECT_EQ(PageLong(reader.page, TagImageLength), peer.length);
        // A density of 0000 is read as the default 300, although our own writer refuses to write
        // 0.
        EXPECT_EQ(PageRational(reader.page, TagXResolution), std::make_pair(peer.density, 1));
        EXPECT_EQ(PageLong(reader.page, TagOrientation), peer.orientation);
        EXPECT_EQ(PageLong(reader.page, TagCompression), 4);
        EXPECT_EQ(ReadAllData(reader.page), expected);
    }
}

} // namespace
