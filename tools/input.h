// An input named on the command line: a local file, a URL, or standard
// input read whole into memory, with the format its first bytes show.
#ifndef QEL_TOOLS_INPUT_H
#define QEL_TOOLS_INPUT_H

#include <string>

#include "formats.h"
#include "memio.h"
#include "messages.h"

struct InputFile {
    std::string label;  // how messages name it: the argument, or "standard input"
    std::string path;   // what the readers open: the file, the URL, or a
                        // memory file's /proc/self/fd name for held bytes
    MemBytes memory;    // standard input's bytes; null for files and URLs
    Format format = Format::Unknown; // TIFF, PNG, PBM by magic; else left to the driver
    bool url = false;
};

// True for names the driver reads over the network ("http:", "ftp:").
bool IsUrl(const std::string &name);

// Resolves an argument ("-" is standard input).  Only standard input can
// fail here (reading it, or more than a CALS file can hold); files that
// cannot be read are reported by whoever opens them.
bool OpenInput(const std::string &argument, InputFile *input, Failure *failure);

#endif
