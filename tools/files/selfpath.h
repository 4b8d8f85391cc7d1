// Where the running program lies, for finding the modules installed
// beside it (bin/../lib/...), so that an installed tree can be moved.
#ifndef QEL_TOOLS_FILES_SELFPATH_H
#define QEL_TOOLS_FILES_SELFPATH_H

#include <string>

namespace files {

// The directory of the running executable (from /proc/self/exe); "." when
// it cannot be told.
std::string ExecutableDir();

} // namespace files

#endif
