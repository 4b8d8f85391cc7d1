// The seven slot functions of the default I/O table, on local files.
//
// A file opened for writing is held read-only until its first write, which
// reopens it with the wanted access at the same position; when that access
// is refused it is reopened read-only and the write fails.  Every
// descriptor is registered with the share-mode registry for as long as it
// is open, so that opens within the process exclude each other as they
// would on Windows.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "filerec.h"
#include "handletable.h"
#include "osfile.h"
#include "qelerror.h"
#include "qelfile.h"
#include "sharemodes.h"
#include "urlaccess.h"

namespace {

constexpr int NoFile = -1;

uint32_t AccessFromMode(int32_t mode) noexcept
{
    static const uint32_t accesses[4] = {AccessRead, AccessWrite, AccessRead | AccessWrite, AccessRead | AccessWrite};
    return accesses[mode & 0x3];
}

uint32_t ShareFromMode(int32_t mode) noexcept
{
    // Bits 4-7: compatibility, exclusive, deny write, deny read, deny none.
    static const uint32_t shares[16] = {
        ShareRead | ShareWrite,
        0,
        ShareRead,
        ShareWrite,
        ShareRead | ShareWrite,
        ShareRead | ShareWrite,
        ShareRead | ShareWrite,
        ShareRead | ShareWrite,
        ShareRead | ShareWrite,
        ShareRead | ShareWrite,
        ShareRead | ShareWrite,
        ShareRead | ShareWrite,
        ShareRead | ShareWrite,
        ShareRead | ShareWrite,
        ShareRead | ShareWrite,
        ShareRead | ShareWrite,
    };
    return shares[(mode >> 4) & 0xF];
}

int OpenFlags(uint32_t access) noexcept
{
    if ((access & AccessRead) && (access & AccessWrite))
        return O_RDWR;
    return (access & AccessWrite) ? O_WRONLY : O_RDONLY;
}

ShareHold HoldOf(const QelFileRec *rec) noexcept
{
    return ShareHold{rec->shareKey[0], rec->shareKey[1], rec->heldAccess, rec->heldShare};
}

// Opens path with access, granting share, and keeps the descriptor and its
// share hold in rec.  With sameFile set, a file other than the one rec held
// before (its name now leads elsewhere) counts as missing.  False with
// errno when it fails.
bool HoldFile(QelFileRec *rec, const char *path, int flags, mode_t perms, uint32_t access, uint32_t share,
              bool sameFile = false) noexcept
{
    struct stat status;
    const int fd = OsOpenRegular(path, OpenFlags(access) | flags, perms, &status);
    if (fd < 0)
        return false;
    const ShareHold hold{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino), access, share};
    if (sameFile && (hold.device != rec->shareKey[0] || hold.inode != rec->shareKey[1])) {
        OsCloseQuietly(fd);
        errno = ENOENT;
        return false;
    }
    if (!ShareAcquire(hold)) {
        OsCloseQuietly(fd);
        return false;
    }
    rec->osHandle = fd;
    rec->shareKey[0] = hold.device;
    rec->shareKey[1] = hold.inode;
    rec->heldAccess = access;
    rec->heldShare = share;
    return true;
}

// Closes the descriptor and gives back its share hold.  Linux releases the
// descriptor even when close reports an error, so afterwards rec holds no
// file either way.  Returns close's result, errno as it left it.
int DropFile(QelFileRec *rec) noexcept
{
    ShareRelease(HoldOf(rec));
    const int result = close(rec->osHandle);
    rec->osHandle = NoFile;
    return result;
}

// Fails a create or open after the record was allocated: the result is
// computed first, while errno still belongs to the failed call.
int32_t Abandon(QelFileRec *rec, int32_t result) noexcept
{
    if (rec->osHandle != NoFile)
        DropFile(rec);
    QelFileRecFree(rec);
    return result;
}

