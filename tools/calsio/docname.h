// What opening a document through the driver takes on the tool's side:
// the name the driver gets for a path, and the document list's name and
// open-mode entries.
#ifndef QEL_TOOLS_CALSIO_DOCNAME_H
#define QEL_TOOLS_CALSIO_DOCNAME_H

#include <cstdint>
#include <string>

#include "qelcals.h"

// The name the driver gets for a local path: the path itself when it fits
// the driver's name field, else the /proc name of a descriptor held open
// on it (in *heldFd, opened with flags).
std::string NameForDriver(const std::string &path, int *heldFd, int flags);
void CloseHeld(int *fd);

// Sets the document's name and open mode: 0, or a result code.
int32_t SetDocTags(const QelIFTable &ops, QelCalsDoc *doc, const std::string &name, int32_t mode);

#endif
