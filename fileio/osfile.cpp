/*
 * Wraps the POSIX open, read, write and close calls: the first three repeat while a signal
 * interrupts them, and a failed open leaves no descriptor behind.
 */
#include "osfile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

int OsOpenRegular(const char *path, int flags, mode_t perms, struct stat *status) noexcept
{
    int fd;
    do
        fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, perms);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    // Checks the descriptor, not the path, so a rename in between cannot swap the file examined.
    if (fstat(fd, status) != 0) {
        OsCloseQuietly(fd);
        return -1;
    }
    if (!S_ISREG(status->st_mode)) {
        OsCloseQuietly(fd);
        errno = EACCES;
        return -1;
    }
    // F_SETFL replaces the status flags, so the current ones are fetched first to keep others,
    // such as O_APPEND.
    const int statusFlags = fcntl(fd, F_GETFL);
    if (statusFlags < 0 || fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
        OsCloseQuietly(fd);
        return -1;
    }
    return fd;
}

ssize_t OsRead(int fd, void *buffer, std::size_t count) noexcept
{
    ssize_t done;
    do
        done = read(fd, buffer, count);
    while (done < 0 && errno == EINTR);
    return done;
}

ssize_t OsWrite(int fd, const void *data, std::size_t count) noexcept
{
    ssize_t done;
    // A short count is returned as it is; the caller must write the rest.
    do
        done = write(fd, data, count);
    while (done < 0 && errno == EINTR);
    return done;
}

void OsCloseQuietly(int fd) noexcept
{
    const int saved = errno;
    close(fd); // never retried: Linux releases the descriptor even then
    errno = saved;
}
