// Both steps of the error mapping, as tables of cases.

#include <cerrno>

#include <gtest/gtest.h>

#include "errormap.h"
#include "filerec.h"
#include "qelerror.h"

namespace {

// Checks the translation of a failed system call into a Qel result, which goes from errno to a
// Win32 number and from there to a result code. The first table feeds the second step alone; the
// second table checks the errno step by itself and then the whole path through the errno variable.
// A number without a row must give back the default passed in, and -4999 differs from the results
// the rows expect, so a fall-through cannot pass for a mapped row.
constexpr int32_t Default = -4999; // not a code of the table

struct Win32Case {
    uint32_t win32;
    int32_t result;
};

TEST(ErrorMap, EveryWin32RowAndTheDefaultForTheRest)
{
    static const Win32Case cases[] = {
        {0, QelOk},
        {1, QelErrBadParameter},
        {2, QelErrNotFound},
        {3, QelErrNotFound},
        {4, QelErrFileSystem},
        {5, QelErrAccessDenied},
        {6, QelErrBadHandle},
        {8, QelErrFileSystem},
        {12, QelErrAccessDenied},
        {16, QelErrFileSystem},
        {18, QelErrNotFound},
        {26, QelErrFileSystem},
        {33, QelErrLockViolation},
        {36, QelErrSharingBuffer},
        {87, QelErrBadParameter},
        {109, QelErrFileSystem},
        {206, QelErrFileSystem},
        {234, QelErrFileSystem},
        // No rows: the caller's default, exactly.
        {7, Default},
        {17, Default},
        {32, Default}, // sharing violation
        {80, Default}, // file exists
        {112, Default},
        {183, Default},
        {Win32NoRow, Default},
    };
    for (const Win32Case &c : cases)
        EXPECT_EQ(ResultFromWin32(c.win32, Default), c.result) << "Win32 error " << c.win32;
}

struct ErrnoCase {
    int error;
    uint32_t win32;
    int32_t result;
};

TEST(ErrorMap, ErrnoThroughBothSteps)
{
    static const ErrnoCase cases[] = {
        {ENOENT, 2, QelErrNotFound},
        {ENOTDIR, 3, QelErrNotFound},
        {EMFILE, 4, QelErrFileSystem},
        {ENFILE, 4, QelErrFileSystem},
        {EACCES, 5, QelErrAccessDenied},
        {EPERM, 5, QelErrAccessDenied},
        {EROFS, 5, QelErrAccessDenied},
        {EISDIR, 5, QelErrAccessDenied},
        {EBADF, 6, QelErrBadHandle},
        {ENOMEM, 8, QelErrFileSystem},
        {EXDEV, 17, Default},
        {ETXTBSY, 32, Default},
        {EAGAIN, 33, QelErrLockViolation},
        {ENOLCK, 36, QelErrSharingBuffer},
        {EEXIST, 80, Default},
        {EINVAL, 87, QelErrBadParameter},
        {EPIPE, 109, QelErrFileSystem},
        {ENAMETOOLONG, 206, QelErrFileSystem},
        {EIO, Win32NoRow, Default},
        {ELOOP, Win32NoRow, Default},
    };
    for (const ErrnoCase &c : cases) {
        EXPECT_EQ(Win32FromErrno(c.error), c.win32) << "errno " << c.error;
        // QelFileMapError gets only the default as an argument and takes the error from errno, so
        // errno is set directly before the call. ENOENT goes to 2 and on to QelErrNotFound, while
        // EEXIST goes to 80, which has no row, and Default comes back.
        errno = c.error;
        EXPECT_EQ(QelFileMapError(Default), c.result) << "errno " << c.error;
    }
}

TEST(ErrorMap, AFailureWithoutErrnoIsTheDefaultNeverSuccess)
{
    // Win32 error 0 maps to QelOk in the first table, so an errno of 0 sent through both steps
    // would report a failure as success. Two different defaults show that the caller's own value
    // is returned.
    errno = 0;
    EXPECT_EQ(QelFileMapError(QelErrCreate), QelErrCreate);
    EXPECT_EQ(QelFileMapError(Default), Default);
}

} // namespace
