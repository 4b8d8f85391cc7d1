// The default I/O functions: local files through the operating system, and
// "http:" and "ftp:" names read over the network.  A new driver object's
// I/O table holds the seven slot functions; the further operations serve
// hosts and tools and no slot holds them.
#ifndef QEL_FILEIO_QELFILE_H
#define QEL_FILEIO_QELFILE_H

#include <cstdint>

#include "qelcals.h"

extern "C" {

int32_t QelFileCreate(const char *name, int32_t zero, int32_t creator, const char *base, int32_t flags) noexcept;
int32_t QelFileRemove(const char *name, int32_t ignored) noexcept;
int32_t QelFileOpen(const char *name, int32_t zero, int32_t creator, const char *base, int32_t mode) noexcept;
int32_t QelFileClose(int32_t handle) noexcept;
int32_t QelFileWrite(int32_t handle, const void *data, int32_t count) noexcept;
int32_t QelFileRead(int32_t handle, void *buffer, int32_t count) noexcept;
int32_t QelFileSeek(int32_t handle, int32_t offset, int32_t origin) noexcept;

} // extern "C"

// The table a new driver object starts with.
QelIOFns QelFileDefaultTable() noexcept;

// Create flags of QelFileCreate.
inline constexpr int32_t QelCreateReadOnly = 0x0001;
inline constexpr int32_t QelCreateHidden = 0x0002;
inline constexpr int32_t QelCreateSystem = 0x0004;
inline constexpr int32_t QelCreateNew = 0x8000; // fail when the file exists

#endif
