// Naming documents for the driver.

#include "calsio/docname.h"

#include <fcntl.h>
#include <unistd.h>

#include "qeltags.h"

namespace {

// Document names longer than this do not fit the driver's name field.
constexpr std::size_t MaxDriverName = 260;

} // namespace

std::string NameForDriver(const std::string &path, int *heldFd, int flags)
{
    if (path.size() <= MaxDriverName)
        return path;
    *heldFd = open(path.c_str(), flags | O_CLOEXEC, 0666);
    return *heldFd >= 0 ? "/proc/self/fd/" + std::to_string(*heldFd) : path;
}

void CloseHeld(int *fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

int32_t SetDocTags(const QelIFTable &ops, QelCalsDoc *doc, const std::string &name, int32_t mode)
{
    TagList tags = ops.docTags(doc);
    int32_t result = TagSetValues(TagListFind(tags, TagFileName), 0, TagAscii, 0, name.c_str());
    if (result == 0)
        result = TagSetLong(TagListFind(tags, TagOpenMode), mode);
    return result;
}
