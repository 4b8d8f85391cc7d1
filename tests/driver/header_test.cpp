// The CALS header: its value fields on plain records, its record images
// as the writer lays them out, and the reader through the driver's page
// operations on real files.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "header.h"
#include "headerfields.h"
#include "headerfixture.h"
#include "headerlayout.h"
#include "memio.h"
#include "qelerror.h"
#include "tagfault.h"
#include "tempdir.h"

namespace {

// A record: the text from column 0, spaces to column 127.
std::vector<uint8_t> Record(const std::string &text)
{
    std::vector<uint8_t> record(HeaderRecordSize, ' ');
    std::memcpy(record.data(), text.data(), std::min<size_t>(text.size(), HeaderRecordSize));
    return record;
}

std::string Image(const char *record)
{
    return std::string(record, HeaderRecordSize);
}

std::string Padded(const std::string &text)
{
    std::string record = text;
    record.resize(HeaderRecordSize, ' ');
    return record;
}

// --- Value fields ---------------------------------------------------------

struct PelCountCase {
    std::string value;  // after "rpelcnt: "
    int32_t width;      // -1: refused
    int32_t length;
};

TEST(HeaderFields, PelCountsInTheFormsFilesUse)
{
    const PelCountCase cases[] = {
        {"001728,002200", 1728, 2200},
        {"1728,2200", 1728, 2200},
        {"1728, 2200", 1728, 2200},
        {"1728 , 2200", 1728, 2200},
        {"   1728,2200", 1728, 2200},
        {"000000,000000", 0, 0},
        {"999999,999999", 999999, 999999},
        {"7,9", 7, 9},
        // Refused: no digit, a stray character, more than six digits.
        {"", -1, -1},
        {",2200", -1, -1},
        {"1728,", -1, -1},
        {"1728 2200", -1, -1},
        {"1728,,2200", -1, -1},
        {"17x8,2200", -1, -1},
        {"1728;2200", -1, -1},
        {"-1728,2200", -1, -1},
        {"+1728,2200", -1, -1},
        {"1728,2200x", -1, -1},
        {"1728,2200,", -1, -1},
        {"1234567,2200", -1, -1},
        {"0001728,2200", -1, -1},
        {"1728,0002200", -1, -1},
    };
    for (const PelCountCase &c : cases) {
        const std::vector<uint8_t> record = Record("rpelcnt: " + c.value);
        int32_t width = -7;
        int32_t length = -7;
        const int32_t result = HeaderParsePelCount(record.data(), &width, &length);
        if (c.width < 0) {
            EXPECT_EQ(result, QelErrBadFormat) << '"' << c.value << '"';
            EXPECT_EQ(width, -7);
            EXPECT_EQ(length, -7);
        } else {
            EXPECT_EQ(result, 0) << '"' << c.value << '"';
            EXPECT_EQ(width, c.width) << '"' << c.value << '"';
            EXPECT_EQ(length, c.length) << '"' << c.value << '"';
        }
    }
}

TEST(HeaderFields, AValueMayEndAtTheRecordsLastColumnButNeverPastIt)
{
    // The length's last digit in column 127.
    std::vector<uint8_t> record = Record("rpelcnt: ");
    const std::string tail = "1728,2200";
    std::memcpy(record.data() + HeaderRecordSize - tail.size(), tail.data(), tail.size());
    int32_t width = 0;
    int32_t length = 0;
    EXPECT_EQ(HeaderParsePelCount(record.data(), &width, &length), 0);
    EXPECT_EQ(width, 1728);
    EXPECT_EQ(length, 2200);

    // The comma would stand in column 128: the record ends first.  The
    // bytes after the record are digits, which a reader that ran on would
    // take.
    std::vector<uint8_t> twoRecords(2 * HeaderRecordSize, '9');
    std::memset(twoRecords.data(), ' ', HeaderRecordSize);
    std::memcpy(twoRecords.data(), "rpelcnt: ", 9);
    std::memcpy(twoRecords.data() + HeaderRecordSize - 4, "1728", 4);
    EXPECT_EQ(HeaderParsePelCount(twoRecords.data(), &width, &length), QelErrBadFormat);
}

TEST(HeaderFields, RasterTypeIsStrictToo)
{
    const struct {
        std::string value;
        int32_t result;
        int32_t type;
    } cases[] = {
        {"1", 0, 1},     {"2", 0, 2},       {" 1", 0, 1},
        {"", QelErrBadFormat, -1},          {"x", QelErrBadFormat, -1},
        {"1x", QelErrBadFormat, -1},        {"1,", QelErrBadFormat, -1},
        {"1234567", QelErrBadFormat, -1},
    };
    for (const auto &c : cases) {
        const std::vector<uint8_t> record = Record("rtype: " + c.value);
        int32_t type = -1;
        EXPECT_EQ(HeaderParseRasterType(record.data(), &type), c.result) << '"' << c.value << '"';
        EXPECT_EQ(type, c.type) << '"' << c.value << '"';
    }
}

TEST(HeaderFields, DensityCountsOnlyFromOneTo9999)
{
    const struct {
        std::string value;
        int32_t density;  // 0: none that fits
    } cases[] = {
        {"0200", 200}, {"200", 200}, {"  150", 150}, {"0001", 1}, {"9999", 9999}, {"000300", 300},
        {"0000", 0},   {"10000", 0}, {"", 0},        {"abc", 0},  {"0200x", 0},   {"-200", 0},
    };
    for (const auto &c : cases) {
        const std::vector<uint8_t> record = Record("rdensty: " + c.value);
        EXPECT_EQ(HeaderParseDensity(record.data()), c.density) << '"' << c.value << '"';
    }
}

TEST(HeaderFields, AValueEndsAtAControlByteButNotAtAStrayCharacter)
{
    for (const char end : {'\0', '\n', '\r', '\t', '\x7f'}) {
        std::vector<uint8_t> record = Record("rpelcnt: 001728,002200");
        record[22] = static_cast<uint8_t>(end);
        int32_t width = -1, length = -1;
        EXPECT_EQ(HeaderParsePelCount(record.data(), &width, &length), 0) << int(end);
        EXPECT_EQ(length, 2200);
    }
    int32_t width = -1, length = -1;
    EXPECT_EQ(HeaderParsePelCount(Record("rpelcnt: 001728,002200x").data(), &width, &length), QelErrBadFormat);
    EXPECT_EQ(width, -1);
}

TEST(HeaderFields, DensityOfAResolutionIsRoundedUpAndMustFit)
{
    const struct {
        int32_t numerator;
        int32_t denominator;
        int32_t density;  // -1: the header cannot carry it
    } cases[] = {
        {300, 1, 300},       {2001, 10, 201},      {2000, 10, 200},     {1, 3, 1},
        {9999, 1, 9999},     {99981, 10, 9999},    {99991, 10, -1},     {12000, 1, -1},
        {0, 1, -1},          {-300, 1, -1},        {300, 0, -1},        {300, -1, -1},
        {INT32_MAX, 1, -1},  {INT32_MAX, INT32_MAX, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HeaderDensity(c.numerator, c.denominator), c.density)
            << c.numerator << "/" << c.denominator;
}

// --- Record images ----------------------------------------------------------

TEST(HeaderRecords, DefaultPageGivesTheSixteenRecords)
{
    const HeaderValues defaults = {2544, 0, 1, 300};
    const char *expected[HeaderRecordCount] = {
        "srcdocid: NONE", "dstdocid: NONE", "txtfilid: NONE", "figid: NONE",
        "srcgph: NONE",   "doccls: NONE",   "rtype: 1",       "rorient: 000,270",
        "rpelcnt: 002544,000000", "rdensty: 0300", "notes: NONE", "", "", "", "", ""};
    for (int32_t k = 0; k < HeaderRecordCount; ++k) {
        char record[HeaderRecordSize + 1];
        record[HeaderRecordSize] = 'x';
        HeaderFormatRecord(k, defaults, record);
        EXPECT_EQ(Image(record), Padded(expected[k])) << "record " << k;
        EXPECT_EQ(record[HeaderRecordSize], 'x') << "record " << k;
    }
}

TEST(HeaderRecords, OrientationRecordWritesTheRotationAsPelPath)
{
    const char *rotations[] = {"000", "090", "180", "270", "000", "090", "180", "270"};
    for (int32_t orientation = 1; orientation <= 8; ++orientation) {
        char record[HeaderRecordSize];
        HeaderFormatRecord(HeaderRecordOrient, {2544, 0, orientation, 300}, record);
        EXPECT_EQ(Image(record), Padded(std::string("rorient: ") + rotations[orientation - 1] + ",270"))
            << "Orientation " << orientation;
    }
}

TEST(HeaderFields, RotationOfAnyOrientationValue)
{
    // The host's Orientation can hold any value; each gives a rotation
    // the record can carry, the extremes included.
    const struct {
        int32_t orientation;
        int32_t rotation;
    } cases[] = {{1, 0}, {4, 270}, {9, 0}, {0, 270}, {-1, 180}, {INT32_MAX, 180}, {INT32_MIN, 270}};
    for (const auto &c : cases)
        EXPECT_EQ(HeaderRotation(c.orientation), c.rotation) << c.orientation;
}

TEST(HeaderRecords, PelCountAndDensityRecordImages)
{
    const struct {
        HeaderValues values;
        const char *pelCount;
        const char *density;
    } cases[] = {
        {{1728, 2200, 1, 200}, "rpelcnt: 001728,002200", "rdensty: 0200"},
        {{0, 0, 1, 1}, "rpelcnt: 000000,000000", "rdensty: 0001"},
        {{999999, 999999, 1, 9999}, "rpelcnt: 999999,999999", "rdensty: 9999"},
    };
    for (const auto &c : cases) {
        char record[HeaderRecordSize];
        HeaderFormatRecord(HeaderRecordPelCount, c.values, record);
        EXPECT_EQ(Image(record), Padded(c.pelCount));
        HeaderFormatRecord(HeaderRecordDensity, c.values, record);
        EXPECT_EQ(Image(record), Padded(c.density));
    }
}

// --- The reader, through the driver ------------------------------------------

class HeaderReadTest : public ::testing::Test {
protected:
    // Writes the file and opens its page for reading: the page open's result.
    int32_t openBytes(const std::vector<unsigned char> &bytes)
    {
        path = dir.file("page.cal");
        WriteFileBytes(path, bytes);
        return driver.openForReading(path);
    }
    int32_t openTexts(const HeaderTexts &texts, const std::vector<unsigned char> &data = {})
    {
        return openBytes(CalsBytes(texts, data));
    }
    // A refused header: the page open fails with QelErrBadFormat, recorded
    // in the document, and no page is stored.
    void expectRefused(const HeaderTexts &texts, const char *why)
    {
        SCOPED_TRACE(why);
        DriverDoc fresh;
        const std::string name = dir.file("refused.cal");
        WriteFileBytes(name, CalsBytes(texts));
        EXPECT_EQ(fresh.openForReading(name), QelErrBadFormat);
        EXPECT_EQ(fresh.page, nullptr);
        EXPECT_EQ(QelCalsError(fresh.doc), QelErrBadFormat);
    }

    TempDir dir;
    std::string path;
    DriverDoc driver;
};

TEST_F(HeaderReadTest, StandardHeaderGivesCountsAndTheDataAfterIt)
{
    const std::vector<unsigned char> data = PatternBytes(10000);
    ASSERT_EQ(openTexts(StandardTexts(), data), 0);
    EXPECT_EQ(PageLong(driver.page, TagImageWidth), 2544);
    EXPECT_EQ(PageLong(driver.page, TagImageLength), 3300);
    EXPECT_EQ(PageLong(driver.page, TagOrientation), 1);
    EXPECT_EQ(PageRational(driver.page, TagXResolution), std::make_pair(300, 1));
    EXPECT_EQ(ReadAllData(driver.page), data);
}

TEST_F(HeaderReadTest, RecordsAreKnownByKeywordInAnyPlace)
{
    const struct {
        int pelCount;
        int type;
    } places[] = {{8, 6}, {15, 1}, {1, 15}, {3, 4}};
    const std::vector<unsigned char> data = PatternBytes(300, 2);
    for (const auto &place : places) {
        SCOPED_TRACE("rpelcnt in " + std::to_string(place.pelCount) + ", rtype in " +
                     std::to_string(place.type));
        HeaderTexts texts{};
        texts[0] = "srcdocid: NONE";  // what makes the file a CALS document
        texts[place.pelCount] = "rpelcnt: 001728,002200";
        texts[place.type] = "rtype: 1";
        DriverDoc fresh;
        const std::string name = dir.file("place.cal");
        WriteFileBytes(name, CalsBytes(texts, data));
        ASSERT_EQ(fresh.openForReading(name), 0);
        EXPECT_EQ(PageLong(fresh.page, TagImageWidth), 1728);
        EXPECT_EQ(PageLong(fresh.page, TagImageLength), 2200);
        EXPECT_EQ(ReadAllData(fresh.page), data);
    }
}

TEST_F(HeaderReadTest, CountsInTheFirstRecordAreReadToo)
{
    // A document is recognised by its first record, so the header is
    // changed under an open page and read again by the page's reset.
    const std::vector<unsigned char> data = PatternBytes(500, 6);
    MemFile file(CalsBytes(StandardTexts(), data));
    const QelIOFns io = MemIoTable();
    ASSERT_EQ(driver.openForReading(file.name(), &io), 0);
    HeaderTexts texts{};
    texts[0] = "rpelcnt: 640,480";
    texts[15] = "rtype: 1";
    file.bytes = CalsBytes(texts, data);
    ASSERT_EQ(QelCalsPageReset(driver.page), 0);
    EXPECT_EQ(PageLong(driver.page, TagImageWidth), 640);
    EXPECT_EQ(PageLong(driver.page, TagImageLength), 480);
    EXPECT_EQ(ReadAllData(driver.page), data);

    // A refused header leaves the page's values as they were.
    texts[15] = "rtype: 2";
    file.bytes = CalsBytes(texts, data);
    EXPECT_EQ(QelCalsPageReset(driver.page), QelErrBadFormat);
    EXPECT_EQ(PageLong(driver.page, TagImageWidth), 640);
}

TEST_F(HeaderReadTest, LastOfDuplicateRecordsWins)
{
    HeaderTexts texts = StandardTexts("000100,000200");
    texts[12] = "rpelcnt: 640, 480";
    texts[13] = "rdensty: 0150";
    texts[14] = "rdensty: 0400";
    ASSERT_EQ(openTexts(texts), 0);
    EXPECT_EQ(PageLong(driver.page, TagImageWidth), 640);
    EXPECT_EQ(PageLong(driver.page, TagImageLength), 480);
    EXPECT_EQ(PageRational(driver.page, TagXResolution), std::make_pair(400, 1));
}

TEST_F(HeaderReadTest, DensityRecordGivesTheResolution)
{
    const struct {
        const char *record;  // record 9
        int32_t density;
    } cases[] = {
        {"rdensty: 0200", 200}, {"rdensty: 200", 200},  {"rdensty: 9999", 9999},
        {"rdensty: 0000", 300}, {"rdensty: 12000", 300}, {"rdensty: none", 300},
        {"", 300},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.record);
        HeaderTexts texts = StandardTexts();
        texts[9] = c.record;
        DriverDoc fresh;
        const std::string name = dir.file("density.cal");
        WriteFileBytes(name, CalsBytes(texts));
        ASSERT_EQ(fresh.openForReading(name), 0);
        EXPECT_EQ(PageRational(fresh.page, TagXResolution), std::make_pair(c.density, 1));
        // The orientation record is not read.
        EXPECT_EQ(PageLong(fresh.page, TagOrientation), 1);
    }
}

TEST_F(HeaderReadTest, UnpaddedCountsAsOtherWritersMakeThem)
{
    ASSERT_EQ(openTexts(StandardTexts("  2544, 3300")), 0);
    EXPECT_EQ(PageLong(driver.page, TagImageWidth), 2544);
    EXPECT_EQ(PageLong(driver.page, TagImageLength), 3300);
}

TEST_F(HeaderReadTest, ZeroCountsAreAccepted)
{
    ASSERT_EQ(openTexts(StandardTexts("000000,000000")), 0);
    EXPECT_EQ(PageLong(driver.page, TagImageWidth), 0);
    EXPECT_EQ(PageLong(driver.page, TagImageLength), 0);
}

TEST_F(HeaderReadTest, HeadersThatAreNotType1OrLackTheirValuesAreRefused)
{
    for (const char *type : {"rtype: 2", "rtype: 3", "rtype: 0", "rtype: x", "", "RTYPE: 1", "rtype:1"}) {
        HeaderTexts texts = StandardTexts();
        texts[6] = type;
        expectRefused(texts, type);
    }
    for (const char *pelCount : {"RPELCNT: 002544,003300", "Rpelcnt: 002544,003300",
                                 "rpelcnt:002544,003300", "rpelcnt: 25x4,3300",
                                 "rpelcnt: 2544", "rpelcnt: 1234567,3300", ""}) {
        HeaderTexts texts = StandardTexts();
        texts[8] = pelCount;
        expectRefused(texts, pelCount);
    }
}

TEST_F(HeaderReadTest, LaterBadCountRefusesEvenAfterAGoodOne)
{
    HeaderTexts texts = StandardTexts();
    texts[14] = "rpelcnt: 2544,33oo";
    expectRefused(texts, "bad duplicate");
}

TEST_F(HeaderReadTest, ControlBytesOutsideTheValuesAreReadPast)
{
    // NUL padding after a value, records ending in line ends, a hole of
    // zeros where a blank record stands: records other than the ones read
    // are passed over whatever they hold, as other CALS readers do.
    std::vector<unsigned char> nulPadded = CalsBytes(StandardTexts());
    std::memset(nulPadded.data() + 8 * 128 + 22, 0, 128 - 22);
    std::vector<unsigned char> lines = CalsBytes(StandardTexts());
    for (int k = 0; k < 16; ++k) {
        lines[k * 128 + 126] = '\r';
        lines[k * 128 + 127] = '\n';
    }
    std::vector<unsigned char> hole = CalsBytes(StandardTexts());
    std::memset(hole.data() + 12 * 128, 0, 128);
    for (const auto *bytes : {&nulPadded, &lines, &hole}) {
        DriverDoc fresh;
        const std::string name = dir.file("control.cal");
        WriteFileBytes(name, *bytes);
        ASSERT_EQ(fresh.openForReading(name), 0);
        int32_t width = 0;
        EXPECT_EQ(TagGetLong(TagListFind(QelCalsPageTags(fresh.page), TagImageWidth), &width), 0);
        EXPECT_EQ(width, 2544);
    }
}

TEST_F(HeaderReadTest, FileShorterThanTheHeaderIsRefused)
{
    const std::vector<unsigned char> full = CalsBytes(StandardTexts());
    for (size_t size : {size_t{9}, size_t{200}, size_t{1100}, size_t{2047}}) {
        SCOPED_TRACE(size);
        DriverDoc fresh;
        const std::string name = dir.file("short.cal");
        WriteFileBytes(name, std::vector<unsigned char>(full.begin(), full.begin() + size));
        EXPECT_EQ(fresh.openForReading(name), QelErrBadFormat);
        EXPECT_EQ(fresh.page, nullptr);
    }
}

TEST_F(HeaderReadTest, FileOfJustTheHeaderHasNoData)
{
    ASSERT_EQ(openTexts(StandardTexts()), 0);
    unsigned char byte = 0;
    EXPECT_EQ(QelCalsPageRead(driver.page, &byte, 1), -1);
    EXPECT_EQ(QelCalsError(driver.doc), QelErrEndOfData);
}

TEST_F(HeaderReadTest, ResetReadsTheHeaderAndTheDataAgain)
{
    const std::vector<unsigned char> data = PatternBytes(9000, 3);
    HeaderTexts texts = StandardTexts("1728,2200");
    texts[9] = "rdensty: 0200";
    ASSERT_EQ(openTexts(texts, data), 0);
    EXPECT_EQ(ReadAllData(driver.page), data);
    // Changed tags come back from the header.
    SetPageLong(driver.page, TagImageWidth, 1);
    SetPageRational(driver.page, TagXResolution, 72, 1);
    ASSERT_EQ(QelCalsPageReset(driver.page), 0);
    EXPECT_EQ(PageLong(driver.page, TagImageWidth), 1728);
    EXPECT_EQ(PageRational(driver.page, TagXResolution), std::make_pair(200, 1));
    EXPECT_EQ(ReadAllData(driver.page, 1000), data);
}

// Refuses the n-th call of the tag service named, as a failing host would.
const char *refusedService = nullptr;
int refusedCall = 0;
bool RefuseNamed(const char *service)
{
    return refusedService != nullptr && std::strcmp(service, refusedService) == 0 && --refusedCall == 0;
}

TEST_F(HeaderReadTest, AValueTheHostWillNotTakeFailsTheRead)
{
    // The reader sets the width, the length, then XResolution; a page
    // whose header values did not reach its tags is not a page read.
    HeaderTexts texts = StandardTexts("1728,2200");
    texts[9] = "rdensty: 0200";
    ASSERT_EQ(openTexts(texts), 0);
    const struct {
        const char *service;
        int call;
    } refusals[] = {{"TagSetLong", 1}, {"TagSetLong", 2}, {"TagSetValues", 1}};
    TagSetFaultHook(RefuseNamed);
    for (const auto &refusal : refusals) {
        SCOPED_TRACE(std::string(refusal.service) + " call " + std::to_string(refusal.call));
        refusedService = refusal.service;
        refusedCall = refusal.call;
        EXPECT_EQ(QelCalsPageReset(driver.page), TagErrRefused);
    }
    refusedService = nullptr;
    TagSetFaultHook(nullptr);
    EXPECT_EQ(QelCalsPageReset(driver.page), 0);
    EXPECT_EQ(PageLong(driver.page, TagImageWidth), 1728);
}

}  // namespace
