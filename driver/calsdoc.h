// The driver's own records: the driver object (one per document) and the
// open page.  Hosts see both only as opaque pointers.
#ifndef QEL_DRIVER_CALSDOC_H
#define QEL_DRIVER_CALSDOC_H

#include <cstdint>

#include "qelcals.h"

// Size of a document's read buffer.
constexpr int32_t StreamBufferSize = 8192;

// Values of the default document list, which an open also takes for the
// tags that a host's list lacks.
// Open for reading and writing, no sharing restriction, create when missing.
constexpr int32_t DocDefaultOpenMode = QelOpenCreate | 0x0002;
// The four-character creator code "QELV", first character highest.
constexpr int32_t DocDefaultCreator = ('Q' << 24) | ('E' << 16) | ('L' << 8) | 'V';

// Links of the circular list of a document's open pages.  The document
// holds the head; an empty head, and a page in no list, link to themselves.
struct PageLink {
    PageLink *next;
    PageLink *prev;
};

struct QelCalsPage;

// What replacing an opened file takes: the create slot's arguments as the
// open gave them, in one block (the base follows the name's terminator).
struct DocReplacement {
    char *name;       // LocalAllocZero block; null when no replacement is due
    const char *base; // inside the block, or null for none
    int32_t creator;
};

struct QelCalsDoc {
    int32_t handle;    // I/O handle; negative: no file (or the failed open's code)
    int32_t filePos;   // where the next I/O call reads or writes; -1 when lost
    int32_t fileSize;  // end of the file as known to the driver
    int32_t lastError; // last failure recorded; no success clears it
    PageLink pages;    // open pages, newest first
    TagList docTags;
    int32_t ownsTags; // docTags built by QelCalsNew, destroyed with the object
    int32_t created;  // created by QelCalsDocOpen, page not yet closed
    int32_t opened;   // QelCalsDocOpen succeeded, not closed since
    int32_t atEnd;    // a buffer fill reached fileSize
    int16_t bufAvail; // buffered bytes not yet consumed
    int16_t bufPos;   // index of the next unconsumed byte
    uint8_t *buffer;  // StreamBufferSize bytes while open (a memory block)
    QelIOFns io;      // the document's own I/O table
    // The page whose data the buffer holds; null when none does.  Pages of
    // one document share the buffer, so a page that reads while another's
    // bytes are in it refills from its own position.
    QelCalsPage *bufOwner;
    // An existing file opened for writing is replaced (created anew) before
    // the first byte is written to it, so that no old byte survives.
    DocReplacement replacement;
};

struct QelCalsPage {
    PageLink link;    // first, so a PageLink of a page is the page
    int32_t mode;     // open-mode flags given to QelCalsPageOpen
    int32_t index;    // page index given to QelCalsPageOpen
    QelCalsDoc *doc;  // owning document
    int32_t dataPos;  // file position of the next transfer; for reading,
                      // just past the bytes the buffer holds for the page
                      // while it owns the buffer, else its next byte;
                      // -1 when the page has no data to hand out
    TagList pageTags; // owned by the page
    TagEntry bitsEntry;
    TagEntry samplesEntry;
    TagEntry compressionEntry;
    TagEntry widthEntry;
    TagEntry lengthEntry;
    TagEntry photometricEntry;
    TagEntry orientationEntry;
    TagEntry resolutionEntry;
};

// Mode bits that open a page for writing.
constexpr int32_t PageModeWriteMask = 7;

inline bool PageModeWrites(int32_t mode) noexcept
{
    return (mode & PageModeWriteMask) != 0;
}

inline QelCalsPage *PageOfLink(PageLink *link) noexcept
{
    return reinterpret_cast<QelCalsPage *>(link);
}

// Frees a page: unlinks it, destroys its tag list.  Returns 0.
int32_t PageRelease(QelCalsPage *page) noexcept;

// Empties the read buffer.  The page whose data it held keeps its place:
// its position goes back to its first byte not yet handed out.
void DocDropBuffer(QelCalsDoc *doc) noexcept;
// Gives the buffer to page, which then reads from its own position: the
// bytes of another page are dropped (DocDropBuffer) first.
void PageTakeBuffer(QelCalsPage *page) noexcept;

// Replaces the document's opened file with an empty one through the create
// slot (flags 0), closing the old handle first: 0, or the create's code.
// Called by the stream before the first byte written to such a file.
int32_t DocReplaceFile(QelCalsDoc *doc) noexcept;

#endif
