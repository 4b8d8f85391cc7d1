// Positioned reads of a descriptor the caller holds, retrying reads that a
// signal interrupted; header-only, so that the codec modules can use it
// without linking the file layer.
#ifndef QEL_TOOLS_FILES_READAT_H
#define QEL_TOOLS_FILES_READAT_H

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <sys/types.h>
#include <unistd.h>

namespace files {

// Reads up to count bytes at offset into buffer: fewer only at the end of
// the file or when a read fails, and then *failed (when given) is set,
// errno telling why.  The descriptor's own position does not move.
inline std::size_t ReadAt(int fd, void *buffer, std::size_t count, uint64_t offset, bool *failed = nullptr)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got =
            ::pread(fd, static_cast<char *>(buffer) + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && failed != nullptr)
            *failed = true;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

} // namespace files

#endif
