// An input named on the command line: a local file, a URL, or standard
// input read whole into memory, with its first bytes for telling its
// format (formats/formattable.h does that).
#ifndef QEL_TOOLS_CALSIO_INPUT_H
#define QEL_TOOLS_CALSIO_INPUT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/messages.h"

// Bytes held in memory, as fileio/memio.h's MemIoRegister takes them.
using MemBytes = std::shared_ptr<const std::vector<uint8_t>>;

namespace files {
struct FoundInput;
}

// A descriptor shared by the copies of an input, closed with the last.
class InputDescriptor {
public:
    explicit InputDescriptor(int fd) : fd_(fd) {}
    ~InputDescriptor();
    InputDescriptor(const InputDescriptor &) = delete;
    InputDescriptor &operator=(const InputDescriptor &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

struct InputFile {
    std::string label; // how messages name it: the argument, or "standard input"
    // What the readers open: the URL, or /proc/self/fd/N naming the file
    // opened here (so every reader reads that very file, whatever happens
    // to its name meanwhile), or a memory file for held bytes.
    std::string path;
    std::shared_ptr<const InputDescriptor> file; // the file opened here; null for URLs and memory
    uint64_t size = 0;                           // of a file opened here
    std::string openError;                       // why a local file could not be opened here
    MemBytes memory;                             // standard input's bytes; null for files and URLs
    std::vector<uint8_t> head;                   // the first bytes (up to 16); empty for URLs
    bool url = false;
};

// True for names the driver reads over the network ("http:", "ftp:").
bool IsUrl(const std::string &name);

// Resolves an argument ("-" is standard input).  A local file is opened
// here, without waiting: anything but a regular file (a FIFO, a device, a
// directory) fails at once.  A file that cannot be opened at all is left
// to its reader to report, in the reader's words.
bool OpenInput(const std::string &argument, InputFile *input, Failure *failure);

// An input of a list a walk made (walk.h): a file found in a tree opened
// as the walk found it, through the folders below its operand and never
// through a link; an operand or a listed name by its name (OpenInput).
bool OpenListedInput(const files::FoundInput &found, InputFile *input, Failure *failure);

// An input already open: fd (a regular file open for reading, now owned
// by *input) found by a walk, named label in messages.
void AdoptInput(const std::string &label, int fd, uint64_t size, InputFile *input);

// The descriptor readers read through: the file opened here, or standard
// input's bytes as a file in memory (path names it from then on, and
// memory is released); -1 when the input has none (a URL) or on failure.
int InputFd(InputFile *input, Failure *failure);

// Readers that open files by name get standard input's bytes as a file in
// memory: path names it from then on, and memory is released.
bool HoldAsFile(InputFile *input, Failure *failure);

#endif
