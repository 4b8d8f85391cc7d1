// An input named on the command line: a local file, a URL, or standard
// input read whole into memory, with its first bytes for telling its
// format (formats/formattable.h does that).
#ifndef QEL_TOOLS_CALSIO_INPUT_H
#define QEL_TOOLS_CALSIO_INPUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "calsio/memio.h"
#include "console/messages.h"

struct InputFile {
    std::string label;  // how messages name it: the argument, or "standard input"
    std::string path;   // what the readers open: the file, the URL, or a
                        // memory file's /proc/self/fd name for held bytes
    MemBytes memory;    // standard input's bytes; null for files and URLs
    std::vector<uint8_t> head; // the first bytes (up to 16); empty for URLs
    bool url = false;
};

// True for names the driver reads over the network ("http:", "ftp:").
bool IsUrl(const std::string &name);

// Resolves an argument ("-" is standard input).  Only standard input can
// fail here (reading it, or more than a CALS file can hold); files that
// cannot be read are reported by whoever opens them.
bool OpenInput(const std::string &argument, InputFile *input, Failure *failure);

// Readers that open files by name get standard input's bytes as a file in
// memory: path names it from then on, and memory is released.
bool HoldAsFile(InputFile *input, Failure *failure);

#endif
