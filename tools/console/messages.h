// Result codes of the driver and the host library, in words, and the
// failures that the tool reports: what went wrong, about which file.
#ifndef QEL_TOOLS_CONSOLE_MESSAGES_H
#define QEL_TOOLS_CONSOLE_MESSAGES_H

#include <cstdint>
#include <string>

// The words for a result code: "no such file or directory".  Codes that no
// row knows get "unknown failure".
const char *DescribeCode(int32_t code);

// One failure: the file it is about, what is wrong in words, the result
// code behind it (0 when the failure has none), and its string code
// ("undecodable"; empty: the result code's, CodeName), the one vocabulary
// of messages, check's findings and batch reports.
struct Failure {
    std::string file;
    std::string what;
    int32_t code = 0;
    std::string name = {};
};

// The string code of a result code ("open" for QelErrOpen), "failed" for
// one no row knows.
const char *CodeName(int32_t code);
// A failure's string code: its name, else its result code's, else "failed".
std::string FailureName(const Failure &failure);
// The string code of image data that do not decode, from the decoder's
// words: "data-short" when they end early, else "undecodable".
const char *DecodeFailureName(const std::string &error);

// A failure built from a step that failed with a result code: "cannot open:
// no such file or directory", code kept for the brackets.
Failure CodeFailure(const std::string &file, const std::string &step, int32_t code);

// "FILE: what [name code]" ("[open -4515]", "[undecodable]"), the form
// every message of the tool takes, the file's name and the words escaped
// (escape.h); no brackets for a failure with neither.
std::string FormatFailure(const Failure &failure);

#endif
