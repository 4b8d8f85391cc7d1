/* The public headers compiled as C, with the layouts a C host sees checked
 * at compile time and reported to layout_test.cpp, which compares them with
 * C++'s. */
#include <stddef.h>

#include "qelcals.h"
#include "qelerror.h"
#include "qelhost.h"
#include "qeltags.h"

/* Offsets written as multiples of the pointer width hold on 32-bit and 64-bit builds alike, so one
   assertion covers both. */
#define P sizeof(void *)

/* Nine pointer-width cells give 9 * 4 = 36 or 9 * 8 = 72, so the two leading words must share the
   first cell. */
_Static_assert(sizeof(QelIOFns) == (P == 4 ? 36 : 72), "I/O table size");
/* The ends of the run of addresses are pinned here. A swap among the fields between them would
   pass this check and is caught by the per-field assertions in layout_test.cpp. */
_Static_assert(offsetof(QelIOFns, create) == 1 * P && offsetof(QelIOFns, seek) == 7 * P &&
                   offsetof(QelIOFns, spare) == 8 * P,
               "I/O table slots");
_Static_assert(sizeof(QelIFTable) == (P == 4 ? 92 : 184), "operation table size");
/* Slot 22 is the last of 23, so with the size above it nothing may follow this field. */
_Static_assert(offsetof(QelIFTable, getFormatName) == 22 * P, "operation table slots");
_Static_assert(sizeof(QelFormatDesc) == (P == 4 ? 48 : 96), "format descriptor size");
_Static_assert(offsetof(QelFormatDesc, compressionCode) == 11 * P, "format descriptor words");

/* Offsets of every field, in declaration order; returns how many. */
size_t CIOFnsOffsets(size_t *out)
{
    /* The total size goes in as a last entry after the ten offsets, so padding at the end would
       show as a difference too. */
    const size_t offsets[] = {
        offsetof(QelIOFns, version),
        offsetof(QelIOFns, reserved),
        offsetof(QelIOFns, create),
        offsetof(QelIOFns, remove),
        offsetof(QelIOFns, open),
        offsetof(QelIOFns, close),
        offsetof(QelIOFns, write),
        offsetof(QelIOFns, read),
        offsetof(QelIOFns, seek),
        offsetof(QelIOFns, spare),
        sizeof(QelIOFns),
    };
    for (size_t i = 0; i < sizeof offsets / sizeof offsets[0]; ++i)
        out[i] = offsets[i];
    /* The count includes the size entry, so it is 11 here, and out must have room for that many.
       The caller in layout_test.cpp passes 32 elements and shrinks to this count. */
    return sizeof offsets / sizeof offsets[0];
}

/* Writes 24 values, the 23 slot offsets and then the size. The C++ test expects them to be i * P
   for i from 0 to 23, so the list must stay in slot order. */
size_t CIFTableOffsets(size_t *out)
{
    const size_t offsets[] = {
        offsetof(QelIFTable, calsNew),        offsetof(QelIFTable, calsNew2),      offsetof(QelIFTable, calsFree),
        offsetof(QelIFTable, calsError),      offsetof(QelIFTable, docOpen),       offsetof(QelIFTable, docClose),
        offsetof(QelIFTable, docTags),        offsetof(QelIFTable, docPageCount),  offsetof(QelIFTable, docPageCheck),
        offsetof(QelIFTable, docPageMove),    offsetof(QelIFTable, docPageDelete), offsetof(QelIFTable, pageOpen),
        offsetof(QelIFTable, pageReset),      offsetof(QelIFTable, pageClose),     offsetof(QelIFTable, pageTags),
        offsetof(QelIFTable, pageRead),       offsetof(QelIFTable, pageWrite),     offsetof(QelIFTable, pageGetData),
        offsetof(QelIFTable, getName),        offsetof(QelIFTable, setIOFns),      offsetof(QelIFTable, getIOFns),
        offsetof(QelIFTable, getFormatCount), offsetof(QelIFTable, getFormatName), sizeof(QelIFTable),
    };
    for (size_t i = 0; i < sizeof offsets / sizeof offsets[0]; ++i)
        out[i] = offsets[i];
    return sizeof offsets / sizeof offsets[0];
}

/* Writes 13 values: twelve word offsets and the size, which continues the same progression as 12 *
   P. */
size_t CFormatDescOffsets(size_t *out)
{
    const size_t offsets[] = {
        offsetof(QelFormatDesc, nameSize),
        offsetof(QelFormatDesc, names),
        offsetof(QelFormatDesc, formatCode),
        offsetof(QelFormatDesc, attr1),
        offsetof(QelFormatDesc, attr2),
        offsetof(QelFormatDesc, attr3),
        offsetof(QelFormatDesc, typeCount),
        offsetof(QelFormatDesc, typeName),
        offsetof(QelFormatDesc, typeCode),
        offsetof(QelFormatDesc, compressionCount),
        offsetof(QelFormatDesc, compressionName),
        offsetof(QelFormatDesc, compressionCode),
        sizeof(QelFormatDesc),
    };
    for (size_t i = 0; i < sizeof offsets / sizeof offsets[0]; ++i)
        out[i] = offsets[i];
    return sizeof offsets / sizeof offsets[0];
}
