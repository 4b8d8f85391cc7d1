// The running program's directory; see selfpath.h.
#include "selfpath.h"

#include <climits>
#include <unistd.h>

namespace files {

// Resolves the /proc/self/exe link and cuts the last component: /opt/q/bin/tool gives /opt/q/bin.
std::string ExecutableDir()
{
    char path[PATH_MAX];
    // readlink writes no terminating NUL, so the length it returns bounds the string.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return ".";
    std::string text(path, static_cast<std::size_t>(length));
    const std::size_t slash = text.find_last_of('/');
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

} // namespace files
