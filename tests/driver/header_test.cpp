// The CALS header: its value fields on plain records, its keywords in the
// forms archives hold, its record images as the writer lays them out, and
// the reader through the driver's page operations on real files, header
// variants included.

#include <gtest/gtest.h>

#include <climits>
#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "header.h"
#include "headerfields.h"
#include "headerfixture.h"
#include "headerlayout.h"
#include "headerrecords.h"
#include "memfile.h"
#include "format/orientation.h"
#include "qelerror.h"
#include "tagfault.h"
#include "tempdir.h"

namespace {

// A record: the text from column 0, spaces to column 127.
std::vector<uint8_t> Record(const std::string &text)
{
    // Text longer than 128 bytes is cut, so the copy stays inside the record.
    std::vector<uint8_t> record(HeaderRecordSize, ' ');
    std::memcpy(record.data(), text.data(), std::min<size_t>(text.size(), HeaderRecordSize));
    return record;
}

std::string Image(const char *record)
{
    // A record has no terminating NUL, so its length must be given.
    return std::string(record, HeaderRecordSize);
}

std::string Padded(const std::string &text)
{
    std::string record = text;
    record.resize(HeaderRecordSize, ' ');
    return record;
}

// --- Value fields ---------------------------------------------------------

// The value of a record, as the table of header records finds it after the
// keyword; the record stays alive with the value.
struct RecordValue {
    // value points into record's bytes, so a change made to record after the match is seen by a
    // parser given value. row stays -1 for a text without a known keyword; the tests check it
    // before they use value.
    explicit RecordValue(const std::string &text) : record(Record(text))
    {
        row = HeaderMatchField(record.data(), &value);
    }
    std::vector<uint8_t> record;
    HeaderValue value{};
    int32_t row = -1;
};

// A width of -1 marks a refused value; length is then not looked at.
struct PelCountCase {
    std::string value; // after "rpelcnt: "
    int32_t width;     // -1: refused
    int32_t length;
};

TEST(HeaderFields, PelCountsInTheFormsFilesUse)
{
    // The limit of six counts digits, leading zeros included: 0001728 is refused although its
    // value would fit. Spaces may stand before either number, also before the comma, but a space
    // cannot take the comma's place.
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
        const RecordValue field("rpelcnt: " + c.value);
        ASSERT_GE(field.row, 0);
        // -7 is a value no record can give. It must still be there after a refusal, which shows
        // that neither output is written until both numbers have been read.
        int32_t width = -7;
        int32_t length = -7;
        const int32_t result = HeaderParsePelCount(field.value, &width, &length);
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
    // Nine characters placed at 128 - 9 = 119 fill columns 119 to 127, so the last digit is the
    // record's last byte and no padding ends the value.
    const std::string tail = "1728,2200";
    std::memcpy(record.data() + HeaderRecordSize - tail.size(), tail.data(), tail.size());
    HeaderValue value{};
    ASSERT_GE(HeaderMatchField(record.data(), &value), 0);
    int32_t width = 0;
    int32_t length = 0;
    EXPECT_EQ(HeaderParsePelCount(value, &width, &length), 0);
    EXPECT_EQ(width, 1728);
    EXPECT_EQ(length, 2200);

    // The comma would stand in column 128: the record ends first.  The
    // bytes after the record are digits, which a reader that ran on would
    // take.
    std::vector<uint8_t> twoRecords(2 * HeaderRecordSize, '9');
    // The first record is cleared to spaces and given its keyword, and "1728" goes into columns
    // 124 to 127. The second record remains all nines.
    std::memset(twoRecords.data(), ' ', HeaderRecordSize);
    std::memcpy(twoRecords.data(), "rpelcnt: ", 9);
    std::memcpy(twoRecords.data() + HeaderRecordSize - 4, "1728", 4);
    ASSERT_GE(HeaderMatchField(twoRecords.data(), &value), 0);
    EXPECT_EQ(HeaderParsePelCount(value, &width, &length), QelErrBadFormat);
    // A record of nothing but its keyword and spaces has an empty value
    // that ends at the record's end.
    std::vector<uint8_t> spaces = Record("rpelcnt:");
    ASSERT_GE(HeaderMatchField(spaces.data(), &value), 0);
    // Skipping the spaces after the colon uses up the record, so the value starts one past its
    // last byte with size 0. Such a value may be parsed but its first byte must not be read.
    EXPECT_EQ(value.size, 0);
    EXPECT_EQ(value.bytes, spaces.data() + HeaderRecordSize);
}

TEST(HeaderFields, RasterTypeIsStrictToo)
{
    const struct {
        std::string value;
        int32_t result;
        int32_t type;
    } cases[] = {
        {"1", 0, 1},
        {"2", 0, 2},
        {" 1", 0, 1},
        {"", QelErrBadFormat, -1},
        {"x", QelErrBadFormat, -1},
        {"1x", QelErrBadFormat, -1},
        {"1,", QelErrBadFormat, -1},
        {"1234567", QelErrBadFormat, -1},
    };
    for (const auto &c : cases) {
        const RecordValue field("rtype: " + c.value);
        int32_t type = -1;
        EXPECT_EQ(HeaderParseRasterType(field.value, &type), c.result) << '"' << c.value << '"';
        // The start value -1 must survive a refusal, as with the pel counts.
        EXPECT_EQ(type, c.type) << '"' << c.value << '"';
    }
}

TEST(HeaderFields, DensityCountsOnlyFromOneTo9999)
{
    const struct {
        std::string value;
        int32_t density; // 0: none that fits
    } cases[] = {
        {"0200", 200}, {"200", 200}, {"  150", 150}, {"0001", 1}, {"9999", 9999}, {"000300", 300},
        {"0000", 0},   {"10000", 0}, {"", 0},        {"abc", 0},  {"0200x", 0},   {"-200", 0},
    };
    for (const auto &c : cases) {
        const RecordValue field("rdensty: " + c.value);
        EXPECT_EQ(HeaderParseDensity(field.value), c.density) << '"' << c.value << '"';
    }
}

TEST(HeaderFields, AValueEndsAtAControlByteButNotAtAStrayCharacter)
{
    for (const char end : {'\0', '\n', '\r', '\t', '\x7f'}) {
        RecordValue field("rpelcnt: 001728,002200");
        // "rpelcnt: " takes 9 columns and the two counts with their comma take 13, so column 22 is
        // the first after the value. The byte is changed after the match, so it is the parser that
        // must stop there.
        field.record[22] = static_cast<uint8_t>(end);
        int32_t width = -1, length = -1;
        EXPECT_EQ(HeaderParsePelCount(field.value, &width, &length), 0) << int(end);
        EXPECT_EQ(length, 2200);
    }
    int32_t width = -1, length = -1;
    // The temporary RecordValue lives until the end of the whole expression, so the bytes its
    // value points to are still there during the call.
    EXPECT_EQ(HeaderParsePelCount(RecordValue("rpelcnt: 001728,002200x").value, &width, &length), QelErrBadFormat);
    EXPECT_EQ(width, -1);
}

TEST(HeaderFields, OrientationByTheFormatsDefinitionReadLeniently)
{
    const struct {
        std::string value; // after "rorient: "
        int32_t orientation;
    } cases[] = {
        {"000,270", 1},
        {"180,090", 2},
        {"180,270", 3},
        {"000,090", 4},
        {"270,090", 5},
        {"270,270", 6},
        {"090,090", 7},
        {"090,270", 8},
        // Written the short way, spaced, ended by padding.
        {"90,270", 8},
        {"0,270", 1},
        {"90,90", 7},
        {" 270 , 90", 5},
        {"180,90\r\n", 2},
        // A line progression of 000 or 180, which none from the pel path
        // can be, read as absolute, as GraphicsMagick writes 5 to 8.
        {"270,000", 5},
        {"270,180", 6},
        {"090,180", 7},
        {"090,000", 8},
        // Nothing the format defines: the normal page.
        {"045,270", 1},
        {"000,000", 1},
        {"180,000", 1},
        {"180,180", 1},
        {"000,180", 1},
        {"360,270", 1},
        {"0090,270", 1},
        {"090,2700", 1},
        {"090;270", 1},
        {"090,270x", 1},
        {"090", 1},
        {"", 1},
        {"garbage", 1},
        {"-90,270", 1},
    };
    for (const auto &c : cases) {
        const RecordValue field("rorient: " + c.value);
        EXPECT_EQ(HeaderParseOrientation(field.value), c.orientation) << '"' << c.value << '"';
    }
}

TEST(HeaderFields, OrientationTableGoesBothWays)
{
    // The table that the tool shares: every row's text names its own
    // Orientation, and every Orientation its text.
    for (const CalsOrientation &row : CalsOrientations) {
        // Text, parser and angle lookup are checked from the same row, so a row added or changed
        // on one side alone shows up here.
        EXPECT_EQ(CalsOrientationText(row.orientation), row.text);
        EXPECT_EQ(CalsOrientationParse(row.text), row.orientation) << row.text;
        EXPECT_EQ(CalsOrientationOf(row.pelPath, row.lineProgression), row.orientation);
    }
    // The angle lookup takes the table's own pairs and nothing else. The lenient reading of
    // 270,180 as 6 happens in the record parser alone.
    EXPECT_EQ(CalsOrientationOf(270, 180), std::nullopt);
    static_assert(CalsOrientationParse("90,270") == Orientation::LeftBottom, "usable at compile time");
}

TEST(HeaderFields, OrientationsAreTheEightTiffNumbersOnly)
{
    // Row n - 1 of the table is TIFF's number n, both ways; the
    // transposing ones are those whose pel path runs up or down the page.
    for (int32_t n = 1; n <= 8; ++n) {
        // The numbers 5 to 8 exchange width and height on display; their pel paths in the table
        // are 270 and 090, against 000 and 180 for 1 to 4.
        const std::optional<Orientation> orientation = OrientationFromTiff(n);
        ASSERT_TRUE(orientation) << n;
        EXPECT_EQ(TiffNumber(*orientation), n);
        EXPECT_EQ(OrientationRow(*orientation).orientation, *orientation);
        EXPECT_EQ(Transposes(*orientation), n >= 5) << n;
    }
    // 257 would become a valid 1 if it were cut to eight bits before the range check, so it must
    // be tested at full width. The other values lie just outside the range or at the ends of 32
    // bits.
    for (const int64_t odd :
         {int64_t{0}, int64_t{9}, int64_t{-1}, int64_t{256 + 1}, int64_t{INT32_MAX}, int64_t{INT32_MIN}})
        EXPECT_EQ(OrientationFromTiff(odd), std::nullopt) << odd;
    // A value only a cast can make reads as the normal page.
    EXPECT_EQ(CalsOrientationText(static_cast<Orientation>(0)), "000,270");
    EXPECT_EQ(CalsOrientationText(static_cast<Orientation>(9)), "000,270");
}

TEST(HeaderFields, TextValuesLoseTheirPaddingOnly)
{
    const struct {
        std::string record; // the whole record before space padding
        std::string text;
    } cases[] = {
        {"srcdocid: NONE", "NONE"},
        {"srcdocid:NONE", "NONE"},
        {"srcdocid:    A-123 rev 4", "A-123 rev 4"},
        {"notes: two  spaces inside", "two  spaces inside"},
        {"notes: tabbed\t\t", "tabbed"},
        {"notes: line\r\nafter the line end", "line"},
        {"notes: nul" + std::string(1, '\0') + "after", "nul"},
        {"notes: tab\tinside", "tab\tinside"},
        {"notes:", ""},
        {"doccls: " + std::string(120, 'x'), std::string(120, 'x')},
    };
    for (const auto &c : cases) {
        const RecordValue field(c.record);
        ASSERT_GE(field.row, 0) << c.record;
        // The longest value here has 120 characters, after the 8 of "doccls: ". One byte more than
        // a whole record leaves room for the terminating NUL in any case.
        char text[HeaderRecordSize + 1];
        EXPECT_EQ(HeaderParseText(field.value, text), static_cast<int32_t>(c.text.size()));
        EXPECT_EQ(std::string(text), c.text) << c.record;
    }
}

TEST(HeaderFields, DensityOfAResolutionIsRoundedUpAndMustFit)
{
    const struct {
        int32_t numerator;
        int32_t denominator;
        int32_t density; // -1: the header cannot carry it
    } cases[] = {
        {300, 1, 300},      {2001, 10, 201},
        {2000, 10, 200},    {1, 3, 1},
        {9999, 1, 9999},    {99981, 10, 9999},
        {99991, 10, -1},    {12000, 1, -1},
        {0, 1, -1},         {-300, 1, -1},
        {300, 0, -1},       {300, -1, -1},
        {INT32_MAX, 1, -1}, {INT32_MAX, INT32_MAX, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HeaderDensity(c.numerator, c.denominator), c.density) << c.numerator << "/" << c.denominator;
}

// --- Keywords ----------------------------------------------------------------

TEST(HeaderKeywords, MatchInAnyCaseWithOrWithoutTheSpace)
{
    const struct {
        const char *record;
        int32_t recordIndex; // of the row matched; -1: none
        const char *value;   // the value's first bytes
    } cases[] = {
        {"rpelcnt: 1,2", 8, "1,2"},
        {"RPELCNT: 1,2", 8, "1,2"},
        {"RpElCnT:1,2", 8, "1,2"},
        {"rpelcnt:   1,2", 8, "1,2"},
        {"RTYPE:1", 6, "1"},
        {"rorient:90,270", 7, "90,270"},
        {"SRCDOCID: A", 0, "A"},
        {"scrdocid: A", 0, "A"},
        {"ScrDocId:A", 0, "A"},
        {"NOTES: n", 10, "n"},
        {"doccls: x", 5, "x"},
        {"FIGID:f", 3, "f"},
        // Not keywords of the table.
        {"rpelcnt 1,2", -1, ""},
        {"rpelcnt;1,2", -1, ""},
        {" rpelcnt: 1,2", -1, ""},
        {"rpelcntx: 1,2", -1, ""},
        {"docls: NONE", -1, ""},
        {"rpelcn: 1,2", -1, ""},
        {"", -1, ""},
    };
    for (const auto &c : cases) {
        const RecordValue field(c.record);
        SCOPED_TRACE(c.record);
        if (c.recordIndex < 0) {
            EXPECT_EQ(field.row, -1);
            continue;
        }
        ASSERT_GE(field.row, 0);
        // The row's index is compared and not the row number itself, so the order of the table's
        // rows may change without breaking the test.
        EXPECT_EQ(CalsRecords[field.row].index, c.recordIndex);
        const std::string value = c.value;
        // The comparison covers the expected value's length, since the value may be followed by
        // the record's padding.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(field.value.bytes), value.size()), value);
    }
}

TEST(HeaderKeywords, SignatureIsTheDocumentIdInEitherSpellingAndAnyCase)
{
    // The texts have nine characters each, the keyword and its colon, so the check can be made on
    // the first bytes of a file without a whole record.
    for (const char *yes : {"srcdocid:", "scrdocid:", "SRCDOCID:", "ScrDocID:"})
        EXPECT_TRUE(HeaderIsSignature(reinterpret_cast<const uint8_t *>(yes))) << yes;
    for (const char *no : {"srcdocid ", "dstdocid:", "srcdocd: ", "rpelcnt: ", "sRcdocid;"})
        EXPECT_FALSE(HeaderIsSignature(reinterpret_cast<const uint8_t *>(no))) << no;
}

// --- Record images ----------------------------------------------------------

HeaderValues Values(int32_t width, int32_t length, int32_t orientation, int32_t density)
{
    HeaderValues values;
    // The initialiser runs first so that fields not assigned below hold defined values.
    HeaderValuesInit(values);
    values.width = width;
    values.length = length;
    values.type = 1;
    values.orientation = orientation;
    values.density = density;
    // These seven records carry free text. Records 6 to 9 are built from the numeric fields, and
    // 11 to 15 stay blank.
    for (const int32_t record : {0, 1, 2, 3, 4, 5, 10})
        std::strcpy(values.texts[record], "NONE");
    return values;
}

TEST(HeaderRecords, DefaultPageGivesTheSixteenRecords)
{
    // A length of 0 is written as six zeros and is not left out.
    const HeaderValues defaults = Values(2544, 0, 1, 300);
    const char *expected[HeaderRecordCount] = {"srcdocid: NONE",
                                               "dstdocid: NONE",
                                               "txtfilid: NONE",
                                               "figid: NONE",
                                               "srcgph: NONE",
                                               "doccls: NONE",
                                               "rtype: 1",
                                               "rorient: 000,270",
                                               "rpelcnt: 002544,000000",
                                               "rdensty: 0300",
                                               "notes: NONE",
                                               "",
                                               "",
                                               "",
                                               "",
                                               ""};
    for (int32_t k = 0; k < HeaderRecordCount; ++k) {
        // The extra byte is a guard. A formatter that ended its record with a NUL would overwrite
        // the x in column 128; in a header written record by record that byte is the start of the
        // next one.
        char record[HeaderRecordSize + 1];
        record[HeaderRecordSize] = 'x';
        HeaderFormatRecord(k, defaults, record);
        EXPECT_EQ(Image(record), Padded(expected[k])) << "record " << k;
        EXPECT_EQ(record[HeaderRecordSize], 'x') << "record " << k;
    }
}

TEST(HeaderRecords, OrientationRecordsByteForByte)
{
    // Entry n - 1 is the text for Orientation n. These are written out here rather than taken from
    // the shared table, so a wrong table cannot confirm itself.
    const char *records[] = {"000,270", "180,090", "180,270", "000,090", "270,090", "270,270", "090,090", "090,270"};
    for (int32_t orientation = 1; orientation <= 8; ++orientation) {
        char record[HeaderRecordSize];
        HeaderFormatRecord(7, Values(2544, 0, orientation, 300), record);
        EXPECT_EQ(Image(record), Padded(std::string("rorient: ") + records[orientation - 1]))
            << "Orientation " << orientation;
    }
    // Any other value the host's Orientation can hold is the normal page.
    for (const int32_t odd : {0, 9, 255, -1, INT32_MAX, INT32_MIN}) {
        // The orientation is a plain 32-bit number from the host, so the formatter has to test its
        // range before it uses it to find a row. Otherwise -1 or INT32_MIN would read outside the
        // table.
        char record[HeaderRecordSize];
        HeaderFormatRecord(7, Values(2544, 0, odd, 300), record);
        EXPECT_EQ(Image(record), Padded("rorient: 000,270")) << "Orientation " << odd;
    }
}

TEST(HeaderRecords, PelCountDensityAndTextRecordImages)
{
    const struct {
        HeaderValues values;
        const char *pelCount;
        const char *density;
    } cases[] = {
        {Values(1728, 2200, 1, 200), "rpelcnt: 001728,002200", "rdensty: 0200"},
        {Values(0, 0, 1, 1), "rpelcnt: 000000,000000", "rdensty: 0001"},
        {Values(999999, 999999, 1, 9999), "rpelcnt: 999999,999999", "rdensty: 9999"},
    };
    for (const auto &c : cases) {
        char record[HeaderRecordSize];
        HeaderFormatRecord(8, c.values, record);
        EXPECT_EQ(Image(record), Padded(c.pelCount));
        HeaderFormatRecord(9, c.values, record);
        EXPECT_EQ(Image(record), Padded(c.density));
    }
    // A text that fills its record to the last column.
    HeaderValues values = Values(1, 1, 1, 300);
    // "notes: " takes 7 columns, so 128 - 7 = 121 characters fill the record exactly. No space is
    // left for padding, and a terminating NUL would not fit in the buffer.
    const std::string longest(HeaderRecordSize - 7, 'n');
    std::strcpy(values.texts[10], longest.c_str());
    char record[HeaderRecordSize];
    HeaderFormatRecord(10, values, record);
    EXPECT_EQ(Image(record), "notes: " + longest);
}

// --- The reader, through the driver ------------------------------------------

class HeaderReadTest : public ::testing::Test {
protected:
    // Writes the file and opens its page for reading: the page open's result.
    int32_t openBytes(const std::vector<unsigned char> &bytes)
    {
        // The path is kept in the fixture, next to the driver object that has the file open.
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
        // A separate document and file name let one test refuse several headers in turn, without a
        // close between them and without disturbing the fixture's own page.
        DriverDoc fresh;
        const std::string name = dir.file("refused.cal");
        WriteFileBytes(name, CalsBytes(texts));
        EXPECT_EQ(fresh.openForReading(name), QelErrBadFormat);
        EXPECT_EQ(fresh.page, nullptr);
        EXPECT_EQ(QelCalsError(fresh.doc), QelErrBadFormat);
    }

    // Members are destroyed in reverse order, so the driver object is gone before the directory
    // that holds its files is removed.
    TempDir dir;
    std::string path;
    DriverDoc driver;
};

TEST_F(HeaderReadTest, StandardHeaderGivesCountsAndTheDataAfterIt)
{
    const std::vector<unsigned char> data = PatternBytes(10000);
    // The data starts at byte 2048, directly after the header. Comparing all 10000 bytes would
    // show a start that is off by even one byte.
    ASSERT_EQ(openTexts(StandardTexts(), data), 0);
    EXPECT_EQ(PageLong(driver.page, TagImageWidth), 2544);
    EXPECT_EQ(PageLong(driver.page, TagImageLength), 3300);
    EXPECT_EQ(PageLong(driver.page, TagOrientation), 1);
    // The density record's 0300 becomes the fraction 300/1.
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
        SCOPED_TRACE("rpelcnt in " + std::to_string(place.pelCount) + ", rtype in " + std::to_string(place.type));
        HeaderTexts texts{};
        texts[0] = "srcdocid: NONE"; // what makes the file a CALS document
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
    // The in-memory file is needed here because its bytes can be exchanged while the page stays
    // open.
    ASSERT_EQ(driver.openForReading(file.name(), &io), 0);
    HeaderTexts texts{};
    texts[0] = "rpelcnt: 640,480";
    texts[15] = "rtype: 1";
    file.bytes = CalsBytes(texts, data);
    // The reset reads the header from the file again without checking the signature, so record 0
    // can hold the counts.
    ASSERT_EQ(QelCalsPageReset(driver.page), 0);
    EXPECT_EQ(PageLong(driver.page, TagImageWidth), 640);
    EXPECT_EQ(PageLong(driver.page, TagImageLength), 480);
    EXPECT_EQ(ReadAllData(driver.page), data);

    // A refused header leaves the page's values as they were.
    texts[15] = "rtype: 2";
    file.bytes = CalsBytes(texts, data);
    // The type stands in the last record, after the counts have been read. The reader must
    // therefore judge the whole header before it changes the page, and the width is still 640 when
    // the reset fails.
    EXPECT_EQ(QelCalsPageReset(driver.page), QelErrBadFormat);
    EXPECT_EQ(PageLong(driver.page, TagImageWidth), 640);
}

TEST_F(HeaderReadTest, LastOfDuplicateRecordsWins)
{
    // Record 8 says 100 by 200 and record 12 says 640 by 480; the later one counts. The densities
    // work the same way, 400 in record 14 winning over 150 in record 13 and over the standard
    // record 9.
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
        const char *record; // record 9
        int32_t density;
    } cases[] = {
        {"rdensty: 0200", 200},
        {"rdensty: 200", 200},
        {"rdensty: 9999", 9999},
        {"rdensty: 0000", 300},
        {"rdensty: 12000", 300},
        {"rdensty: none", 300},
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
        EXPECT_EQ(PageLong(fresh.page, TagOrientation), 1);
    }
}

TEST_F(HeaderReadTest, UnpaddedCountsAsOtherWritersMakeThem)
{
    // Leading spaces and missing zeros are both accepted, as is a space after the comma.
    ASSERT_EQ(openTexts(StandardTexts("  2544, 3300")), 0);
    EXPECT_EQ(PageLong(driver.page, TagImageWidth), 2544);
    EXPECT_EQ(PageLong(driver.page, TagImageLength), 3300);
}

TEST_F(HeaderReadTest, ZeroCountsAreAccepted)
{
    // Zero is a well-formed count. The header reader passes it on and leaves it to the host to
    // decide what it means.
    ASSERT_EQ(openTexts(StandardTexts("000000,000000")), 0);
    EXPECT_EQ(PageLong(driver.page, TagImageWidth), 0);
    EXPECT_EQ(PageLong(driver.page, TagImageLength), 0);
}

TEST_F(HeaderReadTest, HeadersThatAreNotType1OrLackTheirValuesAreRefused)
{
    // A type record that is not recognised, such as "rtype 1" without its colon, counts as
    // missing, and a missing type is refused like a wrong one. "RTYPE: 2" must be recognised in
    // capitals and then refused for its value.
    for (const char *type : {"rtype: 2", "rtype: 3", "rtype: 0", "rtype: x", "", "rtype 1", "RTYPE: 2"}) {
        HeaderTexts texts = StandardTexts();
        texts[6] = type;
        expectRefused(texts, type);
    }
    // The first and last of these leave the header without counts; the others have a record that
    // is found but cannot be parsed. "2544" alone lacks the comma and the length.
    for (const char *pelCount :
         {"rpelcnt 002544,003300", "rpelcnt: 25x4,3300", "RPELCNT: 2544", "rpelcnt: 1234567,3300", ""}) {
        HeaderTexts texts = StandardTexts();
        texts[8] = pelCount;
        expectRefused(texts, pelCount);
    }
}

TEST_F(HeaderReadTest, LaterBadCountRefusesEvenAfterAGoodOne)
{
    HeaderTexts texts = StandardTexts();
    // The last two characters are the letter o. The last record decides, not the last one that can
    // be read, so falling back to the good counts in record 8 would be wrong.
    texts[14] = "rpelcnt: 2544,33oo";
    expectRefused(texts, "bad duplicate");
}

TEST_F(HeaderReadTest, ControlBytesOutsideTheValuesAreReadPast)
{
    // NUL padding after a value, records ending in line ends, a hole of
    // zeros where a blank record stands: records other than the ones read
    // are passed over whatever they hold, as other CALS readers do.
    std::vector<unsigned char> nulPadded = CalsBytes(StandardTexts());
    // The counts end in column 21 of record 8, so zeros from column 22 to 127 replace the padding
    // and touch nothing of the value.
    std::memset(nulPadded.data() + 8 * 128 + 22, 0, 128 - 22);
    std::vector<unsigned char> lines = CalsBytes(StandardTexts());
    for (int k = 0; k < 16; ++k) {
        // CR and LF take columns 126 and 127, so each record keeps its 128 bytes and the records
        // after it do not move.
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
    // 9 bytes hold just the signature, enough for the document to open but not the page. 200 ends
    // inside record 1. 1100 ends in column 76 of record 8, after the type and both counts, so
    // having the needed values does not make up for a short header. 2047 lacks a single byte.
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
    // The file is exactly 2048 bytes long, which is a valid page. The lack of data shows at the
    // first read, as -1 with the end-of-data error in the document.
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
    // Reading to the end first leaves the file position behind the data, so the reset has to seek
    // back for both the header and the data.
    EXPECT_EQ(ReadAllData(driver.page), data);
    // Changed tags come back from the header.
    SetPageLong(driver.page, TagImageWidth, 1);
    // The width and the resolution are given values that differ from the file's, so that the
    // checks after the reset cannot pass on values left from the open.
    SetPageRational(driver.page, TagXResolution, 72, 1);
    ASSERT_EQ(QelCalsPageReset(driver.page), 0);
    EXPECT_EQ(PageLong(driver.page, TagImageWidth), 1728);
    EXPECT_EQ(PageRational(driver.page, TagXResolution), std::make_pair(200, 1));
    EXPECT_EQ(ReadAllData(driver.page, 1000), data);
}

// Refuses the n-th tag-service call, as a failing host would.
int tagCalls = 0;
// The calls are numbered from 1. The counter is set back to 0 before each reset, so 3 refuses the
// third call of that reset and lets the ones before and after it through.
int refusedCall = 0;
bool RefuseEvery(const char *)
{
    return ++tagCalls == refusedCall;
}

TEST_F(HeaderReadTest, AValueTheHostWillNotTakeFailsTheRead)
{
    // A page whose header values did not all reach its tags is not a page
    // read: every tag-service call of a reset, refused in turn, fails it.
    HeaderTexts texts = StandardTexts("1728,2200");
    texts[9] = "rdensty: 0200";
    texts[10] = "notes: kept";
    // The page is opened before the hook is set, so its entries exist and the refusals fall on the
    // reset alone.
    ASSERT_EQ(openTexts(texts), 0);
    TagSetFaultHook(RefuseEvery);
    int refusals = 0;
    // The number of calls is not known beforehand. If a reset makes 30, passes 1 to 30 each refuse
    // one and pass 31 refuses none, which ends the loop.
    for (refusedCall = 1;; ++refusedCall) {
        SCOPED_TRACE("call " + std::to_string(refusedCall));
        tagCalls = 0;
        const int32_t reset = QelCalsPageReset(driver.page);
        // Fewer calls than refusedCall means that nothing was refused, so this reset must succeed.
        // It also puts right whatever the failed passes left in the tags.
        if (tagCalls < refusedCall) {
            EXPECT_EQ(reset, 0);
            break;
        }
        // A refused lookup of a text entry only makes the reader add one.
        if (reset == 0)
            continue;
        // The tag service's own code comes through unchanged. EXPECT is used in the loop, not
        // ASSERT, which would return from the test with the hook still set.
        EXPECT_EQ(reset, TagErrRefused);
        ++refusals;
    }
    // The checks below read tags themselves, so the hook must be gone before them.
    TagSetFaultHook(nullptr);
    // The seven texts, the width, the length, the orientation and the
    // density each have a store that can fail.
    EXPECT_GE(refusals, 11);
    // These values come from the last, unrefused reset and show that earlier failures did no
    // lasting harm.
    EXPECT_EQ(PageLong(driver.page, TagImageWidth), 1728);
    EXPECT_EQ(PageText(driver.page, TagCalsNotes), "kept");
}

// --- Headers as archives hold them -------------------------------------------

// A header variant: the standard header (2544 x 3300, 300 dpi, the normal
// page, srcdocid "A-1") changed by edit, and what the reader makes of it.
struct Variant {
    // edit works on the file's raw bytes and not on the record texts, so it can also change
    // padding and line ends. For a refused variant the fields after width are not used.
    const char *what;
    std::function<void(std::vector<unsigned char> &)> edit;
    int32_t width; // -1: refused
    int32_t length;
    int32_t density;
    int32_t orientation;
    const char *srcDocId;
};

// Replaces record k with text, padded with spaces.
void Put(std::vector<unsigned char> &bytes, int k, const std::string &text)
{
    std::string record = text;
    // resize cuts a long text as well as padding a short one, so the record that follows is never
    // overwritten. Padding also clears what the old record held beyond the new text.
    record.resize(HeaderRecordSize, ' ');
    std::memcpy(bytes.data() + k * HeaderRecordSize, record.data(), HeaderRecordSize);
}

// Applies f to every non-blank record's text (without its padding), and
// pads with fill instead of spaces.
void EachRecord(std::vector<unsigned char> &bytes, const std::function<std::string(std::string)> &f, char fill = ' ')
{
    for (int k = 0; k < HeaderRecordCount; ++k) {
        std::string text(bytes.begin() + k * HeaderRecordSize, bytes.begin() + (k + 1) * HeaderRecordSize);
        // For a blank record find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
        // text is erased and the record is skipped below. For "rtype: 1" the last non-space is at
        // 7 and the erase starts at 8.
        text.erase(text.find_last_not_of(' ') + 1);
        if (text.empty())
            continue;
        // f gets the text without its padding, so what it appends, such as CR LF, lands right
        // after the value and not at the end of the record.
        text = f(text);
        text.resize(HeaderRecordSize, fill);
        std::memcpy(bytes.data() + k * HeaderRecordSize, text.data(), HeaderRecordSize);
    }
}

std::string Upper(std::string text)
{
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char above 127 can be.
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Capitals for the keyword only, as some archives have them.
std::string UpperKeyword(std::string text)
{
    // The text must contain a colon: without one the second substr would start at npos and throw.
    // "srcdocid: A-1" becomes "SRCDOCID: A-1".
    const size_t colon = text.find(':');
    return Upper(text.substr(0, colon)) + text.substr(colon);
}

std::string NoSpaceAfterColon(std::string text)
{
    const size_t colon = text.find(": ");
    // One space after the first colon goes, so "rtype: 1" becomes "rtype:1". A text without ": "
    // is returned as it is.
    return colon == std::string::npos ? text : text.erase(colon + 1, 1);
}

TEST_F(HeaderReadTest, HeaderVariantsAsArchivesHoldThem)
{
    const Variant variants[] = {
        {"as written", [](auto &) {}, 2544, 3300, 300, 1, "A-1"},
        {"keywords in capitals", [](auto &b) { EachRecord(b, UpperKeyword); }, 2544, 3300, 300, 1, "A-1"},
        {"everything in capitals", [](auto &b) { EachRecord(b, Upper); }, 2544, 3300, 300, 1, "A-1"},
        {"no space after the colon", [](auto &b) { EachRecord(b, NoSpaceAfterColon); }, 2544, 3300, 300, 1, "A-1"},
        {"capitals and no space, signature too",
         [](auto &b) { EachRecord(b, [](std::string t) { return NoSpaceAfterColon(UpperKeyword(t)); }); }, 2544, 3300,
         300, 1, "A-1"},
        {"lower-case misspelt signature", [](auto &b) { Put(b, 0, "scrdocid: A-1"); }, 2544, 3300, 300, 1, "A-1"},
        {"capital misspelt signature", [](auto &b) { Put(b, 0, "SCRDOCID:A-1"); }, 2544, 3300, 300, 1, "A-1"},
        {"records padded with NULs",
         [](auto &b) {
             // The text is returned unchanged; the work is done by the fill argument, which
             // replaces the trailing spaces with NULs. Blank records are skipped and keep their
             // spaces.
             EachRecord(
                 b, [](std::string t) { return t; }, '\0');
         },
         2544, 3300, 300, 1, "A-1"},
        {"records ended by CR LF", [](auto &b) { EachRecord(b, [](std::string t) { return t + "\r\n"; }); }, 2544, 3300,
         300, 1, "A-1"},
        {"values ended by a tab", [](auto &b) { EachRecord(b, [](std::string t) { return t + "\t"; }); }, 2544, 3300,
         300, 1, "A-1"},
        {"tab-padded records",
         [](auto &b) {
             // The padding is tabs here, which must end the numbers and be dropped from the texts,
             // or "A-1" would come back with tabs behind it.
             EachRecord(
                 b, [](std::string t) { return t; }, '\t');
         },
         2544, 3300, 300, 1, "A-1"},
        {"malformed earlier count, good later one",
         [](auto &b) {
             // Record 8 is spoilt and record 12 repaired, in capitals and without a space. A
             // reader that gave up at the first bad count would refuse this file; the last one
             // counts instead.
             Put(b, 8, "rpelcnt: 25x4,3300");
             Put(b, 12, "RPELCNT:1728,2200");
         },
         1728, 2200, 300, 1, "A-1"},
        {"malformed earlier type, good later one",
         [](auto &b) {
             // The same rule for the type: 4 in record 6 is overruled by 1 in record 13.
             Put(b, 6, "rtype: 4");
             Put(b, 13, "rtype:1");
         },
         2544, 3300, 300, 1, "A-1"},
        {"malformed earlier density and orientation, good later ones",
         [](auto &b) {
             // Neither bad value refuses the page, since both fields are optional. The later
             // records give 200 and, from 90,270, Orientation 8.
             Put(b, 9, "rdensty: lots");
             Put(b, 7, "rorient: sideways");
             Put(b, 13, "rdensty: 0200");
             Put(b, 14, "rorient: 90,270");
         },
         2544, 3300, 200, 8, "A-1"},
        {"good density, malformed later one", [](auto &b) { Put(b, 13, "rdensty: 02OO"); }, 2544, 3300, 300, 1, "A-1"},
        {"later document id", [](auto &b) { Put(b, 11, "SRCDOCID: B-2"); }, 2544, 3300, 300, 1, "B-2"},
        {"a tab after the colon",
         [](auto &b) {
             // A tab directly after the colon is skipped like a space. It is not taken for the
             // control byte that ends a value, which would leave both records empty and the page
             // refused.
             Put(b, 9, "rdensty:\t200");
             Put(b, 8, "rpelcnt:\t002544,003300");
         },
         2544, 3300, 200, 1, "A-1"},
        {"a density of too many digits", [](auto &b) { Put(b, 9, "rdensty: 99999999999"); }, 2544, 3300, 300, 1, "A-1"},
        {"malformed last count", [](auto &b) { Put(b, 12, "RPELCNT: 1728;2200"); }, -1, -1, 0, 0, ""},
        {"malformed last type", [](auto &b) { Put(b, 12, "RTYPE:1x"); }, -1, -1, 0, 0, ""},
        {"space before the colon", [](auto &b) { Put(b, 8, "rpelcnt : 002544,003300"); }, -1, -1, 0, 0, ""},
        {"no colon", [](auto &b) { Put(b, 6, "rtype 1"); }, -1, -1, 0, 0, ""},
    };
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.what);
        HeaderTexts texts = StandardTexts();
        texts[0] = "srcdocid: A-1";
        std::vector<unsigned char> bytes = CalsBytes(texts, PatternBytes(700, 9));
        // The edit comes last, on a complete file, so each variant differs from the standard one
        // in nothing but what the edit touches.
        v.edit(bytes);
        DriverDoc fresh;
        const std::string name = dir.file("variant.cal");
        WriteFileBytes(name, bytes);
        if (v.width < 0) {
            EXPECT_EQ(fresh.openForReading(name), QelErrBadFormat);
            EXPECT_EQ(fresh.page, nullptr);
            // A refused variant has no page, and the checks below would need one.
            continue;
        }
        ASSERT_EQ(fresh.openForReading(name), 0);
        EXPECT_EQ(PageLong(fresh.page, TagImageWidth), v.width);
        EXPECT_EQ(PageLong(fresh.page, TagImageLength), v.length);
        EXPECT_EQ(PageRational(fresh.page, TagXResolution), std::make_pair(v.density, 1));
        EXPECT_EQ(PageLong(fresh.page, TagOrientation), v.orientation);
        EXPECT_EQ(PageText(fresh.page, TagCalsSrcDocId), v.srcDocId);
        // The edits stay within the first 2048 bytes, so the 700 data bytes must come back the
        // same whatever was done to the header.
        EXPECT_EQ(ReadAllData(fresh.page), PatternBytes(700, 9));
    }
}

TEST_F(HeaderReadTest, OrientationRecordGivesThePagesOrientation)
{
    const struct {
        const char *record; // record 7
        int32_t orientation;
    } cases[] = {
        {"rorient: 000,270", 1}, {"rorient: 180,090", 2}, {"rorient: 180,270", 3},
        {"rorient: 000,090", 4}, {"rorient: 270,090", 5}, {"rorient: 270,270", 6},
        {"rorient: 090,090", 7}, {"rorient: 090,270", 8}, {"RORIENT:90,270", 8},
        {"rorient: 045,270", 1}, {"rorient: 000,000", 1}, {"rorient: 270,180", 6},
        {"rorient: 270,000", 5}, {"rorient: garbage", 1}, {"", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.record);
        HeaderTexts texts = StandardTexts();
        texts[7] = c.record;
        DriverDoc fresh;
        const std::string name = dir.file("orient.cal");
        WriteFileBytes(name, CalsBytes(texts));
        ASSERT_EQ(fresh.openForReading(name), 0);
        EXPECT_EQ(PageLong(fresh.page, TagOrientation), c.orientation);
    }
}

TEST_F(HeaderReadTest, TextRecordsBecomePageEntries)
{
    // The changed records cover a text with spaces inside, capitals without a space, a blank
    // record, an unknown keyword, and a value with extra spaces at both ends.
    HeaderTexts texts = StandardTexts();
    texts[0] = "srcdocid: DWG 4711-A";
    texts[1] = "DSTDOCID:NONE";
    texts[3] = "figid: 12";
    texts[4] = "";            // no srcgph record
    texts[5] = "docls: NONE"; // a misspelling of no record the table knows
    texts[10] = "notes:   sheet 2 of 3  ";
    ASSERT_EQ(openTexts(texts), 0);
    EXPECT_EQ(PageText(driver.page, TagCalsSrcDocId), "DWG 4711-A");
    EXPECT_EQ(PageText(driver.page, TagCalsDstDocId), "NONE");
    EXPECT_EQ(PageText(driver.page, TagCalsTxtFilId), "NONE");
    EXPECT_EQ(PageText(driver.page, TagCalsFigId), "12");
    EXPECT_EQ(PageText(driver.page, TagCalsNotes), "sheet 2 of 3");
    TagList tags = QelCalsPageTags(driver.page);
    // A record that is blank or not recognised leaves no entry at all, so the host can tell it
    // from a record whose text is NONE.
    EXPECT_EQ(TagListFind(tags, TagCalsSrcGph), nullptr);
    EXPECT_EQ(TagListFind(tags, TagCalsDocCls), nullptr);
    int32_t type = 0;
    ASSERT_EQ(TagGetDesc(TagListFind(tags, TagCalsFigId), nullptr, &type, nullptr, nullptr), 0);
    EXPECT_EQ(type, TagAscii);

    // A reset sets the same entries again rather than adding more.
    const int32_t entries = TagListCount(tags);
    // The text is changed first so that the later check proves the reset stored it again. The
    // unchanged count shows that the existing entry was reused.
    ASSERT_EQ(TagSetValues(TagListFind(tags, TagCalsFigId), 0, TagAscii, 0, "changed"), 0);
    ASSERT_EQ(QelCalsPageReset(driver.page), 0);
    EXPECT_EQ(TagListCount(tags), entries);
    EXPECT_EQ(PageText(driver.page, TagCalsFigId), "12");
}

} // namespace
