// Peers' command lines for the tests.

#include "shell.h"

#include <cstdio>
#include <fstream>
#include <sstream>

// The output is gathered in binary chunks with their lengths, so NUL bytes survive in the string.
std::string Shell(const std::string &command, int *status)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) {
        // A failed popen reports -1, the value pclose gives for its own failure.
        if (status != nullptr)
            *status = -1;
        return out;
    }
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
        out.append(buffer, n);
    // The pipe is read to its end first, so the command can finish writing. The result is a wait
    // status: on Linux exit code 1 arrives as 256.
    const int rc = pclose(p);
    if (status != nullptr)
        *status = rc;
    return out;
}

int ShellStatus(const std::string &command)
{
    int status = -1;
    Shell(command + " >/dev/null 2>&1", &status);
    return status;
}

std::string Quoted(const std::string &path)
{
    return "'" + path + "'";
}

std::string FileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
