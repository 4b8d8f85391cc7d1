// Sheet ids resolved below the root through directory descriptors.

#include "serve/sheetpath.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace serve {

// Turns a sheet id into an open descriptor plus the device, inode, size and modification time that
// mark the file's version. Open must succeed first, as it stores the root descriptor from which
// each OpenSheet walk starts and which the destructor closes. OpenSheet checks the id's form
// before it touches the file system, so the walk splits at slashes without testing parts again.
std::string FileIdentity::Text() const
{
    // Four values of at most 16 hex digits, three dashes and the NUL need 68 bytes.
    char text[96];
    std::snprintf(text, sizeof text, "%llx-%llx-%llx-%llx", static_cast<unsigned long long>(device),
                  static_cast<unsigned long long>(inode), static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(mtimeNs));
    return text;
}

bool SheetRoot::Open(const std::string &path, std::string *error)
{
    fd_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        *error = "cannot open the directory: " + std::string(strerror(errno));
        return false;
    }
    return true;
}

SheetRoot::~SheetRoot()
{
    if (fd_ >= 0)
        close(fd_);
}

bool IsSheetIdForm(std::string_view id)
{
    if (id.empty() || id.size() > 4096)
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = id.find('/', start);
        const std::string_view part = id.substr(start, slash == std::string_view::npos ? id.npos : slash - start);
        // A leading, doubled or trailing slash gives an empty part, as "a/" does at start = 2. A
        // NUL would cut short the C string given to openat.
        if (part.empty() || part.front() == '.' || part.find('\0') != std::string_view::npos)
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

int SheetRoot::OpenSheet(std::string_view id, FileIdentity *identity) const
{
    if (fd_ < 0 || !IsSheetIdForm(id))
        return -1;
    int dir = fd_;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = id.find('/', start);
        const std::string part(id.substr(start, slash == std::string_view::npos ? id.npos : slash - start));
        const bool last = slash == std::string_view::npos;
        // O_NOFOLLOW guards only a path's final component, hence one openat per part. O_NONBLOCK
        // keeps a FIFO from stalling the open before fstat can reject it.
        const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK | O_NOCTTY : O_DIRECTORY);
        const int next = openat(dir, part.c_str(), flags);
        // Closed before next is checked, so failure leaks no parent; fd_ stays open for later
        // calls.
        if (dir != fd_)
            close(dir);
        if (next < 0)
            return -1;
        if (last) {
            struct stat st;
            if (fstat(next, &st) != 0 || !S_ISREG(st.st_mode)) {
                close(next);
                return -1;
            }
            // Reads block from here on; the file is regular.
            fcntl(next, F_SETFL, fcntl(next, F_GETFL) & ~O_NONBLOCK);
            *identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                         static_cast<uint64_t>(st.st_size),
                         static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
            return next;
        }
        dir = next;
        start = slash + 1;
    }
}

} // namespace serve
