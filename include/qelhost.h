/*
 * qelhost.h - the host library's format services and version block.
 *
 * A driver describes its formats with a table of QelFormatDesc records and
 * hands it to HostFormatCount and HostFormatName, which keep the registry of
 * formats that the host offers.  The host library also carries a version
 * block, the counterpart of a version resource, that drivers read to learn
 * which host they run in, and the warning service through which a driver
 * speaks to the user.
 */
#ifndef QEL_HOST_H
#define QEL_HOST_H

#include <stdint.h>

#include "qeltags.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One format of a driver: twelve pointer-width words, in this order. */
typedef struct QelFormatDesc {
    intptr_t nameSize;   /* bytes of the record at names */
    const char *names;   /* (description, pattern) pairs, "" ends */
    intptr_t formatCode; /* value of TagFileFormat */
    intptr_t attr1;
    intptr_t attr2;
    intptr_t attr3;
    intptr_t typeCount; /* image types that follow (1) */
    const char *typeName;
    intptr_t typeCode;
    intptr_t compressionCount; /* compressions of that type (1) */
    const char *compressionName;
    intptr_t compressionCode; /* TIFF Compression value */
} QelFormatDesc;

#ifdef __cplusplus
static_assert(sizeof(QelFormatDesc) == 12 * sizeof(void *), "QelFormatDesc layout");
#else
_Static_assert(sizeof(QelFormatDesc) == 12 * sizeof(void *), "QelFormatDesc layout");
#endif

/* The driver's callback that fills a format's image tags: hostRecord is the
 * address of the host's record of int32_t words, tagArray the address of
 * 15 int32_t words (a count, then tag and value pairs).  Returns 0. */
typedef int32_t (*QelFormatTagsFn)(intptr_t hostRecord, intptr_t unused, intptr_t tagArray);

/* --- Format registry ----------------------------------------------------
 *
 * A host lists the formats of its drivers by calling each driver's format
 * operations (QelCalsGetFormatCount, QelCalsGetFormatName), which pass the
 * host values through to the two services below together with the driver's
 * descriptor table.  The host values mean:
 *
 *   host1  the address of a QelFormatRegistry made by HostRegistryCreate,
 *          into which the formats are entered; 0 asks without entering.
 *   host2  the host's own number for the driver (any value), kept with each
 *          format the driver enters, so the host knows whom to load.
 *   host3  (names only) the index of the format in the driver's table,
 *          from 0 to the count less 1.
 *
 * HostFormatCount stores the number of the driver's formats in *count (when
 * count is not null) and enters each of them into the registry.
 *
 * HostFormatName selects format host3: it copies its description (the
 * first text of its names record) into name, a buffer of at least
 * HostFormatNameMax bytes, always zero-terminated; stores its formatCode in
 * *value; and calls the driver's callback to learn its image tags, which the
 * registry keeps with the format.  name and value may be null.
 *
 * The callback receives the address of the host record, HostRecordWords
 * int32_t words describing the selected format's first image type and
 * compression (word indices below), 0 as its second argument, and the
 * address of a zero-filled tag array of HostFormatTagWords int32_t words:
 * the driver writes the number of pairs into word 0 and the (tag, value)
 * pairs after it.  A count outside 0..HostFormatTagsMax is refused.
 *
 * A registry is used by one thread at a time.  It keeps the address of each
 * descriptor, which stays valid while the driver that owns it is loaded.
 */

/* Room the host gives for a format's description and image tags. */
#define HostFormatNameMax 64
#define HostFormatTagsMax 16
#define HostFormatTagWords (1 + 2 * HostFormatTagsMax)

/* Words of the host record handed to a driver's tag callback. */
enum QelHostRecordWord {
    HostRecordIndex = 0, /* index of the format in its driver's table */
    HostRecordFormatCode = 1,
    HostRecordAttr1 = 2,
    HostRecordAttr2 = 3,
    HostRecordAttr3 = 4,
    HostRecordTypeCode = 5,
    HostRecordCompression = 6, /* compressionCode: the seventh word */
    HostRecordWords = 8
};

