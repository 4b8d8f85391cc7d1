/*
 * qelcals.h - the CALS Type 1 raster driver, as its host sees it.
 *
 * A host loads libqelcals.so.1, calls QelIFSetup once for the table of the
 * 23 operations, and drives documents (one CALS file each) and their single
 * page through it.  The same operations are exported by name.
 *
 * Reading:  QelCalsNew, set TagFileName in QelCalsDocTags, QelCalsDocOpen,
 *           QelCalsPageOpen(index 0, mode 0), QelCalsPageTags,
 *           QelCalsPageRead until it returns less than asked or -1,
 *           QelCalsPageClose, QelCalsDocClose, QelCalsFree.
 * Writing:  the same with a missing file and a page mode with any of the
 *           low three bits set; set ImageWidth, ImageLength, XResolution,
 *           Orientation and the text tags below before the first
 *           QelCalsPageWrite, which writes the 2048-byte header and then
 *           the data.
 *
 * The header and the page's tags:
 *   rpelcnt   ImageWidth, ImageLength (0 to 999999 each)
 *   rdensty   XResolution in pels per inch, 1 to 9999 (written rounded up;
 *             read as n/1, 300/1 when the record gives none that fits);
 *             "rdensity:", a misspelling files hold, is read as rdensty
 *   rorient   Orientation, by MIL-R-28002: "PPP,LLL" is the pel path in
 *             degrees counterclockwise from the x axis, then the line
 *             progression in degrees counterclockwise from the pel path.
 *             Orientation 1 to 8 is written 000,270 180,090 180,270
 *             000,090 270,090 270,270 090,090 090,270; any other value is
 *             written 000,270.  Read leniently ("90,270" is 090,270).  A
 *             line progression of 000 or 180, which none from the pel
 *             path can be, is read as the absolute angle some writers put
 *             there ("270,000" as 270,090, Orientation 5; "270,180" as
 *             270,270).  A missing record, or one that is none of these
 *             (045,270, 000,000), reads as Orientation 1.
 *   text      TagCalsSrcDocId ... TagCalsNotes (qeltags.h), ASCII, one per
 *             text record.  A page opened for reading has an entry for each
 *             such record in the header: the value after "keyword: ", up
 *             to a NUL or line end, less its trailing padding ("NONE" stays
 *             "NONE"; other bytes stay as the file holds them).  A page
 *             opened for writing has none: the host adds the entries it
 *             wants (TagCreate, TagListAdd) before the first write, which
 *             writes each; no entry, no value or an empty text writes
 *             "NONE".  A text with a byte outside printable ASCII (0x20 to
 *             0x7E), one longer than its record holds (128 bytes less the
 *             keyword and its space: 118 for srcdocid and dstdocid and
 *             txtfilid, 121 for figid and notes, 120 for srcgph and doccls)
 *             or an entry of another type fails the first write with
 *             QelErrBadParameter before any byte is written.
 * A CALS file begins with its "srcdocid:" record (or "scrdocid:", in any
 * case); a file whose records come in another order ("rtype:" or
 * "version:" first) is recognised when its 2048 header bytes are all
 * printable ASCII and its records include rtype and rpelcnt.
 * Keywords are read in any case, with or without the space after the
 * colon; a value ends at a space, a tab, a NUL, a line end or the record's
 * end; when a keyword occurs more than once the last record counts, and a
 * malformed last rpelcnt or rtype refuses the header (QelErrBadFormat).
 *
 * Saving over an existing file: a document opened on an existing file
 * with write access (the default open word 0x10002) replaces the file with
 * the page's first write, so the file then holds only the new header and
 * data.
 *
 * Every function returns 0 (or the count, handle or list it is said to
 * return) on success and a negative code of qelerror.h on failure.
 * QelCalsPageRead and QelCalsPageWrite return -1 and leave the code for
 * QelCalsError.  Given a null object (document, page or result address),
 * every function returns QelErrBadParameter; QelCalsDocTags and
 * QelCalsPageTags return a null list.  No function throws, prints or
 * retries.
 */
#ifndef QEL_CALS_H
#define QEL_CALS_H

#include <stdint.h>

#include "qelerror.h"
#include "qeltags.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QelCalsDoc QelCalsDoc;   /* opaque driver object, one per file */
typedef struct QelCalsPage QelCalsPage; /* opaque open page */

/* The value of TagFileFormat for CALS documents. */
#define QelFormatCals 0xc0000

/* The number QelIFSetup reports for this interface. */
#define QelInterfaceNumber 199

/* Bits of the TagOpenMode word that the driver itself interprets; the rest
 * reaches the I/O table's open (access in bits 0-1, sharing in bits 4-7). */
#define QelOpenCreate 0x10000 /* create the file when it cannot be opened */
#define QelOpenNoOpen 0x20000 /* do not try to open an existing file */

