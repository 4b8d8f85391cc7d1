// The further file operations of the default I/O module: rename, make a
// directory, search a directory, and read or set a file's last-write time
// as a DOS date and time.  No slot of the I/O table holds them.  Each
// returns 0 or a result code.
#ifndef QEL_FILEIO_FILEOPS_H
#define QEL_FILEIO_FILEOPS_H

#include <climits>
#include <cstdint>

#include "dostime.h"

// Attribute bits of a found file.
inline constexpr uint32_t QelAttrReadOnly = 0x01;
inline constexpr uint32_t QelAttrHidden = 0x02;
inline constexpr uint32_t QelAttrSystem = 0x04;
inline constexpr uint32_t QelAttrDirectory = 0x10;
inline constexpr uint32_t QelAttrArchive = 0x20;
inline constexpr uint32_t QelAttrNormal = 0x80; // only when no other bit is set

// One directory entry as a search reports it.
struct QelFindData {
    uint32_t attributes;
    QelFileTime lastWriteTime;
    uint32_t sizeHigh;
    uint32_t sizeLow;
    char name[NAME_MAX + 1];
    char alternateName[14]; // a short name; always empty here
};

// The caller's record of a search.
struct QelFindRec {
    uint8_t reserved[21]; // never touched
    uint8_t attrib;       // read-only, hidden, system, directory, archive bits
    uint32_t time;        // DOS time of the last write, low 16 bits
    uint32_t date;        // DOS date of the last write, low 16 bits
    uint32_t size;        // low 32 bits of the size
    char name[13];        // the name when it has at most 12 characters, else the short name
    QelFindData findData; // the current entry
    void *findHandle;     // the open search; null when none
};

extern "C" {

// Never replaces an existing file: an existing new name fails.
int32_t QelFileRename(const char *oldName, const char *newName, int32_t ignored) noexcept;
int32_t QelFileMakeDir(const char *path, int32_t ignored) noexcept;
// The pattern's last component may hold the wildcards of fnmatch.
int32_t QelFileFindFirst(const char *pattern, int32_t ignored, QelFindRec *find) noexcept;
int32_t QelFileFindNext(QelFindRec *find) noexcept;
int32_t QelFileFindClose(QelFindRec *find) noexcept;
int32_t QelFileGetTime(int32_t handle, uint16_t *dosDate, uint16_t *dosTime) noexcept;
int32_t QelFileSetTime(int32_t handle, uint16_t dosDate, uint16_t dosTime) noexcept;

} // extern "C"

#endif
