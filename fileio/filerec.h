// The record behind each handle of the default I/O functions.
#ifndef QEL_FILEIO_FILEREC_H
#define QEL_FILEIO_FILEREC_H

#include <climits>
#include <cstdint>

// Wanted access (the values of the Windows access masks).
inline constexpr uint32_t AccessRead = 0x80000000u;
inline constexpr uint32_t AccessWrite = 0x40000000u;

// Share modes.
inline constexpr uint32_t ShareRead = 1;
inline constexpr uint32_t ShareWrite = 2;

struct QelFileRec {
    int osHandle;          // the open local file's descriptor; -1 when none
    void *inetRoot;        // the network session; null when none
    void *urlHandle;       // the opened resource; non-null marks a URL handle
    void *inetLib;         // the network library, loaded by this open; null when not
    void *readFn;          // entry point cached by the first URL read
    void *seekFn;          // entry point cached by the first URL seek
    int32_t reopenPending; // held read-only until the first full write
    char path[PATH_MAX];   // the local name opened; empty for a created file
    uint32_t access;       // access asked for; lowered to read by a failed reopen
    uint32_t share;        // share mode asked for
    uint64_t shareKey[2];  // (device, inode) registered for share checks; 0 when none
    uint32_t heldAccess;   // access osHandle was opened with, as registered
    uint32_t heldShare;    // share mode osHandle grants, as registered
};

// A zero-filled record with no descriptor (osHandle -1), or null when no
// memory can be had.
QelFileRec *QelFileRecNew() noexcept;

// Releases a record and the network resources it holds; never closes
// osHandle (the local close does that first).
void QelFileRecFree(QelFileRec *rec) noexcept;

// Maps the calling thread's last operating-system error (errno) to a
// result code, or to defaultCode when it has no row or is 0 after a failed
// call.
int32_t QelFileMapError(int32_t defaultCode) noexcept;

#endif