/* The format-name record of QelCalsGetName: 26 bytes. */
#define QelFormatNameSize 26

/*
 * The I/O function table.  Every byte of a document's file passes through
 * the table kept in its driver object; a host may replace it with
 * QelCalsSetIOFns before QelCalsDocOpen.  The record is copied in and out as
 * a whole.  What the driver passes and relies on, slot by slot:
 *
 * create(name, 0, creator, base, flags)
 *     Called when opening failed or was not tried and creating is allowed.
 *     flags is 0x8000 (fail when the file exists) after a failed open, 0
 *     (replace the file) when the open was skipped.  Returns a
 *     non-negative handle or a negative code.
 *     Called once more, with flags 0, by the first write of a page on a
 *     document that opened an existing file with write access (mode bits
 *     0-1 not 0): the driver closes the open handle, then creates the file
 *     again with the name, creator and base of the open, and writes the
 *     header and data through the new handle.  A replacement table must
 *     empty the file here.  When this create fails, the write fails with
 *     its code, the document holds no handle, and the next write tries the
 *     create again.
 * remove(name, ignored)
 *     Never called by the driver.
 * open(name, 0, creator, base, mode)
 *     name is zero-terminated; base is the TagFileBase text or null; mode is
 *     TagOpenMode less QelOpenCreate and QelOpenNoOpen.  Returns a
 *     non-negative handle or a negative code.
 * close(handle)
 *     Called once for every handle.  A negative result does not fail the
 *     close but is kept for QelCalsError.
 * write(handle, data, count)
 *     Called for counts above 0 only.  Any non-negative result means all
 *     bytes were written; a short write must return a negative code.
 * read(handle, buffer, count)
 *     Returns the bytes read, fewer than count only at the end of the file,
 *     0 for a count of 0 (which the driver does pass), or a negative code.
 * seek(handle, offset, origin)
 *     origin 0 from the start, 1 from the current position, 2 from the end.
 *     Returns the new absolute position or a negative code.
 * spare
 *     Never used.
 */
typedef struct QelIOFns {
    uint16_t version; /* 2 in the default table; never read by the driver */
    uint16_t reserved;
    int32_t (*create)(const char *name, int32_t zero, int32_t creator, const char *base, int32_t flags);
    int32_t (*remove)(const char *name, int32_t ignored);
    int32_t (*open)(const char *name, int32_t zero, int32_t creator, const char *base, int32_t mode);
    int32_t (*close)(int32_t handle);
    int32_t (*write)(int32_t handle, const void *data, int32_t count);
    int32_t (*read)(int32_t handle, void *buffer, int32_t count);
    int32_t (*seek)(int32_t handle, int32_t offset, int32_t origin);
    void *spare;
} QelIOFns;

/* The table of operations that QelIFSetup fills, in slot order. */
typedef struct QelIFTable {
    int32_t (*calsNew)(QelCalsDoc **doc);                                                  /* 0 */
    int32_t (*calsNew2)(QelCalsDoc **doc, TagList docTags);                                /* 1 */
    int32_t (*calsFree)(QelCalsDoc *doc);                                                  /* 2 */
    int32_t (*calsError)(QelCalsDoc *doc);                                                 /* 3 */
    int32_t (*docOpen)(QelCalsDoc *doc);                                                   /* 4 */
    int32_t (*docClose)(QelCalsDoc *doc);                                                  /* 5 */
    TagList (*docTags)(QelCalsDoc *doc);                                                   /* 6 */
    int32_t (*docPageCount)(QelCalsDoc *doc);                                              /* 7 */
    int32_t (*docPageCheck)(QelCalsDoc *doc, int32_t ignored, int32_t *flag);              /* 8 */
    int32_t (*docPageMove)(QelCalsDoc *doc, int32_t a, int32_t b, int32_t c);              /* 9 */
    int32_t (*docPageDelete)(QelCalsDoc *doc, int32_t a, int32_t b);                       /* 10 */
    int32_t (*pageOpen)(QelCalsDoc *doc, QelCalsPage **page, int32_t index, int32_t mode); /* 11 */
    int32_t (*pageReset)(QelCalsPage *page);                                               /* 12 */
    int32_t (*pageClose)(QelCalsPage *page);                                               /* 13 */
    TagList (*pageTags)(QelCalsPage *page);                                                /* 14 */
    int32_t (*pageRead)(QelCalsPage *page, void *buffer, uint32_t count);                  /* 15 */
    int32_t (*pageWrite)(QelCalsPage *page, const void *data, int32_t count);              /* 16 */
    int32_t (*pageGetData)(QelCalsPage *page, TagEntry entry, int32_t index, int32_t type, int32_t count,
                           void *buffer);                                                                 /* 17 */
    int32_t (*getName)(char *buffer);                                                                     /* 18 */
    int32_t (*setIOFns)(QelCalsDoc *doc, const QelIOFns *fns);                                            /* 19 */
    int32_t (*getIOFns)(QelCalsDoc *doc, QelIOFns *fns);                                                  /* 20 */
    int32_t (*getFormatCount)(intptr_t host1, intptr_t host2, int16_t *count);                            /* 21 */
    int32_t (*getFormatName)(intptr_t host1, intptr_t host2, intptr_t host3, char *name, int32_t *value); /* 22 */
} QelIFTable;

