// Result codes of the driver and the host library, in words, and the
// failures that the tool reports: what went wrong, about which file.
#ifndef QEL_TOOLS_CONSOLE_MESSAGES_H
#define QEL_TOOLS_CONSOLE_MESSAGES_H

#include <cstdint>
#include <string>

// The words for a result code: "no such file or directory".  Codes that no
// row knows get "unknown failure".
const char *DescribeCode(int32_t code);

// One failure: the file it is about, what is wrong in words, and the
// result code behind it (0 when the failure has none).
struct Failure {
    std::string file;
    std::string what;
    int32_t code = 0;
};

// A failure built from a step that failed with a result code: "cannot open:
// no such file or directory", code kept for the brackets.
Failure CodeFailure(const std::string &file, const std::string &step, int32_t code);

// "FILE: what [code]", the form every message of the tool takes, the
// file's name and the words escaped (escape.h).
std::string FormatFailure(const Failure &failure);

#endif
