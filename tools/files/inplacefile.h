// A file rewritten in place, a few bytes at its start: the header of a
// sheet whose data do not change.  Nothing is made beside it and nothing
// replaces it, so its inode, hard links, owner, extended attributes and
// ACLs stay as they were, and a run killed at any point leaves no
// temporary behind.
//
//     InPlaceFile file;
//     file.Open(name, force, &error);        // read-only, checked
//     ... read file.fd(), decide the new bytes from `before` ...
//     file.Rewrite(before, after, &error);   // locked, compared, written, synced
//
// Rewrite takes an exclusive lock (flock and an open-file-description
// lock, without waiting), reads the bytes again and writes only when they
// are still those the edit was made from and the name still leads to the
// same file: a file saved anew since it was read is refused, not put back.
#ifndef QEL_TOOLS_FILES_INPLACEFILE_H
#define QEL_TOOLS_FILES_INPLACEFILE_H

#include <string>
#include <sys/types.h>

namespace files {

class InPlaceFile {
public:
    InPlaceFile() = default;
    ~InPlaceFile();
    InPlaceFile(const InPlaceFile &) = delete;
    InPlaceFile &operator=(const InPlaceFile &) = delete;

    // Opens name for reading without following a link or waiting: only a
    // regular file.  Unless force, a file the caller may not write
    // (faccessat W_OK), or one with no write bit at all (which root could
    // write), is refused.
    bool Open(const std::string &name, bool force, std::string *error);
    // The same checks on a file already open for reading (one a walk
    // opened relative to its folder), which is taken over and closed here.
    bool Adopt(int fd, const std::string &name, bool force, std::string *error);
    int fd() const { return fd_; }

    // Writes after over the file's first after.size() bytes, with one
    // pwrite and an fsync, when those bytes are still before.
    bool Rewrite(const std::string &before, const std::string &after, std::string *error);

private:
    std::string name_;
    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

} // namespace files

#endif
