// Documents: recognising a CALS file, creating one as the open-mode word
// asks, refusing a second open, the name and base rules, and closing.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <unistd.h>

#include "allocator.h"
#include "calsdoc.h"
#include "enginefiles.h"
#include "memfile.h"
#include "qelcals.h"
#include "qelfile.h"

namespace {

constexpr int32_t ModeRead = 0x0000;
// The low part, 2, opens for reading and writing; 0x10000 is the create bit, which lets a missing
// file be made.
constexpr int32_t ModeDefault = 0x10002;
constexpr int32_t CreateNewFlag = 0x8000;

// The -1 start value remains when no format is stored, so a failed lookup cannot pass for a real
// format.
int32_t FormatOf(QelCalsDoc *doc)
{
    int32_t format = -1;
    TagGetLong(TagListFind(QelCalsDocTags(doc), TagFileFormat), &format);
    return format;
}

// A document on an in-memory file, which the test fills or leaves missing.
using Document = InMemoryDocTest;

// Recognition needs nine bytes: a keyword in either spelling and its colon. What follows the colon
// does not matter, so a file that ends right there is accepted, while eight bytes or another ninth
// character is refused.
TEST_F(Document, RecognisesBothKeywordsInAnyCaseOnly)
{
    struct Case {
        const char *contents;
        std::size_t size;
        int32_t result;
    };
    const Case cases[] = {
        {"srcdocid: NONE", 14, 0},
        {"scrdocid: NONE", 14, 0},
        {"srcdocid:", 9, 0},
        {"SRCDOCID: NONE", 14, 0},
        {"Scrdocid:NONE", 13, 0},
        {"srcdocid", 8, QelErrBadFormat},
        {"srcdocid NONE", 13, QelErrBadFormat},
        {"srcdocid;NONE", 13, QelErrBadFormat},
        {"", 0, QelErrBadFormat},
        {"dstdocid: NONE", 14, QelErrBadFormat},
    };
    for (Backing backing : {Backing::Memory, Backing::Disk}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << BackingName(backing) << " '" << c.contents << "'");
            TestFile one(backing);
            const Bytes contents(c.contents, c.contents + c.size);
            one.put(contents);
            DocHolder doc;
            one.attach(doc);
            // 1234 is a marker. A successful open must overwrite it with the CALS format and a
            // refused one must leave it, which the FormatOf check below tells apart.
            doc.setLong(TagFileFormat, 1234);
            EXPECT_EQ(QelCalsDocOpen(doc.doc), c.result);
            EXPECT_EQ(QelCalsError(doc.doc), c.result);
            EXPECT_EQ(QelCalsDocPageCount(doc.doc), 1);
            EXPECT_EQ(FormatOf(doc.doc), c.result == 0 ? QelFormatCals : 1234);
            // A refused file stays open until the document is closed.
            EXPECT_GE(doc.doc->handle, 0);
            // Handle and call counts exist for the in-memory backing alone; memory() is null on
            // disk, where the document's handle is the evidence.
            if (one.memory() != nullptr) {
                EXPECT_EQ(one.memory()->openHandles(), 1);
                EXPECT_EQ(one.memory()->count(MemSlot::Create), 0);
            }
            EXPECT_EQ(QelCalsDocClose(doc.doc), 0);
            EXPECT_EQ(doc.doc->handle, -1);
            if (one.memory() != nullptr) {
                EXPECT_EQ(one.memory()->openHandles(), 0);
            }
            // Opening and closing, accepted or refused, must not have written to the file.
            EXPECT_EQ(one.bytes(), contents);
        }
    }
}

