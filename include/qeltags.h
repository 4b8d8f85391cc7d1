/*
 * qeltags.h - the host library's tag services.
 *
 * A TagList owns TagEntry records; an entry has a TIFF tag number, a TIFF
 * field type and an array of values.  The driver reaches lists and entries
 * only through the functions below.  Every function that takes an entry or a
 * list accepts null and then fails without effect, so that the result of
 * TagListFind can be passed on without a test.
 *
 * Value layout per field type (TIFF 6.0):
 *   TagAscii     bytes of text; one value is one byte
 *   TagShort     uint16_t per value
 *   TagLong      int32_t per value (TIFF LONG is unsigned; the driver's
 *                values all fit in 31 bits)
 *   TagRational  two int32_t per value, numerator then denominator
 */
#ifndef QEL_TAGS_H
#define QEL_TAGS_H

#include <stdint.h>

/* No function of these libraries throws; C++ callers see that in the type. */
#ifndef QEL_NOEXCEPT
#ifdef __cplusplus
#define QEL_NOEXCEPT noexcept
#else
#define QEL_NOEXCEPT
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QelTagList *TagList;
typedef struct QelTagEntry *TagEntry;

/* TIFF field types. */
enum QelTagType { TagAscii = 2, TagShort = 3, TagLong = 4, TagRational = 5 };

/* TIFF tag numbers used on pages. */
enum QelTiffTag {
    TagImageWidth = 256,
    TagImageLength = 257,
    TagBitsPerSample = 258,
    TagCompression = 259,
    TagPhotometricInterpretation = 262,
    TagOrientation = 274,
    TagSamplesPerPixel = 277,
    TagXResolution = 282,
    TagSoftware = 305,
    TagColorMap = 320
};

/* Page tags of a CALS header's text records, ASCII, numbered 51200 plus the
 * record's index (qelcals.h says how the driver reads and writes them). */
enum QelCalsTag {
    TagCalsSrcDocId = 51200, /* record 0, "srcdocid: " */
    TagCalsDstDocId = 51201, /* record 1, "dstdocid: " */
    TagCalsTxtFilId = 51202, /* record 2, "txtfilid: " */
    TagCalsFigId = 51203,    /* record 3, "figid: " */
    TagCalsSrcGph = 51204,   /* record 4, "srcgph: " */
    TagCalsDocCls = 51205,   /* record 5, "doccls: " */
    TagCalsNotes = 51210     /* record 10, "notes: " */
};

/* A document's tag that a failed QelCalsDocOpen of a URL sets: ASCII, why
 * the transfer failed in words ("the server answered HTTP 404", "timed out
 * (deadline 300 s, QELCALS_URL_TIMEOUT)").  The open still fails with
 * QelErrOpen; a host that does not know this tag loses nothing. */
enum QelCalsDocTag { TagOpenFailure = 51300 };

/* Private tags of a document list, and of the format enumeration. */
enum QelDocTag {
    TagPrivate1685 = 1685,
    TagPrivate1687 = 1687,
    TagPrivate1688 = 1688,
    TagByteOrder = 2308,   /* SHORT: 0x4949 "II" */
    TagFileFormat = 2311,  /* LONG: format code, QelFormatCals for CALS */
    TagOpenMode = 2314,    /* LONG: open-mode word */
    TagFileCreator = 2323, /* LONG: four-character creator code */
    TagFileBase = 2324,    /* ASCII: base location names are resolved against */
    TagDocOption = 2329,   /* LONG: a non-zero value refuses the document */
    TagFileName = 4104     /* ASCII: the file's name or URL */
};

/* Flag bits of an entry (TagGetInfo, TagSetInfo). */
enum QelTagFlag {
    TagFlagDataInFile = 8 /* the entry's LONG value is the file offset of its data */
};

