// Outputs made whole or not at all; see outputfile.h.
#include "outputfile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {
namespace {

// The named temporaries the interrupt handler removes.  Fixed slots, so
// that the handler reads them without locks or allocation: a slot's
// directory and name are complete whenever its state says Active.
constexpr int SlotCount = 512;
constexpr std::size_t SlotNameBytes = 64;
enum SlotState : int { Free = 0, Busy = 1, Active = 2 };

std::atomic<int> slotStates[SlotCount];
int slotDirs[SlotCount];
char slotNames[SlotCount][SlotNameBytes];
std::atomic<unsigned> newFileMode{0644};

// The signals that end the process by default and so must not leave
// temporaries behind.
constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};

int ClaimSlot(int dirFd, const std::string &name)
{
    if (name.size() >= SlotNameBytes)
        return -1;
    for (int i = 0; i < SlotCount; ++i) {
        int expected = Free;
        if (slotStates[i].compare_exchange_strong(expected, Busy)) {
            slotDirs[i] = dirFd;
            std::memcpy(slotNames[i], name.c_str(), name.size() + 1);
            slotStates[i].store(Active);
            return i;
        }
    }
    return -1; // more temporaries than slots: that one is not removed on a signal
}

void ReleaseSlot(int slot)
{
    if (slot >= 0) {
        slotStates[slot].store(Busy);
        slotStates[slot].store(Free);
    }
}

extern "C" void RemoveTemporaries(int signal)
{
    for (int i = 0; i < SlotCount; ++i)
        if (slotStates[i].load() == Active)
            unlinkat(slotDirs[i], slotNames[i], 0);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

// The interrupting signals wait while a temporary is being named, so that
// none is left between its making and its listing.
class BlockEnding {
public:
    BlockEnding()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int s : EndingSignals)
            sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~BlockEnding() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_;
};

std::string DirOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// FNV-1a: fixed, so that every run names one output's temporaries alike.
uint32_t NameHash(const std::string &name)
{
    uint32_t h = 2166136261u;
    for (const unsigned char c : name)
        h = (h ^ c) * 16777619u;
    return h;
}

std::string Hex8(uint32_t v)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

