// Pages: the entries of a page opened for reading or writing, the page
// list of a document, refusals, and what closing and resetting do.

#include <gtest/gtest.h>

#include <cstring>

#include "allocator.h"
#include "calsdoc.h"
#include "enginefiles.h"
#include "memfile.h"
#include "qelcals.h"
#include "tagfault.h"

namespace {

// Checks how pages are opened on a document, kept in its list and closed again, mostly against a
// file held in memory whose calls are counted. A test puts the file's bytes in place, opens the
// document and then asks for a page, because a page needs an open document. The outcome is read
// from the returned code, the code the document recorded, and the file's bytes or calls. Two tests
// refuse a host service or an allocation through a hook, which they take out before they check
// anything.
constexpr int32_t ModeRead = 0x0000;
// Opened with this word, the document starts with no page, and the file stays empty until a page's
// first write.
constexpr int32_t ModeReplace = 0x30002;

// One row of a table of expected entries. The type is compared as well as the value, since the two
// page modes store the same tag differently: BitsPerSample is a LONG in a page being read and a
// SHORT in one being written.
struct Expected {
    int32_t tag;
    int32_t type;
    int32_t value; // RATIONAL: the numerator over 1; -1: no value
};

// Looks the entry up by number, then compares its type and its value in the form that type needs.
// A negative expected value asks for an entry that exists but holds count 0, as ColorMap does in a
// new page. A fatal assertion leaves only this function, so the caller's loop goes on with its
// next row.
void ExpectEntry(TagList tags, const Expected &e)
{
    SCOPED_TRACE(testing::Message() << "tag " << e.tag);
    TagEntry entry = TagListFind(tags, e.tag);
    ASSERT_NE(entry, nullptr);
    int32_t type = 0;
    int32_t count = -1;
    ASSERT_EQ(TagGetDesc(entry, nullptr, &type, &count, nullptr), 0);
    EXPECT_EQ(type, e.type);
    if (e.value < 0) {
        EXPECT_EQ(count, 0);
    } else if (e.type == TagRational) {
        // One RATIONAL item fills two int32 values, numerator then denominator, so 300 in a table
        // means 300/1.
        int32_t pair[2] = {};
        ASSERT_EQ(TagGetValues(entry, 0, TagRational, 1, pair), 0);
        EXPECT_EQ(pair[0], e.value);
        EXPECT_EQ(pair[1], 1);
    } else {
        int32_t value = -1;
        ASSERT_EQ(TagGetLong(entry, &value), 0);
        EXPECT_EQ(value, e.value);
    }
}

class Page : public InMemoryDocTest {
protected:
    // Walks the circular list whose head is the document's own link. The walk stops when it comes
    // round to that head, so an empty list, where the head points to itself, gives 0.
    int pagesInList() const
    {
        int n = 0;
        for (PageLink *link = holder.doc->pages.next; link != &holder.doc->pages; link = link->next)
            ++n;
        return n;
    }
};

TEST_F(Page, OpenedForReadingHasTheFixedPropertiesAndTheHeadersCounts)
{
    // The patch below covers 16 bytes from 7 * 128 = 896, the start of record 7. The pair 090,270
    // must come out as orientation 8, whereas a new page has 1.
    Bytes contents = CalsHeader(1728, 2200);
    // The file's orientation reaches the page; its density (0300) is the
    // default one.
    std::memcpy(contents.data() + 7 * 128, "rorient: 090,270", 16);
    put(contents);
    ASSERT_EQ(openDoc(ModeRead), 0);
    QelCalsPage *page = nullptr;
    ASSERT_EQ(QelCalsPageOpen(holder.doc, &page, 0, 0), 0);
    const Expected entries[] = {
        {TagPhotometricInterpretation, TagShort, 0},
        {TagBitsPerSample, TagLong, 1},
        {TagXResolution, TagRational, 300},
        {TagSamplesPerPixel, TagLong, 1},
        {TagImageWidth, TagLong, 1728},
        {TagImageLength, TagLong, 2200},
        {TagOrientation, TagShort, 8},
        {TagCompression, TagLong, 4},
    };
    TagList tags = QelCalsPageTags(page);
    // Then an entry for each text record of the header: all but doccls,
    // which the file misspells.
    EXPECT_EQ(TagListCount(tags), 8 + 6);
    EXPECT_EQ(TagListFind(tags, TagCalsDocCls), nullptr);
    for (const Expected &e : entries)
        ExpectEntry(tags, e);
    // The page points at the list's own entry, not at a copy, so a value set through the list is
    // the one the page sees.
    EXPECT_EQ(page->widthEntry, TagListFind(tags, TagImageWidth));
    EXPECT_EQ(TagListFind(tags, TagSoftware), nullptr);
}

TEST_F(Page, OpenedForWritingHasDefaultsThatLookupsFind)
{
    ASSERT_EQ(openDoc(ModeReplace), 0);
    QelCalsPage *page = nullptr;
    ASSERT_EQ(QelCalsPageOpen(holder.doc, &page, 0, 4), 0); // any low bit writes
    const Expected entries[] = {
        {TagImageWidth, TagLong, 2544},     {TagImageLength, TagLong, 0},  {TagSamplesPerPixel, TagShort, 1},
        {TagBitsPerSample, TagShort, 1},    {TagCompression, TagShort, 4}, {TagPhotometricInterpretation, TagShort, 0},
        {TagXResolution, TagRational, 300}, {TagOrientation, TagShort, 1}, {TagColorMap, TagShort, -1},
    };
    TagList tags = QelCalsPageTags(page);
    // Eight defaults, ColorMap, six more and Software make 16. ImageWidth is added both among the
    // eight and among the six, so the list holds it twice.
    EXPECT_EQ(TagListCount(tags), 8 + 1 + 6 + 1);
    for (const Expected &e : entries)
        ExpectEntry(tags, e);
    char software[64] = {};
    ASSERT_EQ(TagGetValues(TagListFind(tags, TagSoftware), 0, TagAscii, sizeof software, software), 0);
    // The version is the build's.
    EXPECT_STREQ(software, "Tesvarin Inc., QELCALS Version " QEL_PROJECT_VERSION);
    // The header writer reads the entries the application sets by number.
    const std::pair<TagEntry, int32_t> fields[] = {
        {page->widthEntry, TagImageWidth},        {page->lengthEntry, TagImageLength},
        {page->samplesEntry, TagSamplesPerPixel}, {page->bitsEntry, TagBitsPerSample},
        {page->compressionEntry, TagCompression}, {page->photometricEntry, TagPhotometricInterpretation},
        {page->orientationEntry, TagOrientation}, {page->resolutionEntry, TagXResolution},
    };
    // With a tag in the list twice, the page's field must be the very entry a lookup returns.
    // Otherwise an application would set one ImageWidth and the header would be written from the
    // other.
    for (const auto &[field, tag] : fields)
        EXPECT_EQ(field, TagListFind(tags, tag)) << "tag " << tag;
    EXPECT_EQ(page->dataPos, 0);
    EXPECT_TRUE(file.bytes.empty()); // the header waits for the first write
}

TEST_F(Page, IndexBeyondTheOnePageIsRefusedQuietly)
{
    put(CalsFile(10));
    ASSERT_EQ(openDoc(ModeRead), 0);
    QelCalsPage *page = nullptr;
    ASSERT_EQ(QelCalsPageOpen(holder.doc, &page, 0, 0), 0);
    // A refused write plants a known error code. The check after the bad index can then tell a
    // record left alone from one that was overwritten.
    ASSERT_EQ(QelCalsPageWrite(page, "x", 1), -1);
    ASSERT_EQ(QelCalsError(holder.doc), QelErrAccessDenied);

    QelCalsPage *other = nullptr;
    EXPECT_EQ(QelCalsPageOpen(holder.doc, &other, 2, 0), QelErrBadPage);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(QelCalsError(holder.doc), QelErrAccessDenied);
    // Index 1 and a negative index open a page just as 0 does. Each page is closed before the next
    // open reuses the pointer.
    for (int32_t index : {1, -5}) {
        ASSERT_EQ(QelCalsPageOpen(holder.doc, &other, index, 0), 0) << index;
        QelCalsPageClose(other);
    }
}

TEST_F(Page, RasterTypeTwoIsRefusedAndNothingIsListed)
{
    // Only record 6, at byte 768, is changed. The document itself still opens, so the refusal
    // comes from opening the page.
    Bytes contents = CalsFile(10);
    std::memcpy(contents.data() + 6 * 128, "rtype: 2", 8);
    put(contents);
    ASSERT_EQ(openDoc(ModeRead), 0);
    QelCalsPage *page = nullptr;
    EXPECT_EQ(QelCalsPageOpen(holder.doc, &page, 0, 0), QelErrBadFormat);
    EXPECT_EQ(QelCalsError(holder.doc), QelErrBadFormat);
    // A refused page must leave no pointer with the caller and no link in the list, which the
    // document's close would otherwise follow.
    EXPECT_EQ(page, nullptr);
    EXPECT_EQ(pagesInList(), 0);
}

TEST_F(Page, TwoPagesAreListedNewestFirstAndClosedWithTheDocument)
{
    put(CalsFile(10));
    ASSERT_EQ(openDoc(ModeRead), 0);
    QelCalsPage *first = nullptr;
    QelCalsPage *second = nullptr;
    ASSERT_EQ(QelCalsPageOpen(holder.doc, &first, 0, 0), 0);
    ASSERT_EQ(QelCalsPageOpen(holder.doc, &second, 0, 0), 0);
    // A new page goes in right behind the head, so next is the newest page and prev the oldest.
    EXPECT_EQ(holder.doc->pages.next, &second->link);
    EXPECT_EQ(holder.doc->pages.prev, &first->link);
    EXPECT_EQ(pagesInList(), 2);
    // This closes both pages as well, so neither pointer may be used afterwards.
    EXPECT_EQ(QelCalsDocClose(holder.doc), 0);
    EXPECT_EQ(pagesInList(), 0);
    EXPECT_EQ(file.openHandles(), 0);
}

TEST_F(Page, ClosingThePageOfANewFileGivesTheDocumentItsPage)
{
    ASSERT_EQ(openDoc(ModeReplace), 0);
    EXPECT_EQ(QelCalsDocPageCount(holder.doc), 0);
    QelCalsPage *page = nullptr;
    ASSERT_EQ(QelCalsPageOpen(holder.doc, &page, 0, 1), 0);
    const Bytes data = DataBytes(300);
    ASSERT_EQ(QelCalsPageWrite(page, data.data(), 300), 300);
    EXPECT_EQ(QelCalsDocPageCount(holder.doc), 0);
    // Cleared here so that the counts below are those of the page's close alone.
    file.clearCalls();
    ASSERT_EQ(QelCalsPageClose(page), 0);
    EXPECT_EQ(QelCalsDocPageCount(holder.doc), 1);
    // The stream is back at byte 0: one seek, nothing written.
    EXPECT_EQ(file.sizes(MemSlot::Seek), std::vector<int32_t>{0});
    EXPECT_EQ(file.count(MemSlot::Write), 0);
    EXPECT_EQ(file.bytes.size(), 2048u + 300u);
}

TEST_F(Page, PageOfADocumentThatIsNotOpenIsRefused)
{
    QelCalsPage *page = nullptr;
    EXPECT_EQ(QelCalsPageOpen(holder.doc, &page, 0, 0), QelErrOpen);
    EXPECT_EQ(page, nullptr);
    // Two bytes cannot hold a header, so the open is refused. Closing the document then brings
    // back the state in which a page open reports QelErrOpen.
    put(Bytes{'n', 'o'});
    ASSERT_EQ(openDoc(ModeRead), QelErrBadFormat);
    QelCalsDocClose(holder.doc);
    EXPECT_EQ(QelCalsPageOpen(holder.doc, &page, 0, 0), QelErrOpen);

    // A file refused as not CALS stays open until the document is closed,
    // for reading and writing: no page may write its header over it.
    ASSERT_EQ(openDoc(0x10002), QelErrBadFormat);
    for (const int32_t mode : {0, 1}) {
        EXPECT_EQ(QelCalsPageOpen(holder.doc, &page, 0, mode), QelErrOpen);
        EXPECT_EQ(page, nullptr);
    }
    EXPECT_EQ(file.bytes, (Bytes{'n', 'o'}));
}

TEST_F(Page, ResetOfAPageBeingWrittenIsRefused)
{
    ASSERT_EQ(openDoc(ModeReplace), 0);
    QelCalsPage *page = nullptr;
    ASSERT_EQ(QelCalsPageOpen(holder.doc, &page, 0, 1), 0);
    ASSERT_EQ(QelCalsPageWrite(page, "abc", 3), 3);
    // The refused reset must make no file call and must keep the write position: "def" then lands
    // behind "abc", and the size is 2048 + 3 + 3 = 2054.
    file.clearCalls();
    EXPECT_EQ(QelCalsPageReset(page), QelErrAccessDenied);
    EXPECT_EQ(file.totalCalls(), 0);
    ASSERT_EQ(QelCalsPageWrite(page, "def", 3), 3);
    EXPECT_EQ(file.bytes.size(), 2054u);
}

TEST_F(Page, ResetThatFailsKeepsThePageOpen)
{
    put(CalsFile(100));
    ASSERT_EQ(openDoc(ModeRead), 0);
    QelCalsPage *page = nullptr;
    ASSERT_EQ(QelCalsPageOpen(holder.doc, &page, 0, 0), 0);
    Bytes buffer(100);
    ASSERT_EQ(QelCalsPageRead(page, buffer.data(), 100), 100);
    // A call is picked by its running number, so the calls already made are added to the 2.
    file.failCall = file.totalCalls() + 2; // the seek, then the header's fill
    file.failCode = QelErrRead;
    EXPECT_EQ(QelCalsPageReset(page), QelErrRead);
    // The failed reset hands back its code but does not record it, and the page stays in the list.
    EXPECT_EQ(QelCalsError(holder.doc), 0);
    EXPECT_EQ(pagesInList(), 1);
    // Without its header the page has no data to hand out: not the
    // header's bytes from byte 0.
    EXPECT_EQ(QelCalsPageRead(page, buffer.data(), 100), -1);
    EXPECT_EQ(QelCalsError(holder.doc), QelErrEndOfData);
    ASSERT_EQ(QelCalsPageReset(page), 0);
    ASSERT_EQ(QelCalsPageRead(page, buffer.data(), 100), 100);
    EXPECT_EQ(buffer, DataBytes(100));

    // A header refused after its records were taken leaves none of the
    // buffered bytes to read either.
    const Bytes good = file.bytes;
    std::memcpy(file.bytes.data() + 6 * 128, "rtype: 2", 8);
    EXPECT_EQ(QelCalsPageReset(page), QelErrBadFormat);
    EXPECT_EQ(QelCalsPageRead(page, buffer.data(), 100), -1);
    file.bytes = good;
    ASSERT_EQ(QelCalsPageReset(page), 0);
    ASSERT_EQ(QelCalsPageRead(page, buffer.data(), 100), 100);
    EXPECT_EQ(buffer, DataBytes(100));
}

// Failures of the host's services while the page is built: the code comes
// back, is recorded, and nothing is left behind.
const char *refusedService = nullptr;
// Matching calls still to let through. At 0 the call is refused and the count drops to -1, so one
// call is refused and later ones pass: 7 lets seven calls succeed and refuses the eighth.
int refuseAfter = 0;

// The counter is touched only when the name matches, because && stops at a failed comparison.
// Calls of other services therefore do not use it up.
bool RefuseService(const char *service)
{
    return std::strcmp(service, refusedService) == 0 && refuseAfter-- == 0;
}

TEST_F(Page, HostFailuresWhileBuildingThePage)
{
    struct Case {
        const char *service;
        int after; // calls of that service that succeed first
        int32_t mode;
        int32_t result;
    };
    // The numbers for mode 1 follow the order of the adds: the eight defaults are 0 to 7, ColorMap
    // is 8, the six further entries start at 9 and Software is 15. A change to that order moves
    // these numbers.
    const Case cases[] = {
        {"TagListCreate", 0, 0, TagErrRefused},
        {"TagListAdd", 0, 0, TagErrRefused},
        {"TagListAdd", 7, 0, TagErrRefused},
        {"TagListAdd", 9, 1, TagErrRefused},   // the second ImageWidth
        {"TagListAdd", 15, 1, TagErrRefused},  // Software
        {"TagListAdd", 8, 1, 0},               // ColorMap is passed over
        {"TagSetValues", 1, 1, TagErrRefused}, // the Software text
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.service << " after " << c.after << " mode " << c.mode);
        // Each case has its own file and document. The file is declared first, so it is destroyed
        // after the document that uses it.
        MemFile one(CalsFile(10));
        DocHolder doc;
        doc.setName(one.name());
        doc.useTable(MemIoTable());
        doc.setLong(TagOpenMode, 0x0002);
        ASSERT_EQ(QelCalsDocOpen(doc.doc), 0);
        QelCalsPage *page = nullptr;
        // The name and the count must be set before the hook goes in, since the hook reads both
        // and the name starts out null.
        refusedService = c.service;
        refuseAfter = c.after;
        TagSetFaultHook(RefuseService);
        const int32_t result = QelCalsPageOpen(doc.doc, &page, 0, c.mode);
        // Taken out at once, so that the lookups below and the set-up of the next case run without
        // it.
        TagSetFaultHook(nullptr);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(QelCalsError(doc.doc), c.result);
        EXPECT_EQ(page != nullptr, c.result == 0);
        // A refused ColorMap costs only that entry: the page opens, no error is recorded and a
        // lookup finds nothing.
        if (c.result == 0) {
            EXPECT_EQ(TagListFind(QelCalsPageTags(page), TagColorMap), nullptr);
        }
    }
}

TEST_F(Page, NoMemoryForThePage)
{
    put(CalsFile(10));
    ASSERT_EQ(openDoc(ModeRead), 0);
    QelCalsPage *page = nullptr;
    // The hook picks out the page's allocation by its size, so requests of other sizes still
    // succeed. It is removed before the checks.
    AllocSetFaultHook([](std::size_t size) { return size == sizeof(QelCalsPage); });
    const int32_t result = QelCalsPageOpen(holder.doc, &page, 0, 0);
    AllocSetFaultHook(nullptr);
    EXPECT_EQ(result, QelErrNoMemory);
    EXPECT_EQ(QelCalsError(holder.doc), QelErrNoMemory);
    EXPECT_EQ(pagesInList(), 0);
}

} // namespace
