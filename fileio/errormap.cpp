// Operating-system errors to result codes, in two table steps.

#include "errormap.h"

#include <cerrno>

#include "filerec.h"
#include "qelerror.h"

namespace {

struct ErrnoRow {
    int error;
    uint32_t win32;
};

// What Windows reports for the failure that Linux reports as errno.
// ETXTBSY stands for a share-mode conflict (sharemodes.h), which is what
// Linux itself reports for writing a running program.
static const ErrnoRow errnoRows[] = {
    {ENOENT, 2},                                                    // ERROR_FILE_NOT_FOUND
    {ENOTDIR, 3},                                                   // ERROR_PATH_NOT_FOUND
    {EMFILE, 4},                                                    // ERROR_TOO_MANY_OPEN_FILES
    {ENFILE, 4},         {EACCES, 5},                               // ERROR_ACCESS_DENIED
    {EPERM, 5},          {EROFS, 5},       {EISDIR, 5}, {EBADF, 6}, // ERROR_INVALID_HANDLE
    {ENOMEM, 8},                                                    // ERROR_NOT_ENOUGH_MEMORY
    {EXDEV, 17},                                                    // ERROR_NOT_SAME_DEVICE
    {ETXTBSY, 32},                                                  // ERROR_SHARING_VIOLATION
    {EAGAIN, 33},                                                   // ERROR_LOCK_VIOLATION (a mandatory lock)
    {ENOLCK, 36},                                                   // ERROR_SHARING_BUFFER_EXCEEDED
    {EEXIST, 80},                                                   // ERROR_FILE_EXISTS
    {EINVAL, 87},                                                   // ERROR_INVALID_PARAMETER
    {EPIPE, 109},                                                   // ERROR_BROKEN_PIPE
    {ENOSPC, 112},                                                  // ERROR_DISK_FULL
    {EDQUOT, 112},       {ENOTEMPTY, 145},                          // ERROR_DIR_NOT_EMPTY
    {ENAMETOOLONG, 206},                                            // ERROR_FILENAME_EXCED_RANGE
};

struct Win32Row {
    uint32_t win32;
    int32_t result;
};

static const Win32Row win32Rows[] = {
    {0, QelOk},                // ERROR_SUCCESS
    {1, QelErrBadParameter},   // ERROR_INVALID_FUNCTION
    {2, QelErrNotFound},       // ERROR_FILE_NOT_FOUND
    {3, QelErrNotFound},       // ERROR_PATH_NOT_FOUND
    {4, QelErrFileSystem},     // ERROR_TOO_MANY_OPEN_FILES
    {5, QelErrAccessDenied},   // ERROR_ACCESS_DENIED
    {6, QelErrBadHandle},      // ERROR_INVALID_HANDLE
    {8, QelErrFileSystem},     // ERROR_NOT_ENOUGH_MEMORY
    {12, QelErrAccessDenied},  // ERROR_INVALID_ACCESS
    {16, QelErrFileSystem},    // ERROR_CURRENT_DIRECTORY
    {18, QelErrNotFound},      // ERROR_NO_MORE_FILES
    {26, QelErrFileSystem},    // ERROR_NOT_DOS_DISK
    {33, QelErrLockViolation}, // ERROR_LOCK_VIOLATION
    {36, QelErrSharingBuffer}, // ERROR_SHARING_BUFFER_EXCEEDED
    {87, QelErrBadParameter},  // ERROR_INVALID_PARAMETER
    {109, QelErrFileSystem},   // ERROR_BROKEN_PIPE
    {206, QelErrFileSystem},   // ERROR_FILENAME_EXCED_RANGE
    {234, QelErrFileSystem},   // ERROR_MORE_DATA
};

} // namespace

uint32_t Win32FromErrno(int error) noexcept
{
    for (const ErrnoRow &row : errnoRows)
        if (row.error == error)
            return row.win32;
    return Win32NoRow;
}

int32_t ResultFromWin32(uint32_t win32, int32_t defaultCode) noexcept
{
    for (const Win32Row &row : win32Rows)
        if (row.win32 == win32)
            return row.result;
    return defaultCode;
}

int32_t QelFileMapError(int32_t defaultCode) noexcept
{
    const int error = errno;
    // Only a failed call reaches here: no error number means no row, never
    // success, or a create could hand out 0 as if it were a handle.
    if (error == 0)
        return defaultCode;
    return ResultFromWin32(Win32FromErrno(error), defaultCode);
}
