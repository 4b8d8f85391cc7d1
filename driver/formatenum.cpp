// Format enumeration.  (Placeholder until the enumeration lands.)

#include "qelcals.h"

extern "C" {
int32_t QelCalsGetFormatCount(intptr_t, intptr_t, int16_t *count) noexcept
{
    if (count != nullptr)
        *count = 0;
    return 0;
}
int32_t QelCalsGetFormatName(intptr_t, intptr_t, intptr_t, char *name, int32_t *value) noexcept
{
    if (value != nullptr)
        *value = 0;
    if (name != nullptr)
        name[0] = '\0';
    return QelErrHostTooOld;
}
}
