// The driver object: its default document tags, its I/O table, and how it
// passes on a failing host.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qelcals.h"
#include "tagfault.h"

namespace {
struct DocTagRow {
    int32_t tag;
    int32_t type;
};

// The default document list, in the order it is built.
constexpr DocTagRow DefaultDocTags[] = {
    {TagFileName, TagAscii}, {TagXResolution, TagRational}, {TagFileFormat, TagLong}, {TagFileCreator, TagLong},
    {TagFileBase, TagAscii}, {TagOpenMode, TagLong},        {TagByteOrder, TagShort},
};

int32_t LongOf(TagList list, int32_t tag)
{
    int32_t value = -1;
    EXPECT_EQ(TagGetLong(TagListFind(list, tag), &value), 0) << tag;
    return value;
}

// Refuses the n-th call of one service.
struct Refusal {
    static inline std::string service;
    static inline int remaining = 0;
    static bool Hook(const char *name) { return service == name && --remaining == 0; }
};
} // namespace

TEST(DocObject, NewBuildsTheDefaultDocumentTagsInOrder)
{
    QelCalsDoc *doc = nullptr;
    ASSERT_EQ(QelCalsNew(&doc), 0);
    TagList list = QelCalsDocTags(doc);
    ASSERT_EQ(TagListCount(list), 7);

    TagEntry entry = TagListFirst(list);
    for (const DocTagRow &row : DefaultDocTags) {
        int32_t tag = 0, type = 0, flag = -1;
        ASSERT_EQ(TagGetDesc(entry, &tag, &type, nullptr, &flag), 0);
        EXPECT_EQ(tag, row.tag);
        EXPECT_EQ(type, row.type);
        EXPECT_EQ(flag, 0);
        entry = TagListNext(list, entry);
    }
    EXPECT_EQ(entry, nullptr);

    EXPECT_EQ(LongOf(list, TagFileFormat), QelFormatCals);
    EXPECT_EQ(LongOf(list, TagFileCreator), 0x51454C56); // "QELV"
    EXPECT_EQ(LongOf(list, TagOpenMode), 0x10002);
    EXPECT_EQ(LongOf(list, TagByteOrder), 0x4949);
    int32_t resolution[2] = {};
    EXPECT_EQ(TagGetValues(TagListFind(list, TagXResolution), 0, TagRational, 1, resolution), 0);
    EXPECT_EQ(resolution[0], 300);
    EXPECT_EQ(resolution[1], 1);
    // The name and the base have no value until the host gives them one.
    char text[8];
    EXPECT_EQ(TagGetValues(TagListFind(list, TagFileName), 0, TagAscii, 8, text), TagErrNoValue);
    EXPECT_EQ(TagGetValues(TagListFind(list, TagFileBase), 0, TagAscii, 8, text), TagErrNoValue);
    EXPECT_EQ(QelCalsFree(doc), 0);
}

TEST(DocObject, FreshObjectHasTheDefaultTableAndNoError)
{
    QelCalsDoc *doc = nullptr;
    ASSERT_EQ(QelCalsNew2(&doc, nullptr), 0);
    EXPECT_EQ(QelCalsError(doc), 0);
    QelIOFns fns;
    std::memset(&fns, 0xAB, sizeof fns);
    EXPECT_EQ(QelCalsGetIOFns(doc, &fns), 0);
    EXPECT_EQ(fns.version, 2);
    EXPECT_EQ(fns.reserved, 0);
    for (void *slot : {(void *)fns.create, (void *)fns.remove, (void *)fns.open, (void *)fns.close, (void *)fns.write,
                       (void *)fns.read, (void *)fns.seek})
        EXPECT_NE(slot, nullptr);
    EXPECT_EQ(fns.spare, nullptr);
    EXPECT_EQ(QelCalsFree(doc), 0);
}

