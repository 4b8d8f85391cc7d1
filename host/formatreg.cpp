// The host's format registry.  (Placeholder until the registry lands.)

#include "qelhost.h"

extern "C" {
int32_t HostFormatCount(intptr_t, intptr_t, int16_t *count, int32_t descCount, const QelFormatDesc *) noexcept
{
    if (count != nullptr)
        *count = static_cast<int16_t>(descCount);
    return 0;
}
int32_t HostFormatName(intptr_t, intptr_t, intptr_t, char *, int32_t *, int32_t, const QelFormatDesc *, QelFormatTagsFn) noexcept
{
    return 0;
}
}