// The open-mode words on real files.
TEST(DocumentOnDisk, CreatesMissingFilesAndReplacesOnlyWhenAsked)
{
    TestFile file(Backing::Disk);
    {
        DocHolder doc;
        file.attach(doc);
        doc.setLong(TagOpenMode, ModeRead);
        // Without the create bit: the open function's own code.
        const int32_t code = QelFileOpen(file.name().c_str(), 0, 0, nullptr, 0);
        // The expected code comes from calling the default open function directly on the same
        // missing name, so the test does not fix which code that is.
        ASSERT_LT(code, 0);
        EXPECT_EQ(QelCalsDocOpen(doc.doc), code);
        EXPECT_EQ(QelCalsError(doc.doc), code);
        EXPECT_FALSE(file.exists());
    }
    {
        DocHolder doc;
        file.attach(doc);
        ASSERT_EQ(QelCalsDocOpen(doc.doc), 0); // the default word creates
        EXPECT_TRUE(file.exists());
        EXPECT_EQ(QelCalsDocPageCount(doc.doc), 0);
    }
    file.put(CalsFile(100));
    {
        DocHolder doc;
        file.attach(doc);
        ASSERT_EQ(QelCalsDocOpen(doc.doc), 0); // now it opens
        EXPECT_EQ(QelCalsDocPageCount(doc.doc), 1);
    }
    // The default word carries the create bit, yet an existing file is opened as it is: the create
    // is a fallback after a failed open.
    EXPECT_EQ(file.bytes(), CalsFile(100));
    {
        DocHolder doc;
        file.attach(doc);
        // 0x30002 joins the create bit 0x10000, the skip-the-open bit 0x20000 and read-write
        // access 2. With the open skipped, the create replaces the existing file, so the 2148
        // bytes put above are gone afterwards.
        doc.setLong(TagOpenMode, 0x30002);
        ASSERT_EQ(QelCalsDocOpen(doc.doc), 0);
        EXPECT_EQ(QelCalsDocPageCount(doc.doc), 0);
    }
    EXPECT_TRUE(file.exists());
    EXPECT_TRUE(file.bytes().empty());
}

// A file whose end no 31-bit position reaches cannot be served, but it is
// not thereby another format.
TEST(DocumentOnDisk, FilePastTwoGibibytesFailsAsASeek)
{
    TestFile file(Backing::Disk);
    file.put(CalsFile(100));
    // The size becomes 2147487744 bytes, beyond the largest signed 32-bit position, 2147483647.
    // The first bytes still hold a valid signature, so a format error would be the wrong answer.
    ASSERT_EQ(truncate(file.name().c_str(), (int64_t{1} << 31) + 4096), 0); // sparse
    // The default word is tried as well because its create bit must not turn the failed seek into
    // a new, empty file.
    for (const int32_t mode : {ModeRead, ModeDefault}) {
        DocHolder doc;
        file.attach(doc);
        doc.setLong(TagOpenMode, mode);
        EXPECT_EQ(QelCalsDocOpen(doc.doc), QelErrSeek);
        EXPECT_EQ(QelCalsError(doc.doc), QelErrSeek);
    }
    // Cutting the file back to header plus 100 data bytes makes the comparison cheap and shows
    // that neither open changed them.
    ASSERT_EQ(truncate(file.name().c_str(), 2048 + 100), 0);
    EXPECT_EQ(file.bytes(), CalsFile(100));
}

TEST(DocumentOnDisk, FileHeldWithoutSharingIsNotTruncated)
{
    TestFile file(Backing::Disk);
    file.put(CalsFile(100));
    DocHolder holderOfFile;
    file.attach(holderOfFile);
    holderOfFile.setLong(TagOpenMode, 0x0012); // read and write, no sharing
    ASSERT_EQ(QelCalsDocOpen(holderOfFile.doc), 0);

    DocHolder second;
    file.attach(second);
    // The open fails on the share conflict and the create bit then leads to a create. That create
    // must refuse an existing file, or the holder's data would be lost.
    const int32_t result = QelCalsDocOpen(second.doc); // the default word
    EXPECT_LT(result, 0);
    EXPECT_EQ(QelCalsError(second.doc), result);
    EXPECT_EQ(file.bytes(), CalsFile(100));
}

