// Rewriting the start of a file in place; see inplacefile.h.
#include "inplacefile.h"
#include "readat.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {

namespace {

std::string Errno(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Reads count bytes at offset 0; false when fewer are there.
bool ReadStart(int fd, std::string *bytes, std::size_t count)
{
    bytes->assign(count, '\0');
    return ReadAt(fd, bytes->data(), count, 0) == count;
}

// Releases both locks when the rewrite ends, however it ends.
struct HeldLocks {
    int fd;
    bool flocked = false;
    bool ofd = false;
    ~HeldLocks()
    {
        if (ofd) {
            struct flock unlock {};
            unlock.l_type = F_UNLCK;
            unlock.l_whence = SEEK_SET;
            fcntl(fd, F_OFD_SETLK, &unlock);
        }
        if (flocked)
            flock(fd, LOCK_UN);
    }
};

} // namespace

InPlaceFile::~InPlaceFile()
{
    if (fd_ >= 0)
        close(fd_);
}

bool InPlaceFile::Open(const std::string &name, bool force, std::string *error)
{
    const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        name_ = name;
        *error = errno == ELOOP ? "is a symbolic link: not rewritten" : Errno("cannot open");
        return false;
    }
    return Adopt(fd, name, force, error);
}

bool InPlaceFile::Adopt(int fd, const std::string &name, bool force, std::string *error)
{
    if (fd_ >= 0)
        close(fd_);
    name_ = name;
    fd_ = fd;
    struct stat st {};
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = S_ISDIR(st.st_mode) ? "is a directory" : "is not a regular file (a device, FIFO or socket)";
        return false;
    }
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    if (force)
        return true;
    // Through the descriptor: the very file opened, whatever its name
    // leads to meanwhile.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (faccessat(AT_FDCWD, self.c_str(), W_OK, AT_EACCESS) != 0) {
        *error = "may not be written by you (" + std::string(std::strerror(errno)) + "): not rewritten; --force tries";
        return false;
    }
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        *error = "is read-only (no write permission for anyone): not rewritten; --force writes it";
        return false;
    }
    return true;
}

bool InPlaceFile::Rewrite(const std::string &before, const std::string &after, std::string *error)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    const int out = open(self.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (out < 0) {
        *error = Errno("cannot open for writing");
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{out};

    HeldLocks locks{out};
    if (flock(out, LOCK_EX | LOCK_NB) != 0) {
        *error = errno == EWOULDBLOCK ? "is locked by another process: not rewritten" : Errno("cannot lock");
        return false;
    }
    locks.flocked = true;
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0; // the whole file
    if (fcntl(out, F_OFD_SETLK, &range) != 0) {
        if (errno == EAGAIN || errno == EACCES) {
            *error = "is locked by another process: not rewritten";
            return false;
        }
        // A file system without record locks: the flock alone.
    } else {
        locks.ofd = true;
    }

    // A newer save renames a new file over the name: this one is then no
    // longer what the name leads to, and writing it would change nothing
    // anyone reads (or bring the old data back).
    struct stat now {};
    if (fstatat(AT_FDCWD, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != dev_ || now.st_ino != ino_) {
        *error = "was replaced since it was read: not rewritten";
        return false;
    }
    std::string current;
    if (!ReadStart(fd_, &current, before.size()) || current != before) {
        *error = "changed since it was read: not rewritten";
        return false;
    }
    std::size_t done = 0;
    while (done < after.size()) {
        const ssize_t put = pwrite(out, after.data() + done, after.size() - done, static_cast<off_t>(done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            *error = Errno("cannot write the header");
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    if (fsync(out) != 0) {
        *error = Errno("cannot write the header to the disk");
        return false;
    }
    return true;
}

} // namespace files
