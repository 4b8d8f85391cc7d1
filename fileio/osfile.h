// System file calls as the default I/O functions need them: every
// descriptor close-on-exec, interrupted calls retried, and only regular
// files accepted.
#ifndef QEL_FILEIO_OSFILE_H
#define QEL_FILEIO_OSFILE_H

#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

// Opens path with flags (O_CLOEXEC added) and fills status.  The open is
// made non-blocking so that a FIFO or device cannot hang it; anything but
// a regular file is refused with EACCES, as Windows refuses a directory.
// Returns the descriptor, blocking again, or -1 with errno.
int OsOpenRegular(const char *path, int flags, mode_t perms, struct stat *status) noexcept;

ssize_t OsRead(int fd, void *buffer, std::size_t count) noexcept;
ssize_t OsWrite(int fd, const void *data, std::size_t count) noexcept;

// Closes fd keeping the caller's errno, for clean-up after a failure.
void OsCloseQuietly(int fd) noexcept;

#endif
