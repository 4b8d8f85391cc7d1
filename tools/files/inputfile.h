// Opening an input named on the command line without ever waiting on it:
// a FIFO, a device or a socket would block a reader forever, so the open
// does not wait and anything but a regular file is refused.
#ifndef QEL_TOOLS_FILES_INPUTFILE_H
#define QEL_TOOLS_FILES_INPUTFILE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace files {

// A regular file open for reading; -1 with *error in words otherwise
// ("is a directory", "is not a regular file (a device, FIFO or socket)").
// *size, when given, receives the file's size.
int OpenRegularInput(const std::string &path, uint64_t *size, std::string *error);

// The same for name in the directory dirFd, never through a symbolic
// link ("is a symbolic link"): a file found by a walk, opened where it was
// found.
int OpenRegularInputAt(int dirFd, const std::string &name, uint64_t *size, std::string *error);

// The first bytes of an open file, read where they stand without moving
// the descriptor's position; how many were read.
std::size_t PeekHead(int fd, void *buffer, std::size_t count);

} // namespace files

#endif