// The first open has a format other than CALS in the tag, so no create is tried. After a close,
// the same document with the CALS format gets its file.
TEST_F(Document, MissingFileIsCreatedAsNewOnly)
{
    holder.setLong(TagFileFormat, 77);
    ASSERT_EQ(openDoc(ModeDefault), QelErrBadFormat); // only a CALS file is made
    EXPECT_EQ(file.count(MemSlot::Create), 0);
    QelCalsDocClose(holder.doc);

    holder.setLong(TagFileFormat, QelFormatCals);
    file.clearCalls();
    ASSERT_EQ(openDoc(ModeDefault), 0);
    // Two calls in this order: the open that finds nothing, then the create. A further call, such
    // as a read of the new empty file, would break the count.
    ASSERT_EQ(file.calls.size(), 2u);
    EXPECT_EQ(file.calls[0].slot, MemSlot::Open);
    EXPECT_EQ(file.calls[0].arg, 0x0002); // the driver's own bits cleared
    EXPECT_EQ(file.calls[1].slot, MemSlot::Create);
    // The create-new flag makes the create fail if a file has appeared under the name since the
    // open.
    EXPECT_EQ(file.calls[1].arg, CreateNewFlag);
    EXPECT_TRUE(file.exists);
    EXPECT_EQ(QelCalsDocPageCount(holder.doc), 0);
    int32_t flag = 0;
    // A new document has no pages, yet the check succeeds for page 99 and sets the flag: the page
    // number is not held against the count.
    EXPECT_EQ(QelCalsDocPageCheck(holder.doc, 99, &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(FormatOf(holder.doc), QelFormatCals);
}

TEST_F(Document, FileThatCouldNotBeOpenedIsNeverTruncated)
{
    put(CalsFile(100));
    // failCall counts calls from 1, so the first call, the open, fails although the file exists.
    // The driver still tries the create, whose create-new flag then refuses the existing file;
    // hence the create's error and not the access error.
    file.failCall = 1; // the open, as a permission or share conflict would
    file.failCode = QelErrAccessDenied;
    EXPECT_EQ(openDoc(ModeDefault), QelErrCreate);
    EXPECT_EQ(QelCalsError(holder.doc), QelErrCreate);
    ASSERT_EQ(file.count(MemSlot::Create), 1);
    EXPECT_EQ(file.calls.back().arg, CreateNewFlag);
    EXPECT_EQ(file.bytes, CalsFile(100));
}

TEST_F(Document, OpenModeWordsThatSkipTheOpen)
{
    put(CalsFile(100));
    // The skip bit without the create bit leaves nothing to do, so the open fails without touching
    // the file.
    EXPECT_EQ(openDoc(0x20000), QelErrOpen);
    EXPECT_EQ(QelCalsError(holder.doc), QelErrOpen);
    EXPECT_EQ(file.totalCalls(), 0);
    QelCalsDocClose(holder.doc);

    // Both bits: straight to a create that replaces the file.
    ASSERT_EQ(openDoc(0x30002), 0);
    // A single call also shows that closing the document that never got a handle made none. The
    // create's argument is 0, without the create-new flag, and so it may empty the file.
    ASSERT_EQ(file.calls.size(), 1u);
    EXPECT_EQ(file.calls[0].slot, MemSlot::Create);
    EXPECT_EQ(file.calls[0].arg, 0);
    EXPECT_TRUE(file.bytes.empty());
    EXPECT_EQ(QelCalsDocPageCount(holder.doc), 0);
}

TEST_F(Document, MissingFileWithoutCreateGivesTheOpensCode)
{
    // Without the create bit the open's own error is passed on and is not replaced by a create
    // error.
    EXPECT_EQ(openDoc(ModeRead), QelErrNotFound);
    EXPECT_EQ(QelCalsError(holder.doc), QelErrNotFound);
    EXPECT_EQ(file.count(MemSlot::Create), 0);
}

TEST_F(Document, DocOptionRefusesBeforeAnything)
{
    put(CalsFile(10));
    holder.setLong(TagDocOption, 1);
    EXPECT_EQ(openDoc(ModeDefault), QelErrBadFormat);
    // This refusal is given by the result alone: the document's error stays 0, no buffer is
    // allocated and no file call is made. Clearing the option is enough to open, with no close in
    // between.
    EXPECT_EQ(QelCalsError(holder.doc), 0);
    EXPECT_EQ(holder.doc->buffer, nullptr);
    EXPECT_EQ(file.totalCalls(), 0);
    holder.setLong(TagDocOption, 0);
    EXPECT_EQ(openDoc(ModeDefault), 0);
}

TEST_F(Document, OpenDocumentIsNotOpenedAgain)
{
    put(CalsFile(10));
    ASSERT_EQ(openDoc(ModeRead), 0);
    // Handle and buffer are kept for comparison: a refused second open must leave both as they
    // are, or the first open's resources would be lost.
    const int32_t handle = holder.doc->handle;
    const uint8_t *buffer = holder.doc->buffer;
    file.clearCalls();
    EXPECT_EQ(QelCalsDocOpen(holder.doc), QelErrOpen);
    EXPECT_EQ(QelCalsError(holder.doc), QelErrOpen);
    EXPECT_EQ(holder.doc->handle, handle);
    EXPECT_EQ(holder.doc->buffer, buffer);
    EXPECT_EQ(file.totalCalls(), 0);

    // Nor one left from a failed open, until it is closed.
    QelCalsDocClose(holder.doc);
    // Two bytes are too few for a signature. The refused file keeps its handle, so the next open
    // is turned away until the close releases it.
    put(Bytes{'x', 'y'});
    ASSERT_EQ(openDoc(ModeRead), QelErrBadFormat);
    EXPECT_EQ(QelCalsDocOpen(holder.doc), QelErrOpen);
    EXPECT_EQ(file.openHandles(), 1);
    QelCalsDocClose(holder.doc);
    put(CalsFile(10));
    EXPECT_EQ(QelCalsDocOpen(holder.doc), 0);
}

TEST_F(Document, NamesThatCannotBeUsedFailBeforeAnyCall)
{
    put(CalsFile(10));
    holder.useTable(MemIoTable());
    EXPECT_EQ(QelCalsDocOpen(holder.doc), QelErrOpen); // no name set
    // PATH_MAX counts the terminating NUL, so a name of PATH_MAX characters is one too long and
    // PATH_MAX - 1 is the longest that fits. The empty name is refused like the missing one.
    for (const std::string &name : {std::string(), std::string(PATH_MAX, 'n')}) {
        holder.setName(name);
        EXPECT_EQ(QelCalsDocOpen(holder.doc), QelErrOpen);
        EXPECT_EQ(QelCalsError(holder.doc), QelErrOpen);
        EXPECT_EQ(holder.doc->buffer, nullptr);
    }
    EXPECT_EQ(file.totalCalls(), 0);
    // The longest path that fits reaches the open, which knows no such file.
    holder.setName(std::string(PATH_MAX - 1, 'n'));
    holder.setLong(TagOpenMode, ModeRead);
    EXPECT_EQ(QelCalsDocOpen(holder.doc), QelErrNotFound);
}

TEST_F(Document, BaseLocationIsPassedAsTextOrNull)
{
    put(CalsFile(10));
    TagList tags = QelCalsDocTags(holder.doc);
    TagEntry base = TagListFind(tags, TagFileBase);
    ASSERT_NE(base, nullptr);
    struct Case {
        std::string text; // "-" for no value
        int32_t result;
        const char *passed;
    };
    // The row without a value must come first: it relies on the tag as created, and once a later
    // row has stored a text the tag keeps one. An empty text is passed on as null, like no value
    // at all.
    const Case cases[] = {
        {"-", 0, "(null)"},
        {"", 0, "(null)"},
        {"http://example.org/drawings/", 0, "http://example.org/drawings/"},
        {std::string(PATH_MAX, 'b'), QelErrOpen, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        if (c.text != "-") {
            ASSERT_EQ(TagSetValues(base, 0, TagAscii, 0, c.text.c_str()), 0);
        }
        // Calls are cleared for each row so that calls[0] is this row's open and not one left from
        // the row before.
        file.clearCalls();
        EXPECT_EQ(openDoc(ModeRead), c.result);
        if (c.passed != nullptr) {
            ASSERT_EQ(file.count(MemSlot::Open), 1);
            EXPECT_EQ(file.calls[0].base, c.passed);
        } else {
            EXPECT_EQ(file.totalCalls(), 0);
        }
        QelCalsDocClose(holder.doc);
    }
}

// The driver object is made on a list from the test that holds a file name and nothing else, so
// the open mode, the base and the format all fall back to defaults.
TEST_F(Document, ListWithOnlyANameTakesTheDefaults)
{
    TagList tags = nullptr;
    ASSERT_EQ(TagListCreate(&tags), 0);
    TagEntry name = TagCreate(TagFileName, TagAscii, 0);
    ASSERT_EQ(TagListAdd(tags, name), 0);
    ASSERT_EQ(TagSetValues(name, 0, TagAscii, 0, file.name().c_str()), 0);
    QelCalsDoc *doc = nullptr;
    ASSERT_EQ(QelCalsNew2(&doc, tags), 0);
    const QelIOFns table = MemIoTable();
    QelCalsSetIOFns(doc, &table);
    // Open for reading and writing, create when missing.
    EXPECT_EQ(QelCalsDocOpen(doc), 0);
    ASSERT_EQ(file.calls.size(), 2u);
    EXPECT_EQ(file.calls[0].arg, 0x0002);
    EXPECT_EQ(file.calls[0].base, "(null)");
    EXPECT_EQ(file.calls[1].slot, MemSlot::Create);
    // The driver object goes first because it was made on this list; the test destroys the list
    // itself afterwards.
    QelCalsFree(doc);
    TagListDestroy(tags);
}

TEST_F(Document, FailuresWhileRecognising)
{
    struct Case {
        const char *what;
        int failCall; // open 1, seek to end 2, rewind 3, read 4
        int32_t code;
        int shortCall;
        int32_t result;
    };
    // A failing call gives its own code for the read, but both seeks report QelErrSeek whatever
    // the table returned. A read of 4 bytes where nine are needed is a short read and not a format
    // error, since the file is long enough.
    const Case cases[] = {
        // A size the seek cannot give is no sign of another format.
        {"seek to the end", 2, QelErrBadHandle, 0, QelErrSeek},
        {"rewind", 3, QelErrBadHandle, 0, QelErrSeek},
        {"read", 4, QelErrRead, 0, QelErrRead},
        {"short read", 0, 0, 4, QelErrShortRead},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row has a file of its own, so call numbers start again at 1 and an injected failure
        // cannot reach the next row.
        MemFile one(CalsFile(10));
        one.failCall = c.failCall;
        one.failCode = c.code;
        one.shortCall = c.shortCall;
        one.shortBytes = 4;
        DocHolder doc;
        doc.setName(one.name());
        doc.useTable(MemIoTable());
        doc.setLong(TagOpenMode, ModeDefault);
        EXPECT_EQ(QelCalsDocOpen(doc.doc), c.result);
        EXPECT_EQ(QelCalsError(doc.doc), c.result);
        // The default word would allow a create, but the file had already been opened; a later
        // failure must not lead to one.
        EXPECT_EQ(one.count(MemSlot::Create), 0);
        EXPECT_EQ(one.bytes, CalsFile(10));
    }
}

TEST_F(Document, NoMemoryForTheBuffer)
{
    put(CalsFile(10));
    // The hook refuses allocations as large as the stream buffer and lets smaller ones through. It
    // is global, so it is taken out before the checks.
    AllocSetFaultHook([](std::size_t size) { return size >= StreamBufferSize; });
    const int32_t result = openDoc(ModeRead);
    AllocSetFaultHook(nullptr);
    EXPECT_EQ(result, QelErrNoMemory);
    EXPECT_EQ(QelCalsError(holder.doc), QelErrNoMemory);
    EXPECT_EQ(file.totalCalls(), 0);
    // No close is needed after this failure: the buffer is obtained before the file is opened, so
    // nothing was left behind.
    EXPECT_EQ(openDoc(ModeRead), 0);
}

TEST_F(Document, CloseClosesOnceAndCannotFail)
{
    put(CalsFile(10));
    ASSERT_EQ(openDoc(ModeRead), 0);
    // The next file call is the close itself, so that is the one that fails.
    file.failCall = file.totalCalls() + 1;
    file.failCode = QelErrClose;
    EXPECT_EQ(QelCalsDocClose(holder.doc), 0);
    // The failure is not the close's result, but the host can ask for it.
    EXPECT_EQ(QelCalsError(holder.doc), QelErrClose);
    // The first close gave up the handle even though the table's close failed. The second
    // therefore makes no file call, and the count stays at one.
    EXPECT_EQ(QelCalsDocClose(holder.doc), 0);
    EXPECT_EQ(file.count(MemSlot::Close), 1);
    EXPECT_EQ(holder.doc->buffer, nullptr);
    EXPECT_EQ(holder.doc->handle, -1);
}

// These calls are made on a document that was never opened. The page check may be given no flag
// pointer, and the move and delete report no error.
TEST_F(Document, PageQuestionsOfASinglePageFormat)
{
    EXPECT_EQ(QelCalsDocTags(holder.doc), holder.doc->docTags);
    EXPECT_EQ(QelCalsDocPageCheck(holder.doc, 0, nullptr), 1);
    EXPECT_EQ(QelCalsDocPageMove(holder.doc, 1, 2, 3), 0);
    EXPECT_EQ(QelCalsDocPageDelete(holder.doc, 1, 2), 0);
    EXPECT_EQ(QelCalsError(holder.doc), 0);
}

} // namespace
