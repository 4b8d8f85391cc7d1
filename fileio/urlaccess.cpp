// The network side of the default I/O functions.  (Placeholder until URL
// access lands: every name is local.)

#include "urlaccess.h"

#include <cstring>

#include "qelerror.h"

int32_t UrlResolveOpen(QelFileRec *, const char *name, const char *, char *localName, std::size_t localSize) noexcept
{
    const std::size_t length = std::strlen(name);
    if (length >= localSize)
        return QelErrOpen;
    std::memcpy(localName, name, length + 1);
    return 0;
}
int32_t UrlRead(QelFileRec *, void *, int32_t) noexcept { return -1; }
int32_t UrlSeek(QelFileRec *, int32_t, int32_t) noexcept { return -1; }
void UrlRelease(QelFileRec *) noexcept {}
