// Reading a loaded library's version block, in the three steps that a
// version resource is read in: its size, a copy into the caller's block,
// and queries of values in that copy by path ("\VarFileInfo\Translation").
// The library is found among those already loaded, never loaded here.
#ifndef QEL_DRIVER_VERSIONINFO_H
#define QEL_DRIVER_VERSIONINFO_H

#include <cstdint>

// Size of the version block of the loaded library at path, 0 when the
// library is not loaded or carries no block.
uint32_t VersionInfoSize(const char *path) noexcept;
// Copies the block into block, size bytes from VersionInfoSize.  False when
// the library has no block, it does not fit, or its root is malformed.
bool VersionInfoRead(const char *path, uint32_t size, void *block) noexcept;
// Finds the value named by path in a block of size bytes: *value its
// address inside the block, *length its valueLength (bytes of a binary
// value, characters of a text).  A text's zero byte lies within the block.
// False when no node has that path or the tree is malformed.
bool VersionQueryValue(const void *block, uint32_t size, const char *path, const void **value,
                       uint32_t *length) noexcept;

#endif
