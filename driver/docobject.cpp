// The driver object: creation with the default document tags or the
// host's, release, the last failure, and the object's I/O table.

#include <cstring>

#include "calsdoc.h"
#include "qelfile.h"
#include "allocator.h"

namespace {
constexpr int32_t ByteOrderLittle = 0x4949; // "II"

struct DocTagDefault {
    int32_t tag;
    int32_t type;
};

// Positions in the default document list, the order of adding.
enum DocTagSlot {
    SlotName,
    SlotResolution,
    SlotFormat,
    SlotCreator,
    SlotBase,
    SlotOpenMode,
    SlotByteOrder,
    DocTagCount
};

constexpr DocTagDefault DocTagDefaults[DocTagCount] = {
    {TagFileName, TagAscii}, // set by the host before opening
    {TagXResolution, TagRational}, {TagFileFormat, TagLong},
    {TagFileCreator, TagLong},     {TagFileBase, TagAscii}, // no value: names are not resolved
    {TagOpenMode, TagLong},        {TagByteOrder, TagShort},
};

// The values, set once every entry is in place; results are not looked at.
void SetDocTagValues(TagEntry const (&entries)[DocTagCount]) noexcept
{
    TagSetLong(entries[SlotFormat], QelFormatCals);
    TagSetLong(entries[SlotCreator], DocDefaultCreator);
    TagSetLong(entries[SlotOpenMode], DocDefaultOpenMode);
    const int32_t resolution[2] = {300, 1};
    TagSetValues(entries[SlotResolution], 0, TagRational, 1, resolution);
    TagSetLong(entries[SlotByteOrder], ByteOrderLittle);
}
} // namespace

extern "C" {

int32_t QelCalsNew2(QelCalsDoc **doc, TagList docTags) noexcept
{
    if (doc == nullptr)
        return QelErrBadParameter;
    auto *made = static_cast<QelCalsDoc *>(LocalAllocZero(sizeof(QelCalsDoc)));
    if (made == nullptr)
        return QelErrNoMemory;
    made->handle = -1;
    made->pages.next = &made->pages;
    made->pages.prev = &made->pages;
    made->docTags = docTags;
    made->io = QelFileDefaultTable();
    *doc = made;
    return 0;
}

int32_t QelCalsNew(QelCalsDoc **doc) noexcept
{
    if (doc == nullptr)
        return QelErrBadParameter;
    TagList list = nullptr;
    int32_t result = TagListCreate(&list);
    if (result != 0)
        return result;
    TagEntry entries[DocTagCount];
    for (int i = 0; i < DocTagCount; ++i) {
        entries[i] = TagCreate(DocTagDefaults[i].tag, DocTagDefaults[i].type, 0);
        result = TagListAdd(list, entries[i]);
        if (result != 0) {
            TagListDestroy(list);
            return result;
        }
    }
    SetDocTagValues(entries);
    result = QelCalsNew2(doc, list);
    if (result != 0) {
        TagListDestroy(list);
        return result;
    }
    (*doc)->ownsTags = 1;
    return 0;
}

int32_t QelCalsFree(QelCalsDoc *doc) noexcept
{
    if (doc == nullptr)
        return QelErrBadParameter;
    QelCalsDocClose(doc);
    if (doc->docTags != nullptr && doc->ownsTags == 1)
        TagListDestroy(doc->docTags);
    LocalRelease(doc);
    return 0;
}

int32_t QelCalsError(QelCalsDoc *doc) noexcept
{
    if (doc == nullptr)
        return QelErrBadParameter;
    return doc->lastError;
}

int32_t QelCalsSetIOFns(QelCalsDoc *doc, const QelIOFns *fns) noexcept
{
    if (doc == nullptr || fns == nullptr)
        return QelErrBadParameter;
    std::memcpy(&doc->io, fns, sizeof(QelIOFns));
    return 0;
}

int32_t QelCalsGetIOFns(QelCalsDoc *doc, QelIOFns *fns) noexcept
{
    if (doc == nullptr || fns == nullptr)
        return QelErrBadParameter;
    std::memcpy(fns, &doc->io, sizeof(QelIOFns));
    return 0;
}

} // extern "C"