/* Fills every slot of *table, stores 199 in *interfaceNumber, returns 0. */
int32_t QelIFSetup(int32_t *interfaceNumber, QelIFTable *table) QEL_NOEXCEPT;

/* Driver object.  QelCalsNew builds and owns a default document tag list;
 * QelCalsNew2 uses the host's list and never destroys it. */
int32_t QelCalsNew(QelCalsDoc **doc) QEL_NOEXCEPT;
int32_t QelCalsNew2(QelCalsDoc **doc, TagList docTags) QEL_NOEXCEPT;
int32_t QelCalsFree(QelCalsDoc *doc) QEL_NOEXCEPT;
int32_t QelCalsError(QelCalsDoc *doc) QEL_NOEXCEPT;
int32_t QelCalsSetIOFns(QelCalsDoc *doc, const QelIOFns *fns) QEL_NOEXCEPT;
int32_t QelCalsGetIOFns(QelCalsDoc *doc, QelIOFns *fns) QEL_NOEXCEPT;

/* Documents. */
int32_t QelCalsDocOpen(QelCalsDoc *doc) QEL_NOEXCEPT;
int32_t QelCalsDocClose(QelCalsDoc *doc) QEL_NOEXCEPT;
TagList QelCalsDocTags(QelCalsDoc *doc) QEL_NOEXCEPT;
int32_t QelCalsDocPageCount(QelCalsDoc *doc) QEL_NOEXCEPT;
int32_t QelCalsDocPageCheck(QelCalsDoc *doc, int32_t ignored, int32_t *flag) QEL_NOEXCEPT;
int32_t QelCalsDocPageMove(QelCalsDoc *doc, int32_t a, int32_t b, int32_t c) QEL_NOEXCEPT;
int32_t QelCalsDocPageDelete(QelCalsDoc *doc, int32_t a, int32_t b) QEL_NOEXCEPT;

/* Pages.  A mode with any of the low three bits set opens for writing.
 * Several pages may be open on one document; each page being read hands
 * out the data from its own position.  QelCalsPageRead delivers at most
 * 2^31 - 1 bytes a call, whatever the count. */
int32_t QelCalsPageOpen(QelCalsDoc *doc, QelCalsPage **page, int32_t index, int32_t mode) QEL_NOEXCEPT;
int32_t QelCalsPageReset(QelCalsPage *page) QEL_NOEXCEPT;
int32_t QelCalsPageClose(QelCalsPage *page) QEL_NOEXCEPT;
TagList QelCalsPageTags(QelCalsPage *page) QEL_NOEXCEPT;
int32_t QelCalsPageRead(QelCalsPage *page, void *buffer, uint32_t count) QEL_NOEXCEPT;
int32_t QelCalsPageWrite(QelCalsPage *page, const void *data, int32_t count) QEL_NOEXCEPT;
int32_t QelCalsPageGetData(QelCalsPage *page, TagEntry entry, int32_t index, int32_t type, int32_t count,
                           void *buffer) QEL_NOEXCEPT;

/* Copies the 26-byte format-name record ("CALS Files (*.CAL)", "*.cal"). */
int32_t QelCalsGetName(char *buffer) QEL_NOEXCEPT;

/* Format enumeration, passed on to the host's format services. */
int32_t QelCalsGetFormatCount(intptr_t host1, intptr_t host2, int16_t *count) QEL_NOEXCEPT;
int32_t QelCalsGetFormatName(intptr_t host1, intptr_t host2, intptr_t host3, char *name, int32_t *value) QEL_NOEXCEPT;

/* Layouts that hosts rely on. */
#ifdef __cplusplus
static_assert(sizeof(QelIOFns) == (sizeof(void *) == 4 ? 36 : 72), "QelIOFns layout");
static_assert(sizeof(QelIFTable) == 23 * sizeof(void *), "QelIFTable layout");
#else
_Static_assert(sizeof(QelIOFns) == (sizeof(void *) == 4 ? 36 : 72), "QelIOFns layout");
_Static_assert(sizeof(QelIFTable) == 23 * sizeof(void *), "QelIFTable layout");
#endif

#ifdef __cplusplus
}
#endif

#endif /* QEL_CALS_H */
