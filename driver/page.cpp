// Pages: the driver's object for a document's single raster image.  A page
// carries the image's properties as TIFF tags in a list of its own: for
// reading, the fixed CALS properties with the width and length of the
// file's header; for writing, defaults that the application replaces before
// its first write.

#include "allocator.h"
#include "calsdoc.h"
#include "header.h"
#include "stream.h"

namespace {

// How an entry of the tables below gets its value.
enum class EntryValue { None, Long, Resolution };

struct PageEntry {
    int32_t tag;
    int32_t type;
    EntryValue kind;
    int32_t value;
    TagEntry QelCalsPage::*field;
};

// Every page, in the order of creation (creation flag 0).
constexpr PageEntry CommonEntries[] = {
    {TagPhotometricInterpretation, TagShort, EntryValue::Long, 0, &QelCalsPage::photometricEntry},
    {TagBitsPerSample, TagLong, EntryValue::Long, 1, &QelCalsPage::bitsEntry},
    {TagXResolution, TagRational, EntryValue::Resolution, 300, &QelCalsPage::resolutionEntry},
    {TagSamplesPerPixel, TagLong, EntryValue::Long, 1, &QelCalsPage::samplesEntry},
    {TagImageWidth, TagLong, EntryValue::None, 0, &QelCalsPage::widthEntry},
    {TagImageLength, TagLong, EntryValue::None, 0, &QelCalsPage::lengthEntry},
    {TagOrientation, TagShort, EntryValue::Long, 1, &QelCalsPage::orientationEntry},
    {TagCompression, TagLong, EntryValue::Long, 4, &QelCalsPage::compressionEntry},
};

// A page opened for writing, after those (creation flag 1): the entries the
// application sets by tag number, which lookups find before the first ones.
constexpr PageEntry WriteEntries[] = {
    {TagImageWidth, TagLong, EntryValue::Long, 2544, &QelCalsPage::widthEntry},
    {TagImageLength, TagLong, EntryValue::Long, 0, &QelCalsPage::lengthEntry},
    {TagSamplesPerPixel, TagShort, EntryValue::Long, 1, &QelCalsPage::samplesEntry},
    {TagBitsPerSample, TagShort, EntryValue::Long, 1, &QelCalsPage::bitsEntry},
    {TagCompression, TagShort, EntryValue::Long, 4, &QelCalsPage::compressionEntry},
    {TagPhotometricInterpretation, TagShort, EntryValue::Long, 0, &QelCalsPage::photometricEntry},
};

// The version is the build's (the project version's major and minor).
constexpr char SoftwareText[] = "Tesvarin Inc., QELCALS Version " QEL_DRIVER_VERSION;

void GiveValue(TagEntry entry, const PageEntry &spec) noexcept
{
    if (spec.kind == EntryValue::Long) {
        TagSetLong(entry, spec.value);
    } else if (spec.kind == EntryValue::Resolution) {
        const int32_t resolution[2] = {spec.value, 1};
        TagSetValues(entry, 0, TagRational, 1, resolution);
    }
}

int32_t AddCommonEntries(QelCalsPage *page) noexcept
{
    for (const PageEntry &spec : CommonEntries) {
        TagEntry entry = TagCreate(spec.tag, spec.type, 0);
        page->*spec.field = entry;
        const int32_t added = TagListAdd(page->pageTags, entry);
        if (added != 0) {
            page->*spec.field = nullptr;
            return added;
        }
        GiveValue(entry, spec);
    }
    return 0;
}

int32_t AddWriteEntries(QelCalsPage *page) noexcept
{
    if (TagListFind(page->pageTags, TagColorMap) == nullptr) {
        TagEntry colorMap = TagCreate(TagColorMap, TagShort, 1);
        if (colorMap != nullptr)
            TagListAdd(page->pageTags, colorMap); // a page opens without one too
    }
    for (const PageEntry &spec : WriteEntries) {
        const int32_t added = TagListAdd(page->pageTags, TagCreate(spec.tag, spec.type, 1));
        if (added != 0)
            return added;
        // The page keeps the entry that the application's lookups by tag
        // number will find, so the header is written from its values.
        page->*spec.field = TagListFind(page->pageTags, spec.tag);
        GiveValue(page->*spec.field, spec);
    }
    TagEntry software = TagCreate(TagSoftware, TagAscii, 1);
    const int32_t added = TagListAdd(page->pageTags, software);
    if (added != 0)
        return added;
    return TagSetValues(software, 0, TagAscii, 0, SoftwareText);
}

void LinkAtFront(QelCalsDoc *doc, QelCalsPage *page) noexcept
{
    PageLink *first = doc->pages.next;
    page->link.next = first;
    page->link.prev = &doc->pages;
    first->prev = &page->link;
    doc->pages.next = &page->link;
}

// The steps of opening that can fail once the page exists: 0 or a code.
int32_t FillPage(QelCalsDoc *doc, QelCalsPage *page, int32_t mode) noexcept
{
    // The rewind must reach byte 0: the header is read or written there.
    const int32_t rewound = StreamSeek(doc, 0, 0);
    doc->atEnd = 0;
    if (rewound != 0)
        return rewound < 0 ? rewound : QelErrSeek;
    int32_t result = TagListCreate(&page->pageTags);
    if (result != 0)
        return result;
    result = AddCommonEntries(page);
    if (result != 0)
        return result;
    if (!PageModeWrites(mode)) {
        // The header is read through the buffer, which then holds this
        // page's first data bytes.
        PageTakeBuffer(page);
        page->dataPos = 0;
        return HeaderRead(doc, page);
    }
    result = AddWriteEntries(page);
    if (result != 0)
        return result;
    // The header goes out with the first write, at byte 0.
    page->dataPos = doc->filePos;
    return 0;
}

} // namespace