// A create that replaces an existing file empties it once the share check
// has let it in.  A read-only create reopens its own file for writing to
// do that, so it needs the write permission that Windows needs too; an
// empty file, such as the one the create has just made with mode 0444,
// needs nothing done and could not be reopened for writing.
bool Truncate(QelFileRec *rec) noexcept
{
    if (rec->heldAccess & AccessWrite) {
        while (ftruncate(rec->osHandle, 0) != 0)
            if (errno != EINTR)
                return false;
        return true;
    }
    struct stat status;
    if (fstat(rec->osHandle, &status) != 0)
        return false;
    if (status.st_size == 0)
        return true;
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", rec->osHandle);
    int fd;
    do
        fd = open(self, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    OsCloseQuietly(fd);
    return true;
}

// Takes the write access of a deferred handle: 0, QelErrWrite after
// falling back to read-only, or a mapped failure.
int32_t Reopen(QelFileRec *rec) noexcept
{
    const off_t position = lseek(rec->osHandle, 0, SEEK_CUR);
    if (position < 0)
        return QelFileMapError(QelErrSeek);
    if (DropFile(rec) != 0)
        return QelFileMapError(QelErrClose);
    bool fellBack = false;
    if (!HoldFile(rec, rec->path, 0, 0, rec->access, rec->share, true)) {
        rec->access = AccessRead;
        fellBack = true;
        if (!HoldFile(rec, rec->path, 0, 0, AccessRead, rec->share, true))
            return QelFileMapError(QelErrOpen); // the handle is lost
    }
    if (lseek(rec->osHandle, position, SEEK_SET) < 0)
        return QelFileMapError(QelErrSeek);
    return fellBack ? QelErrWrite : 0;
}

// A read or write that the descriptor's access refuses is access denied,
// as on Windows, not a bad descriptor.
void DescriptorLacksAccess(const QelFileRec *rec) noexcept
{
    if (errno == EBADF && rec->osHandle != NoFile)
        errno = EACCES;
}

} // namespace

