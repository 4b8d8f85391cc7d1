// Rename, make-directory, directory search and file times.

#include "fileops.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include "allocator.h"
#include "filerec.h"
#include "handletable.h"
#include "qelerror.h"

namespace {

// An open search: the directory and the pattern its names must match.
struct Search {
    DIR *dir;
    char pattern[NAME_MAX + 1];
};

// Read-only means that no write bit is set for owner, group or others, whatever the caller's own
// rights: a regular file of mode 0444 is read-only, one of mode 0644 is normal. QelAttrNormal is
// used only when no other attribute applies.
uint32_t AttributesOf(const struct stat &status) noexcept
{
    uint32_t attributes = 0;
    if (S_ISDIR(status.st_mode))
        attributes |= QelAttrDirectory;
    if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        attributes |= QelAttrReadOnly;
    return attributes == 0 ? QelAttrNormal : attributes;
}

// The summary fields from the current entry.
void Summarise(QelFindRec *find) noexcept
{
    const QelFindData &data = find->findData;
    find->attrib = static_cast<uint8_t>(
        data.attributes & (QelAttrReadOnly | QelAttrHidden | QelAttrSystem | QelAttrDirectory | QelAttrArchive));
    uint16_t date = 0, time = 0;
    FileTimeToDosDateTime(data.lastWriteTime, &date, &time); // outside the DOS years: 0
    find->time = time;
    find->date = date;
    // Only the low half of the size: a file of 4 GiB + 10 bytes shows 10 here, and the full size
    // needs sizeHigh from findData.
    find->size = data.sizeLow;
    // A longer name without a short one does not fit: it is left empty
    // rather than cut into some other file's name.
    const char *name = std::strlen(data.name) < sizeof find->name ? data.name : data.alternateName;
    std::memcpy(find->name, name, std::strlen(name) + 1);
}

// The next entry that matches into findData: 1, 0 at the end, -1 with errno.
int NextEntry(Search *search, QelFindData *data) noexcept
{
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared on every pass because a failed fstatat below may have left it set.
        errno = 0;
        const dirent *entry = readdir(search->dir);
        if (entry == nullptr)
            return errno == 0 ? 0 : -1;
        // Without flags the match is case-sensitive and a wildcard also matches a leading dot, so
        // "*" yields "." and ".." too.
        if (fnmatch(search->pattern, entry->d_name, 0) != 0)
            continue;
        struct stat status;
        const int at = dirfd(search->dir);
        // A symbolic link is reported with its target's attributes, size and time; if the target
        // cannot be reached, the link itself is described.
        if (fstatat(at, entry->d_name, &status, 0) != 0 &&
            fstatat(at, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone since it was listed
        *data = QelFindData{};
        data->attributes = AttributesOf(status);
        if (!FileTimeFromTimespec(status.st_mtim, &data->lastWriteTime))
            data->lastWriteTime = 0;
        const uint64_t size = static_cast<uint64_t>(status.st_size);
        data->sizeHigh = static_cast<uint32_t>(size >> 32);
        data->sizeLow = static_cast<uint32_t>(size);
        std::memcpy(data->name, entry->d_name, std::strlen(entry->d_name) + 1); // at most NAME_MAX
        return 1;
    }
}

} // namespace

extern "C" {

// Never replaces an existing newName: the kernel tests and renames in one step, so no other
// process can create the name in between. The unnamed argument has no effect.
int32_t QelFileRename(const char *oldName, const char *newName, int32_t) noexcept
{
    if (renameat2(AT_FDCWD, oldName, AT_FDCWD, newName, RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL and ENOSYS can mean that the no-replace flag or the call is unsupported; other errors
    // are final, among them EEXIST for a name already taken.
    if (errno != EINVAL && errno != ENOSYS)
        return QelFileMapError(QelErrFileSystem);
    // A file system without the no-replace rename: a link is refused just
    // as well when the new name exists.
    if (link(oldName, newName) != 0)
        return QelFileMapError(QelErrFileSystem);
    // Both names exist until this succeeds. On failure the new link is removed again, after the
    // result is taken, since that unlink can change errno.
    if (unlink(oldName) != 0) {
        const int32_t result = QelFileMapError(QelErrFileSystem);
        unlink(newName);
        return result;
    }
    return 0;
}

int32_t QelFileMakeDir(const char *path, int32_t) noexcept
{
    return mkdir(path, 0777) == 0 ? 0 : QelFileMapError(QelErrFileSystem);
}

int32_t QelFileFindFirst(const char *pattern, int32_t, QelFindRec *find) noexcept
{
    find->findHandle = nullptr;
    const char *slash = std::strrchr(pattern, '/');
    const char *component = slash != nullptr ? slash + 1 : pattern;
    char directory[PATH_MAX];
    const std::size_t directoryLength = slash == nullptr ? 0 : slash == pattern ? 1 : std::size_t(slash - pattern);
    // These limits are what keep the unbounded copies into directory and search->pattern within
    // their arrays.
    if (std::strlen(component) > NAME_MAX || directoryLength >= sizeof directory) {
        errno = ENAMETOOLONG;
        return QelFileMapError(QelErrFileSystem);
    }
    if (*component == '\0') {
        errno = ENOENT;
        return QelFileMapError(QelErrFileSystem);
    }
    if (slash == nullptr)
        std::strcpy(directory, ".");
    else {
        std::memcpy(directory, pattern, directoryLength);
        directory[directoryLength] = '\0';
    }

    auto *search = static_cast<Search *>(LocalAllocZero(sizeof(Search)));
    if (search == nullptr) {
        errno = ENOMEM;
        return QelFileMapError(QelErrFileSystem);
    }
    std::strcpy(search->pattern, component);
    search->dir = opendir(directory); // close-on-exec
    // The first match is consumed here, so QelFileFindNext continues with the second.
    int found = search->dir == nullptr ? -1 : NextEntry(search, &find->findData);
    if (found <= 0) {
        if (found == 0)
            errno = ENOENT; // nothing matches: Windows' file-not-found
        // Taken before closedir and LocalRelease, which could overwrite errno.
        const int32_t result = QelFileMapError(QelErrFileSystem);
        if (search->dir != nullptr)
            closedir(search->dir);
        LocalRelease(search);
        return result;
    }
    find->findHandle = search;
    Summarise(find);
    return 0;
}

int32_t QelFileFindNext(QelFindRec *find) noexcept
{
    auto *search = static_cast<Search *>(find->findHandle);
    if (search == nullptr) {
        errno = EBADF;
        return QelFileMapError(QelErrNotFound);
    }
    const int found = NextEntry(search, &find->findData);
    if (found < 0)
        return QelFileMapError(QelErrNotFound);
    // The end of the listing leaves errno at 0, so the code is returned directly. The search stays
    // open and still has to be closed.
    if (found == 0)
        return QelErrNotFound;
    Summarise(find);
    return 0;
}

int32_t QelFileFindClose(QelFindRec *find) noexcept
{
    auto *search = static_cast<Search *>(find->findHandle);
    if (search == nullptr) {
        errno = EBADF;
        return QelFileMapError(QelErrFileSystem);
    }
    // Cleared first, so that a second close of the same record finds null and returns
    // QelErrBadHandle, mapped from EBADF, instead of freeing the search twice. The memory is
    // released even when closedir fails.
    find->findHandle = nullptr;
    const int closed = closedir(search->dir);
    const int32_t result = closed == 0 ? 0 : QelFileMapError(QelErrFileSystem);
    LocalRelease(search);
    return result;
}

int32_t QelFileGetTime(int32_t handle, uint16_t *dosDate, uint16_t *dosTime) noexcept
{
    const QelFileRec *rec = HandleTableGet(handle);
    if (rec == nullptr)
        return QelErrBadHandle;
    struct stat status;
    if (fstat(rec->osHandle, &status) != 0)
        return QelFileMapError(QelErrFileSystem);
    QelFileTime written;
    // A time outside the DOS years is an error here, mapped from EINVAL to QelErrBadParameter,
    // whereas a search reports such a file with date and time 0.
    if (!FileTimeFromTimespec(status.st_mtim, &written) || !FileTimeToDosDateTime(written, dosDate, dosTime)) {
        errno = EINVAL;
        return QelFileMapError(QelErrFileSystem);
    }
    return 0;
}

// DOS times count in steps of two seconds, so writing back what QelFileGetTime returned moves a
// file stamped 12:00:05 to 12:00:04.
int32_t QelFileSetTime(int32_t handle, uint16_t dosDate, uint16_t dosTime) noexcept
{
    const QelFileRec *rec = HandleTableGet(handle);
    if (rec == nullptr)
        return QelErrBadHandle;
    QelFileTime written;
    if (!DosDateTimeToFileTime(dosDate, dosTime, &written)) {
        errno = EINVAL;
        return QelFileMapError(QelErrFileSystem);
    }
    // Only the last-write time changes.
    const timespec times[2] = {{0, UTIME_OMIT}, FileTimeToTimespec(written)};
    if (futimens(rec->osHandle, times) != 0)
        return QelFileMapError(QelErrFileSystem);
    return 0;
}

} // extern "C"
