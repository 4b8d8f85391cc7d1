// Inputs opened without waiting; see inputfile.h.
#include "inputfile.h"
#include "readat.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {

namespace {

// The descriptor just opened (-1 when the open failed) made ready for a
// reader: a regular file, blocking again; -1 with *error otherwise.
int Checked(int fd, uint64_t *size, std::string *error)
{
    if (fd < 0) {
        *error = errno == ELOOP ? std::string("is a symbolic link, not followed")
                                : std::string("cannot open: ") + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = S_ISDIR(st.st_mode) ? "is a directory" : "is not a regular file (a device, FIFO or socket)";
        close(fd);
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (size != nullptr)
        *size = static_cast<uint64_t>(st.st_size);
    return fd;
}

} // namespace

int OpenRegularInput(const std::string &path, uint64_t *size, std::string *error)
{
    // O_NONBLOCK: opening a FIFO with no writer returns at once instead of
    // waiting for one; the type is then known from the descriptor itself.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Following links is what a named path asks for: ELOOP here is a loop.
        *error = std::string("cannot open: ") + std::strerror(errno);
        return -1;
    }
    return Checked(fd, size, error);
}

int OpenRegularInputAt(int dirFd, const std::string &name, uint64_t *size, std::string *error)
{
    return Checked(openat(dirFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC), size, error);
}

std::size_t PeekHead(int fd, void *buffer, std::size_t count)
{
    return ReadAt(fd, buffer, count, 0);
}

} // namespace files