/* Result codes of the format services: negative, beside the tag services'. */
enum QelHostResult {
    HostErrNull = -4821,     /* a null table, registry or callback */
    HostErrCount = -4822,    /* a descriptor count below 0 or above 32767 */
    HostErrIndex = -4823,    /* a format index outside the driver's table */
    HostErrNoMemory = -4824, /* no memory to enter a format */
    HostErrTags = -4825      /* the callback's pair count is out of range */
};

int32_t HostFormatCount(intptr_t host1, intptr_t host2, int16_t *count, int32_t descCount,
                        const QelFormatDesc *descs) QEL_NOEXCEPT;
int32_t HostFormatName(intptr_t host1, intptr_t host2, intptr_t host3, char *name, int32_t *value, int32_t descCount,
                       const QelFormatDesc *descs, QelFormatTagsFn tags) QEL_NOEXCEPT;

typedef struct QelFormatRegistry QelFormatRegistry;

/* One entered format, as HostRegistryFormat reports it. */
typedef struct QelFormatEntry {
    intptr_t driver;           /* host2 of the call that entered it */
    const QelFormatDesc *desc; /* the driver's descriptor */
    int32_t tagCount;          /* pairs in tags; 0 until HostFormatName */
    int32_t tags[2 * HostFormatTagsMax];
} QelFormatEntry;

/* Makes an empty registry in *registry.  0, or a code. */
int32_t HostRegistryCreate(QelFormatRegistry **registry) QEL_NOEXCEPT;
/* Destroys a registry.  0, or HostErrNull. */
int32_t HostRegistryDestroy(QelFormatRegistry *registry) QEL_NOEXCEPT;
/* Number of formats entered (each driver and descriptor once), or a code. */
int32_t HostRegistryCount(const QelFormatRegistry *registry) QEL_NOEXCEPT;
/* Copies the format at index (in the order of entering) into *entry.
 * 0, or a code with nothing written. */
int32_t HostRegistryFormat(const QelFormatRegistry *registry, int32_t index, QelFormatEntry *entry) QEL_NOEXCEPT;

/* --- Version block ------------------------------------------------------
 *
 * The host library's counterpart of a version resource, read by drivers to
 * learn which host they run in.  HostVersionInfo returns the block's address
 * and stores its size in *size (size may be null); the block is constant.
 * It is a tree of nodes, each laid out as
 *
 *   uint16_t length       bytes of the node: these words, key, value, children
 *   uint16_t valueLength  bytes of a binary value; characters of a text value
 *                         without its terminating zero
 *   uint16_t type         HostVersionBinary or HostVersionText
 *   char     key[]        zero-terminated, then zero bytes to a multiple of 4
 *   value                 (a text keeps its zero byte, also when empty),
 *                         then zero bytes to a multiple of 4
 *   children              nodes, up to the end of the node
 *
 * with offsets counted from the start of the block.  Nodes that only hold
 * children are binary with no value.  The tree holds:
 *
 *   "VS_VERSION_INFO"
 *     "StringFileInfo"
 *       "llllcccc"        one string table per translation: language and
 *                         code page as four lower-case hex digits each
 *         "FileVersion"   text: the library's file version, "1.110"
 *     "VarFileInfo"
 *       "Translation"     binary: (language, code page) pairs of uint16_t
 *
 * A path such as "\VarFileInfo\Translation" names a node by the keys from
 * the root down.
 */
enum QelVersionNodeType { HostVersionBinary = 0, HostVersionText = 1 };

/* The name under which drivers look the block up in the loaded library. */
#define HostVersionInfoSymbol "HostVersionInfo"

typedef const void *(*QelVersionInfoFn)(uint32_t *size);
const void *HostVersionInfo(uint32_t *size) QEL_NOEXCEPT;

/* --- Warnings -----------------------------------------------------------
 *
 * The one message that drivers show the user goes through HostWarning.  By
 * default it is written to standard error as one block: the caption on its
 * own line, then the text and a line break.  A host with a user interface of
 * its own replaces the function with HostSetWarningFn (null restores the
 * default), which returns the function it replaces.  Either may be called
 * from any thread.
 */
typedef void (*QelWarningFn)(const char *caption, const char *text);
void HostWarning(const char *caption, const char *text) QEL_NOEXCEPT;
QelWarningFn HostSetWarningFn(QelWarningFn fn) QEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QEL_HOST_H */
