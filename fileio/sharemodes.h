// Windows share modes, emulated within the process.  Each open file
// descriptor of the default I/O functions holds an entry for its file
// (device and inode) with the access it was opened with and the share mode
// it grants.  A new open is refused when its access is not shared by every
// holder, or when its share mode does not grant an access some holder has.
// Other processes are not seen.
#ifndef QEL_FILEIO_SHAREMODES_H
#define QEL_FILEIO_SHAREMODES_H

#include <cstdint>

struct ShareHold {
    uint64_t device;
    uint64_t inode;
    uint32_t access; // AccessRead, AccessWrite (filerec.h)
    uint32_t share;  // ShareRead, ShareWrite
};

// Registers hold when it is compatible with the holds of its file: true on
// success; false with errno ETXTBSY on a conflict (the sharing violation)
// or ENOMEM.
bool ShareAcquire(const ShareHold &hold) noexcept;
// Gives back a hold that ShareAcquire registered.
void ShareRelease(const ShareHold &hold) noexcept;

#endif