/* Result codes of the tag services: negative, outside the driver's table. */
enum QelTagResult {
    TagErrNull = -4801,     /* a null list, entry or address */
    TagErrNoMemory = -4802, /* no memory for the values or the list */
    TagErrType = -4803,     /* field type unknown, or not the entry's */
    TagErrCount = -4804,    /* count or index outside the values */
    TagErrNoValue = -4805,  /* the entry holds no value yet */
    TagErrOwned = -4806,    /* the entry already belongs to a list */
    TagErrRefused = -4807   /* refused by an installed fault hook (tests) */
};

/* --- The services the driver calls ------------------------------------ */

/* Makes a new empty list in *list.  0, or a negative code (*list untouched). */
int32_t TagListCreate(TagList *list) QEL_NOEXCEPT;
/* Destroys the list and every entry added to it.  0, or TagErrNull. */
int32_t TagListDestroy(TagList list) QEL_NOEXCEPT;
/* A new entry without values, or null for an unknown type or no memory.
 * flag is the creation flag, kept for the host (TagGetCreateFlag). */
TagEntry TagCreate(int32_t tag, int32_t type, int32_t flag) QEL_NOEXCEPT;
/* Hands the entry to the list, which owns it from then on.  0, or a code.
 * The entry is consumed either way: a refused entry is destroyed (unless it
 * already belongs to another list, which keeps it), so a caller that gives
 * up after a failed add leaks nothing.  A null entry fails. */
int32_t TagListAdd(TagList list, TagEntry entry) QEL_NOEXCEPT;
/* The entry added last with that number, or null. */
TagEntry TagListFind(TagList list, int32_t tag) QEL_NOEXCEPT;
/* Sets a SHORT or LONG entry to the single value given (a SHORT keeps the
 * low 16 bits).  0, or a code. */
int32_t TagSetLong(TagEntry entry, int32_t value) QEL_NOEXCEPT;
/* Stores count values of the given type from index on, which become the
 * entry's last values; the type must be the entry's.  ASCII with count 0
 * takes a zero-terminated text, terminator included.  RATIONAL count 1
 * takes two int32_t.  Values before index must exist already.  0, or a
 * code with no change. */
int32_t TagSetValues(TagEntry entry, int32_t index, int32_t type, int32_t count, const void *values) QEL_NOEXCEPT;
/* The first value of a SHORT or LONG entry.  0, or a code (no value, other
 * type, null). */
int32_t TagGetLong(TagEntry entry, int32_t *value) QEL_NOEXCEPT;
/* Copies at most count values from index on into values.  ASCII copies at
 * most count - 1 bytes and always zero-terminates within count bytes.
 * 0, or a code with nothing written. */
int32_t TagGetValues(TagEntry entry, int32_t index, int32_t type, int32_t count, void *values) QEL_NOEXCEPT;
/* Stores the entry's flag bits (QelTagFlag).  0, or a code. */
int32_t TagGetInfo(TagEntry entry, int32_t *flags) QEL_NOEXCEPT;

/* --- What hosts need beyond the driver's twelve ------------------------- */

/* Destroys an entry that was never added to a list.  0, or a code. */
int32_t TagDestroy(TagEntry entry) QEL_NOEXCEPT;
/* Replaces the entry's flag bits.  0, or a code. */
int32_t TagSetInfo(TagEntry entry, int32_t flags) QEL_NOEXCEPT;
/* The entry's tag number, field type, number of values and creation flag;
 * each out-address may be null.  0, or a code. */
int32_t TagGetDesc(TagEntry entry, int32_t *tag, int32_t *type, int32_t *count, int32_t *createFlag) QEL_NOEXCEPT;
/* Iteration in the order of adding: TagListFirst, then TagListNext of the
 * previous entry; null after the last. */
TagEntry TagListFirst(TagList list) QEL_NOEXCEPT;
TagEntry TagListNext(TagList list, TagEntry entry) QEL_NOEXCEPT;
/* Number of entries in the list, or a negative code. */
int32_t TagListCount(TagList list) QEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QEL_TAGS_H */