void DocDropBuffer(QelCalsDoc *doc) noexcept
{
    QelCalsPage *owner = doc->bufOwner;
    if (owner != nullptr && owner->dataPos >= 0)
        owner->dataPos -= doc->bufAvail;
    doc->bufOwner = nullptr;
    doc->bufAvail = 0;
    doc->bufPos = 0;
    // atEnd told of the dropped fill; the next fill sets it anew.
    doc->atEnd = 0;
}

void PageTakeBuffer(QelCalsPage *page) noexcept
{
    QelCalsDoc *doc = page->doc;
    if (doc->bufOwner == page)
        return;
    DocDropBuffer(doc);
    doc->bufOwner = page;
}

int32_t PageRelease(QelCalsPage *page) noexcept
{
    if (page->doc != nullptr && page->doc->bufOwner == page)
        page->doc->bufOwner = nullptr;
    if (page->link.next != &page->link) {
        page->link.next->prev = page->link.prev;
        page->link.prev->next = page->link.next;
    }
    if (page->pageTags != nullptr)
        TagListDestroy(page->pageTags);
    LocalRelease(page);
    return 0;
}

extern "C" {

int32_t QelCalsPageOpen(QelCalsDoc *doc, QelCalsPage **pageOut, int32_t index, int32_t mode) noexcept
{
    if (doc == nullptr)
        return QelErrBadParameter;
    if (pageOut == nullptr) {
        doc->lastError = QelErrBadParameter;
        return QelErrBadParameter;
    }
    if (index > 1)
        return QelErrBadPage;
    // A page lives on a file that its document opened or created: not on
    // one left open by a failed open, which may be no CALS file at all.
    if (!doc->opened) {
        doc->lastError = QelErrOpen;
        return QelErrOpen;
    }
    auto *page = static_cast<QelCalsPage *>(LocalAllocZero(sizeof(QelCalsPage)));
    if (page == nullptr) {
        doc->lastError = QelErrNoMemory;
        return QelErrNoMemory;
    }
    page->link.next = &page->link;
    page->link.prev = &page->link;
    page->doc = doc;
    const int32_t result = FillPage(doc, page, mode);
    if (result != 0) {
        PageRelease(page);
        doc->lastError = result;
        return result;
    }
    page->mode = mode;
    page->index = index;
    LinkAtFront(doc, page);
    *pageOut = page;
    return 0;
}

int32_t QelCalsPageReset(QelCalsPage *page) noexcept
{
    if (page == nullptr)
        return QelErrBadParameter;
    QelCalsDoc *doc = page->doc;
    // Reading the header back into a page being written would move its
    // data position into the image it is writing.
    if (PageModeWrites(page->mode))
        return QelErrAccessDenied;
    PageTakeBuffer(page);
    const int32_t rewound = StreamSeek(doc, 0, 0);
    doc->atEnd = 0;
    doc->bufAvail = 0;
    page->dataPos = 0;
    const int32_t result = rewound == 0 ? HeaderRead(doc, page) : rewound < 0 ? rewound : QelErrSeek;
    if (result != 0) {
        // Without its header the page cannot say where its data begin, so
        // it hands out none (rather than the file from byte 0) until a
        // reset succeeds.
        doc->bufAvail = 0;
        doc->atEnd = 1;
        page->dataPos = -1;
    }
    return result;
}

int32_t QelCalsPageClose(QelCalsPage *page) noexcept
{
    if (page == nullptr)
        return QelErrBadParameter;
    QelCalsDoc *doc = page->doc;
    PageRelease(page);
    if (doc->created) {
        // The new file now holds its page and can be read from byte 0.
        doc->created = 0;
        doc->atEnd = 0;
        StreamSeek(doc, 0, 0);
    }
    return 0;
}

TagList QelCalsPageTags(QelCalsPage *page) noexcept
{
    return page != nullptr ? page->pageTags : nullptr;
}

} // extern "C"
