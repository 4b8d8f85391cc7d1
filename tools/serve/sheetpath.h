// Opening a served sheet by its id, the file's path below the served root,
// without ever leaving the root: each component is opened below the one
// before it through its directory descriptor, no link is followed, "."
// and ".." and hidden names are refused, and only a regular file is
// opened, without waiting.
#ifndef QEL_TOOLS_SERVE_SHEETPATH_H
#define QEL_TOOLS_SERVE_SHEETPATH_H

#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue/catalogue.h"

namespace serve {

// What tells one version of a file from another: a changed file is a
// different sheet to the caches and to ETags.
struct FileIdentity {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const FileIdentity &) const = default;
    std::string Text() const; // hex, for ETags
};

// The root's directory, opened once.
class SheetRoot {
public:
    // -1 with *error when the root cannot be opened as a directory.
    bool Open(const std::string &path, std::string *error);
    ~SheetRoot();
    // The file of an id, open for reading (close it), or -1 when the id
    // names nothing served: not below the root, a link, not a regular file.
    int OpenSheet(std::string_view id, FileIdentity *identity) const;

private:
    int fd_ = -1;
};

// Whether an id has the form of a path below the root: components of
// at least one byte, none ".", "..", or starting with a dot, no NUL.
bool IsSheetIdForm(std::string_view id);

// Ids are encoded and decoded as the catalogue names sheets.
using catalogue::DecodeId;
using catalogue::IiifId;

} // namespace serve

#endif
