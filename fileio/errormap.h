// The two steps behind QelFileMapError: a Linux errno to the Win32 error
// number that Windows reports for the same failure, and that number to a
// result code.  Exposed so that both tables can be checked case by case.
#ifndef QEL_FILEIO_ERRORMAP_H
#define QEL_FILEIO_ERRORMAP_H

#include <cstdint>

// What Win32FromErrno gives for an errno without a Win32 counterpart.
inline constexpr uint32_t Win32NoRow = 0xFFFFFFFFu;

// errno to Win32 error number, or Win32NoRow.
uint32_t Win32FromErrno(int error) noexcept;

// Win32 error number to result code; a number without a row yields
// defaultCode.
int32_t ResultFromWin32(uint32_t win32, int32_t defaultCode) noexcept;

#endif
