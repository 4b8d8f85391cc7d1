// The host version gate: the format enumeration runs only in a host library
// of at least the required version, and warns the user otherwise.
#ifndef QEL_DRIVER_HOSTVERSION_H
#define QEL_DRIVER_HOSTVERSION_H

#include <cstdint>

// 0 when the host may be used, else QelErrHostTooOld after the warning.
// The first call reads the host's version; later calls only read the cache
// and may come from any number of threads.
int32_t HostVersionCheck(int16_t requiredMajor, int16_t requiredMinor, const char *description) noexcept;
// Reads the loaded host library's version into the process-wide cache.
void HostVersionRead() noexcept;

// Test seam: the module name that HostVersionRead looks for among the
// loaded libraries (null restores "libqeltiffn.so.1").  Call it before the
// first check.
void HostVersionSetModuleName(const char *name) noexcept;

// Parses a file-version text of digits, '.', digits, reading at most length
// characters and never past a zero byte.  Each number is its run of
// decimal digits (saturating at INT32_MAX); anything else ends the scan, so
// "1.110.0.0" reads as 1.110 and a text without '.' has the minor 0.
void HostVersionParse(const char *text, uint32_t length, int32_t *major, int32_t *minor) noexcept;

#endif
