// The network side of the default I/O functions.  The local functions call
// these at their seams; everything network-related lives behind them.
#ifndef QEL_FILEIO_URLACCESS_H
#define QEL_FILEIO_URLACCESS_H

#include <cstddef>
#include <cstdint>

#include "filerec.h"

// The name-resolution step of QelFileOpen.  Resolves name against base
// (null or empty for none).  Returns 1 when rec has become a URL handle,
// 0 when localName (localSize bytes) holds the local name to open, or a
// negative code when the open must fail: a name that does not fit, or a
// name that leads to a URL which could not be fetched (UrlLastFailure says
// why).  A URL is never tried as a local name.
int32_t UrlResolveOpen(QelFileRec *rec, const char *name, const char *base, char *localName,
                       std::size_t localSize) noexcept;
// Read and seek on a URL handle: as the local functions, -1 on failure.
int32_t UrlRead(QelFileRec *rec, void *buffer, int32_t count) noexcept;
// Why the last URL open on this thread failed, in words ("the server
// answered HTTP 404", "timed out ..."); empty when the last open named no
// URL or succeeded.  The open itself still fails with QelErrOpen.
const char *UrlLastFailure() noexcept;
int32_t UrlSeek(QelFileRec *rec, int32_t offset, int32_t origin) noexcept;
// Gives back every network resource of rec (called by QelFileRecFree).
void UrlRelease(QelFileRec *rec) noexcept;

// The client library that opens load, by file name; null restores the
// default.  The text must outlive every later open.  Lets tests stand in a
// missing or different library.
void UrlSetLibraryName(const char *libraryName) noexcept;

// Bounds of one URL open: seconds to connect, seconds a transfer may stall
// (below one byte a second) before it is given up, seconds the whole
// transfer may take, and the largest resource held in memory.
struct UrlLimits {
    long connectSeconds;
    long stallSeconds;
    long transferSeconds;
    int64_t maxBytes;
};
// The bounds the next open uses: those set by UrlSetLimits, else the
// defaults (30 s, 30 s, 300 s, 256 MiB) with the transfer deadline and the
// size taken from QELCALS_URL_TIMEOUT (seconds) and QELCALS_URL_MAX_BYTES
// when they hold a positive decimal number (the deadline at most 2147483 s,
// the most the client library takes; the size at most 2^31 - 1).
UrlLimits UrlCurrentLimits() noexcept;
// Test seam: fixes the bounds of later opens; null goes back to the
// defaults and the environment.  Lets tests keep their waits short.
void UrlSetLimits(const UrlLimits *limits) noexcept;

#endif