std::string Errno(const char *what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

bool WriteAll(int fd, const char *data, std::size_t count)
{
    while (count > 0) {
        const ssize_t put = write(fd, data, count);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

bool CopyOut(int from, int to, std::string *error)
{
    static thread_local char buffer[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t got = pread(from, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = Errno("cannot read the temporary file", errno);
            return false;
        }
        if (got == 0)
            return true;
        if (!WriteAll(to, buffer, static_cast<std::size_t>(got))) {
            *error = Errno("cannot write", errno);
            return false;
        }
        at += got;
    }
}

bool IsStdout(const std::string &target)
{
    return target == "-" || target == "/dev/stdout";
}

} // namespace

std::string OutputFile::TempPrefix(const std::string &target)
{
    return ".cals-" + Hex8(NameHash(BaseOf(target))) + "-";
}

OutputFile::~OutputFile()
{
    Discard();
}

std::string OutputFile::fdPath() const
{
    return "/proc/self/fd/" + std::to_string(fd_);
}

bool OutputFile::Exists(const std::string &target)
{
    struct stat st {};
    return !IsStdout(target) && fstatat(AT_FDCWD, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool OutputFile::BeginStdout(std::string *error)
{
    toStdout_ = true;
    if (!policy_.seekable) {
        fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd_ < 0) {
            *error = Errno("cannot write", errno);
            return false;
        }
        return true;
    }
    const char *tmp = std::getenv("TMPDIR");
    const std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    fd_ = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        *error = Errno(("cannot make a temporary file in " + dir).c_str(), errno);
        return false;
    }
    return true;
}

bool OutputFile::Begin(const std::string &target, const OutputPolicy &policy, std::string *error)
{
    Discard();
    target_ = target;
    policy_ = policy;
    if (IsStdout(target))
        return BeginStdout(error);

    base_ = BaseOf(target);
    if (base_.empty() || base_ == "." || base_ == "..") {
        *error = "is a directory";
        return false;
    }
    const std::string dir = DirOf(target);
    dirFd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ < 0) {
        *error = Errno(("cannot open the directory " + dir).c_str(), errno);
        return false;
    }
    struct stat st {};
    if (fstatat(dirFd_, base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) {
            *error = "is a directory";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            *error = S_ISLNK(st.st_mode) ? "is a symbolic link; not replaced"
                                         : "is not a regular file (a device, FIFO or socket); not replaced";
            return false;
        }
        if (!policy.replace) {
            *error = "exists already; use --force to replace it";
            return false;
        }
        replacing_ = true;
        mode_ = st.st_mode & 07777;
        if (geteuid() == 0)
            uid_ = st.st_uid, gid_ = st.st_gid;
    } else {
        mode_ = newFileMode.load();
    }

    // Unnamed where the file system allows: nothing to leave behind.
    fd_ = policy.unnamed ? openat(dirFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : -1;
    if (fd_ >= 0)
        return true;
    if (policy.unnamed && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
        *error = Errno(("cannot make a temporary file in " + dir).c_str(), errno);
        return false;
    }
    // Else a new name, made exclusively (never through a link), locked so
    // that a later run can tell it from one whose maker is gone.
    std::random_device seed;
    std::mt19937 random(seed());
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = TempPrefix(target);
        for (int i = 0; i < 6; ++i)
            name.push_back(letters[random() % 36]);
        BlockEnding block;
        fd_ = openat(dirFd_, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            flock(fd_, LOCK_EX | LOCK_NB);
            tempName_ = name;
            slot_ = ClaimSlot(dirFd_, name);
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    *error = Errno(("cannot make a temporary file in " + dir).c_str(), errno);
    return false;
}

bool OutputFile::Place(std::string *error)
{
    // A file being replaced: the new data reach the disk before the name
    // does, so that a crash leaves the old file or the whole new one, and
    // late write errors show here.  A new file puts no data at risk, and a
    // batch of thousands of them would wait on the disk once each.
    if (replacing_ && fsync(fd_) != 0) {
        *error = Errno("cannot write", errno);
        return false;
    }
    if (fchmod(fd_, mode_) != 0 || (uid_ != ~0u && fchown(fd_, uid_, gid_) != 0)) {
        *error = Errno("cannot set the output's mode", errno);
        return false;
    }
    if (tempName_.empty() && !policy_.replace) {
        // The unnamed file takes the name directly; never over a file that
        // appeared while converting.
        if (linkat(AT_FDCWD, fdPath().c_str(), dirFd_, base_.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        *error = errno == EEXIST ? "exists already; use --force to replace it"
                                 : Errno("cannot put the output in place", errno);
        return false;
    }
    if (tempName_.empty()) {
        // A name first, then the rename that replaces the old file at once.
        std::random_device seed;
        std::mt19937 random(seed());
        for (int attempt = 0; attempt < 100 && tempName_.empty(); ++attempt) {
            const std::string name = TempPrefix(target_) + Hex8(static_cast<uint32_t>(random())).substr(0, 6);
            BlockEnding block;
            if (linkat(AT_FDCWD, fdPath().c_str(), dirFd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                tempName_ = name;
                slot_ = ClaimSlot(dirFd_, name);
            } else if (errno != EEXIST) {
                *error = Errno("cannot put the output in place", errno);
                return false;
            }
        }
    }
    // What stands at the name now must still be a regular file (or nothing)
    // for it to be replaced.
    struct stat st {};
    if (fstatat(dirFd_, base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        *error = "is no longer a regular file; not replaced";
        return false;
    }
    const int result = policy_.replace ? renameat(dirFd_, tempName_.c_str(), dirFd_, base_.c_str())
                                       : renameat2(dirFd_, tempName_.c_str(), dirFd_, base_.c_str(), RENAME_NOREPLACE);
    if (result != 0) {
        *error = errno == EEXIST ? "exists already; use --force to replace it"
                                 : Errno("cannot put the output in place", errno);
        return false;
    }
    ReleaseSlot(slot_);
    slot_ = -1;
    tempName_.clear();
    return true;
}

bool OutputFile::Commit(std::string *error)
{
    if (fd_ < 0) {
        *error = "nothing was written";
        return false;
    }
    bool ok;
    if (toStdout_)
        ok = !policy_.seekable || CopyOut(fd_, STDOUT_FILENO, error);
    else
        ok = Place(error);
    Discard();
    return ok;
}

void OutputFile::Discard()
{
    if (!tempName_.empty() && dirFd_ >= 0)
        unlinkat(dirFd_, tempName_.c_str(), 0);
    ReleaseSlot(slot_);
    slot_ = -1;
    tempName_.clear();
    if (fd_ >= 0)
        close(fd_);
    if (dirFd_ >= 0)
        close(dirFd_);
    fd_ = dirFd_ = -1;
    toStdout_ = replacing_ = false;
    uid_ = gid_ = ~0u;
}

int OutputFile::RemoveStale(const std::string &target)
{
    if (IsStdout(target))
        return 0;
    const int dirFd = open(DirOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return 0;
    DIR *dir = fdopendir(dirFd);
    if (dir == nullptr) {
        close(dirFd);
        return 0;
    }
    const std::string prefix = TempPrefix(target);
    int removed = 0;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        // A live run holds the lock on its temporary; only a free one is stale.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            unlinkat(dirFd, name.c_str(), 0) == 0)
            ++removed;
        close(fd);
    }
    closedir(dir);
    return removed;
}

void InstallSignalHandlers()
{
    const mode_t mask = umask(0);
    umask(mask);
    newFileMode.store(0666 & ~mask);
    struct sigaction action {};
    action.sa_handler = RemoveTemporaries;
    sigemptyset(&action.sa_mask);
    for (int s : EndingSignals) {
        struct sigaction current {};
        if (sigaction(s, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaction(s, &action, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN); // an over-large output fails with EFBIG instead
    std::signal(SIGPIPE, SIG_IGN); // a closed pipe is a write failure, reported as such
}

} // namespace files
