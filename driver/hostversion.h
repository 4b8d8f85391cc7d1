// The host version gate: the format enumeration runs only in a host library
// of at least the required version, and warns the user otherwise.
#ifndef QEL_DRIVER_HOSTVERSION_H
#define QEL_DRIVER_HOSTVERSION_H

#include <cstdint>

// 0 when the host may be used, else QelErrHostTooOld after the warning.
int32_t HostVersionCheck(int16_t requiredMajor, int16_t requiredMinor, const char *description) noexcept;
// Reads the loaded host library's version into the process-wide cache.
void HostVersionRead() noexcept;

#endif
