// The driver's side of the format enumeration: the callback that the host's
// format services call to learn the image tags of the CALS format.
#ifndef QEL_DRIVER_FORMATENUM_H
#define QEL_DRIVER_FORMATENUM_H

#include <cstdint>

// Writes 7 and the seven (tag, value) pairs of the CALS image into the 15
// int32_t words at tagArray; Compression's value is the seventh int32_t
// word of the host record.  The second argument is ignored.  Returns 0.
int32_t FormatTagsCallback(intptr_t hostRecord, intptr_t unused, intptr_t tagArray) noexcept;

#endif