extern "C" {

int32_t QelFileCreate(const char *name, int32_t, int32_t, const char *, int32_t flags) noexcept
{
    const bool readOnly = (flags & QelCreateReadOnly) != 0;
    const bool createNew = (flags & QelCreateNew) != 0;
    QelFileRec *rec = QelFileRecNew();
    if (rec == nullptr) {
        errno = ENOMEM;
        return QelFileMapError(QelErrNoMemory);
    }
    if (name == nullptr) {
        errno = EINVAL;
        return Abandon(rec, QelFileMapError(QelErrCreate));
    }
    // The attributes hidden and system have no meaning here.
    const uint32_t access = readOnly ? AccessRead : AccessRead | AccessWrite;
    if (!HoldFile(rec, name, O_CREAT | (createNew ? O_EXCL : 0), readOnly ? 0444 : 0666, access,
                  ShareRead | ShareWrite) ||
        (!createNew && !Truncate(rec)))
        return Abandon(rec, QelFileMapError(QelErrCreate));
    const int32_t handle = HandleTableAdd(rec);
    if (handle < 0) {
        errno = EMFILE;
        return Abandon(rec, QelFileMapError(QelErrCreate));
    }
    return handle;
}

int32_t QelFileRemove(const char *name, int32_t) noexcept
{
    if (name == nullptr) {
        errno = EINVAL;
        return QelFileMapError(QelErrDelete);
    }
    return unlink(name) == 0 ? 0 : QelFileMapError(QelErrDelete);
}

int32_t QelFileOpen(const char *name, int32_t, int32_t, const char *base, int32_t mode) noexcept
{
    const uint32_t access = AccessFromMode(mode);
    QelFileRec *rec = QelFileRecNew();
    if (rec == nullptr) {
        errno = ENOMEM;
        return QelFileMapError(QelErrNoMemory);
    }
    if (name == nullptr)
        return Abandon(rec, QelErrOpen);
    rec->access = access;
    rec->share = ShareFromMode(mode);
    // Write access is taken by the first write.
    rec->reopenPending = (access & AccessWrite) ? 1 : 0;
    const uint32_t heldAccess = (access & AccessWrite) ? AccessRead : access;

    char localName[PATH_MAX];
    const int32_t resolved = UrlResolveOpen(rec, name, base, localName, sizeof localName);
    if (resolved < 0)
        return Abandon(rec, QelErrOpen);
    if (resolved == 0) {
        const std::size_t length = strnlen(localName, sizeof localName);
        if (length == sizeof localName)
            return Abandon(rec, QelErrOpen);
        std::memcpy(rec->path, localName, length + 1);
        // Open does not consult the error table: any failure is QelErrOpen.
        if (!HoldFile(rec, rec->path, 0, 0, heldAccess, rec->share))
            return Abandon(rec, QelErrOpen);
    }
    const int32_t handle = HandleTableAdd(rec);
    return handle < 0 ? Abandon(rec, QelErrOpen) : handle;
}

int32_t QelFileClose(int32_t handle) noexcept
{
    QelFileRec *rec = HandleTableGet(handle);
    if (rec == nullptr)
        return QelErrBadHandle;
    // A failed close leaves the handle valid; its descriptor is gone all
    // the same (Linux), so the next close only releases the record.  A
    // handle lost by a failed reopen has no descriptor left either.
    if (rec->urlHandle == nullptr && rec->osHandle != NoFile && DropFile(rec) != 0)
        return QelFileMapError(QelErrClose);
    HandleTableRemove(handle);
    QelFileRecFree(rec);
    return 0;
}

int32_t QelFileWrite(int32_t handle, const void *data, int32_t count) noexcept
{
    QelFileRec *rec = HandleTableGet(handle);
    if (rec == nullptr)
        return QelErrBadHandle;
    if (rec->urlHandle != nullptr)
        return QelErrAccessDenied;
    if (count < 0) {
        errno = EINVAL;
        return QelFileMapError(QelErrWrite);
    }
    if (rec->reopenPending) {
        const int32_t reopened = Reopen(rec);
        if (reopened != 0)
            return reopened;
    }
    const ssize_t written = OsWrite(rec->osHandle, data, static_cast<std::size_t>(count));
    if (written < 0) {
        DescriptorLacksAccess(rec);
        return QelFileMapError(QelErrWrite);
    }
    if (written < count)
        return QelErrShortWrite;
    rec->reopenPending = 0;
    return 0;
}

int32_t QelFileRead(int32_t handle, void *buffer, int32_t count) noexcept
{
    QelFileRec *rec = HandleTableGet(handle);
    if (rec == nullptr)
        return QelErrBadHandle;
    if (rec->urlHandle != nullptr)
        return UrlRead(rec, buffer, count);
    if (count < 0) {
        errno = EINVAL;
        return QelFileMapError(QelErrRead);
    }
    const ssize_t done = OsRead(rec->osHandle, buffer, static_cast<std::size_t>(count));
    if (done < 0) {
        DescriptorLacksAccess(rec);
        return QelFileMapError(QelErrRead);
    }
    return static_cast<int32_t>(done);
}

int32_t QelFileSeek(int32_t handle, int32_t offset, int32_t origin) noexcept
{
    QelFileRec *rec = HandleTableGet(handle);
    if (rec == nullptr)
        return QelErrBadHandle;
    if (rec->urlHandle != nullptr)
        return UrlSeek(rec, offset, origin);
    // The new position is worked out first, so that a seek which fails
    // leaves the position where it was.
    int64_t from = 0;
    switch (origin) {
    case 0:
        break;
    case 1: {
        const off_t current = lseek(rec->osHandle, 0, SEEK_CUR);
        if (current < 0)
            return QelFileMapError(QelErrSeek);
        from = current;
        break;
    }
    case 2: {
        struct stat status;
        if (fstat(rec->osHandle, &status) != 0)
            return QelFileMapError(QelErrSeek);
        from = status.st_size;
        break;
    }
    default:
        errno = EINVAL;
        return QelFileMapError(QelErrSeek);
    }
    // Before the start (Windows' negative-seek error, which has no row) or
    // beyond what a 32-bit result can tell apart from a result code.
    const int64_t target = from + offset;
    if (target < 0 || target > INT32_MAX)
        return QelErrSeek;
    if (lseek(rec->osHandle, static_cast<off_t>(target), SEEK_SET) < 0)
        return QelFileMapError(QelErrSeek);
    return static_cast<int32_t>(target);
}

} // extern "C"

QelIOFns QelFileDefaultTable() noexcept
{
    return QelIOFns{2,           0,           QelFileCreate, QelFileRemove, QelFileOpen, QelFileClose, QelFileWrite,
                    QelFileRead, QelFileSeek, nullptr};
}
