// Running a peer's command line in a test (pdftoppm, qpdf, xmllint, ...):
// its standard output, and its exit status; and what such lines need.
#ifndef QEL_TESTS_COMMON_SHELL_H
#define QEL_TESTS_COMMON_SHELL_H

#include <string>

// Runs command through /bin/sh; its standard output, its status (as
// pclose gives it) in *status when given.
std::string Shell(const std::string &command, int *status = nullptr);

// Runs command through /bin/sh with its standard output and error
// discarded; its status (as pclose gives it).
int ShellStatus(const std::string &command);

// A path quoted for the shell (the tests' paths hold no quote).
std::string Quoted(const std::string &path);

// A file's bytes as text; empty when it cannot be read.
std::string FileText(const std::string &path);

#endif
