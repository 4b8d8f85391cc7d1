/*
 * qelhost.h - the host library's format services and version block.
 *
 * A driver describes its formats with a table of QelFormatDesc records and
 * hands it to HostFormatCount and HostFormatName, which keep the registry of
 * formats that the host offers.  The host library also carries a version
 * block, the counterpart of a version resource, that drivers read to learn
 * which host they run in.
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
    intptr_t    nameSize;         /* bytes of the record at names */
    const char *names;            /* (description, pattern) pairs, "" ends */
    intptr_t    formatCode;       /* value of TagFileFormat */
    intptr_t    attr1;
    intptr_t    attr2;
    intptr_t    attr3;
    intptr_t    typeCount;        /* image types that follow (1) */
    const char *typeName;
    intptr_t    typeCode;
    intptr_t    compressionCount; /* compressions of that type (1) */
    const char *compressionName;
    intptr_t    compressionCode;  /* TIFF Compression value */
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

int32_t HostFormatCount(intptr_t host1, intptr_t host2, int16_t *count,
                        int32_t descCount, const QelFormatDesc *descs) QEL_NOEXCEPT;
int32_t HostFormatName(intptr_t host1, intptr_t host2, intptr_t host3,
                       char *name, int32_t *value, int32_t descCount,
                       const QelFormatDesc *descs, QelFormatTagsFn tags) QEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QEL_HOST_H */