TEST(DocObject, SetThenGetReturnsTheSameBytes)
{
    QelCalsDoc *doc = nullptr;
    ASSERT_EQ(QelCalsNew2(&doc, nullptr), 0);
    QelIOFns given;
    unsigned char *bytes = reinterpret_cast<unsigned char *>(&given);
    for (std::size_t i = 0; i < sizeof given; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    EXPECT_EQ(QelCalsSetIOFns(doc, &given), 0);
    QelIOFns back;
    EXPECT_EQ(QelCalsGetIOFns(doc, &back), 0);
    EXPECT_EQ(std::memcmp(&given, &back, sizeof given), 0);
    // Free touches no I/O function of a document that was never opened.
    EXPECT_EQ(QelCalsFree(doc), 0);
}

TEST(DocObject, FreeDestroysOnlyTheListItOwns)
{
    TagList hostList = nullptr;
    ASSERT_EQ(TagListCreate(&hostList), 0);
    ASSERT_EQ(TagListAdd(hostList, TagCreate(TagFileName, TagAscii, 0)), 0);
    const long before = TagLiveObjects();

    QelCalsDoc *doc = nullptr;
    ASSERT_EQ(QelCalsNew2(&doc, hostList), 0);
    EXPECT_EQ(QelCalsDocTags(doc), hostList);
    EXPECT_EQ(QelCalsFree(doc), 0);
    EXPECT_EQ(TagListCount(hostList), 1); // still the host's
    EXPECT_EQ(TagLiveObjects(), before);
    TagListDestroy(hostList);

    const long empty = TagLiveObjects();
    ASSERT_EQ(QelCalsNew(&doc), 0);
    EXPECT_EQ(TagLiveObjects(), empty + 8); // the list and its seven entries
    EXPECT_EQ(QelCalsFree(doc), 0);
    EXPECT_EQ(TagLiveObjects(), empty);
}

TEST(DocObject, AFailingTagServiceIsPassedOnWithNothingLeft)
{
    const long before = TagLiveObjects();
    // The list itself, then each of the seven adds in turn.
    Refusal::service = "TagListCreate";
    Refusal::remaining = 1;
    TagSetFaultHook(Refusal::Hook);
    QelCalsDoc *doc = nullptr;
    EXPECT_EQ(QelCalsNew(&doc), TagErrRefused);
    EXPECT_EQ(doc, nullptr);
    for (int add = 1; add <= 7; ++add) {
        Refusal::service = "TagListAdd";
        Refusal::remaining = add;
        EXPECT_EQ(QelCalsNew(&doc), TagErrRefused) << "add " << add;
        EXPECT_EQ(doc, nullptr);
        EXPECT_EQ(TagLiveObjects(), before) << "add " << add;
    }
    // A refused entry creation reaches the add as null, which fails too.
    Refusal::service = "TagCreate";
    Refusal::remaining = 3;
    EXPECT_EQ(QelCalsNew(&doc), TagErrNull);
    EXPECT_EQ(TagLiveObjects(), before);
    TagSetFaultHook(nullptr);
}

// Every operation of the table, given a null object or a null address for
// its result, refuses it instead of touching memory.  The format
// enumeration has no object: its null result addresses are simply not
// written.
TEST(DocObject, EveryOperationRefusesANullObject)
{
    QelIFTable t{};
    int32_t number = 0;
    ASSERT_EQ(QelIFSetup(&number, &t), 0);
    QelCalsDoc *doc = nullptr;
    ASSERT_EQ(QelCalsNew(&doc), 0);
    char bytes[64] = {};
    QelIOFns fns{};
    int32_t flag = 0;
    const struct {
        const char *operation;
        int32_t result;
    } cases[] = {
        {"QelIFSetup number", QelIFSetup(nullptr, &t)},
        {"QelIFSetup table", QelIFSetup(&number, nullptr)},
        {"calsNew", t.calsNew(nullptr)},
        {"calsNew2", t.calsNew2(nullptr, nullptr)},
        {"calsFree", t.calsFree(nullptr)},
        {"calsError", t.calsError(nullptr)},
        {"docOpen", t.docOpen(nullptr)},
        {"docClose", t.docClose(nullptr)},
        {"docPageCount", t.docPageCount(nullptr)},
        {"docPageCheck", t.docPageCheck(nullptr, 0, &flag)},
        {"docPageMove", t.docPageMove(nullptr, 0, 0, 0)},
        {"docPageDelete", t.docPageDelete(nullptr, 0, 0)},
        {"pageOpen document", t.pageOpen(nullptr, nullptr, 0, 0)},
        {"pageOpen page address", t.pageOpen(doc, nullptr, 0, 0)},
        {"pageReset", t.pageReset(nullptr)},
        {"pageClose", t.pageClose(nullptr)},
        {"pageRead", t.pageRead(nullptr, bytes, sizeof bytes)},
        {"pageWrite", t.pageWrite(nullptr, bytes, sizeof bytes)},
        {"pageGetData", t.pageGetData(nullptr, nullptr, 0, TagLong, 1, bytes)},
        {"getName", t.getName(nullptr)},
        {"setIOFns document", t.setIOFns(nullptr, &fns)},
        {"setIOFns table", t.setIOFns(doc, nullptr)},
        {"getIOFns document", t.getIOFns(nullptr, &fns)},
        {"getIOFns table", t.getIOFns(doc, nullptr)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.result, QelErrBadParameter) << c.operation;
    EXPECT_EQ(t.docTags(nullptr), nullptr);
    EXPECT_EQ(t.pageTags(nullptr), nullptr);
    EXPECT_EQ(flag, 0);
    // The refusals on a live object are recorded there; its table is intact.
    EXPECT_EQ(QelCalsError(doc), QelErrBadParameter);
    ASSERT_EQ(QelCalsGetIOFns(doc, &fns), 0);
    EXPECT_EQ(fns.version, 2);
    EXPECT_LE(t.getFormatCount(0, 0, nullptr), 0);
    EXPECT_LE(t.getFormatName(0, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(QelCalsFree(doc), 0);
}
