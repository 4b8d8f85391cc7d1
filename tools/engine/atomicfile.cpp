// Temporary files, renamed into place when complete; removed by the signal
// handler when the tool is interrupted.

#include "engine/atomicfile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The temporaries the signal handler removes.  Fixed slots of fixed size,
// so that the handler reads them without locks or allocation: a slot's
// path is complete whenever its state says Active.
constexpr int SlotCount = 512;
constexpr std::size_t SlotPathBytes = 4096;
enum SlotState : int { Free = 0, Busy = 1, Active = 2 };

std::atomic<int> slotStates[SlotCount];
char slotPaths[SlotCount][SlotPathBytes];
mode_t outputMode = 0644;

// The signals that interrupt the tool; their handler removes the temporaries.
constexpr int InterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

int ClaimSlot(const std::string &path)
{
    if (path.size() >= SlotPathBytes)
        return -1;
    for (int i = 0; i < SlotCount; ++i) {
        int expected = Free;
        if (slotStates[i].compare_exchange_strong(expected, Busy)) {
            std::memcpy(slotPaths[i], path.c_str(), path.size() + 1);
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
    for (int i = 0; i < SlotCount; ++i) {
        if (slotStates[i].load() == Active)
            unlink(slotPaths[i]);
    }
    std::signal(signal, SIG_DFL);
    raise(signal);
}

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

bool CopyToStdout(const std::string &path, Failure *failure)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *failure = {"standard output", std::string("cannot read the temporary file: ") + std::strerror(errno), 0};
        return false;
    }
    static thread_local char buffer[1 << 16];
    bool ok = true;
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        for (ssize_t done = 0; done < got && ok;) {
            const ssize_t put = write(STDOUT_FILENO, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            ok = put > 0;
            done += put > 0 ? put : 0;
        }
        if (!ok)
            break;
    }
    if (!ok)
        *failure = {"standard output", std::string("cannot write: ") + std::strerror(errno), 0};
    close(fd);
    return ok;
}

bool SyncFile(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0;
    const int error = errno;
    close(fd);
    errno = error;
    return synced;
}

} // namespace

AtomicFile::~AtomicFile()
{
    Discard();
}

void AtomicFile::InstallSignalHandlers()
{
    const mode_t mask = umask(0);
    umask(mask);
    outputMode = 0666 & ~mask;
    struct sigaction action{};
    action.sa_handler = RemoveTemporaries;
    sigemptyset(&action.sa_mask);
    for (int signal : InterruptSignals)
        sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // a closed pipe is a write failure, reported as such
}

bool AtomicFile::Begin(const std::string &target, bool replace, Failure *failure)
{
    target_ = target;
    replace_ = replace;
    toStdout_ = target == "-";
    std::string pattern;
    if (toStdout_) {
        const char *tmp = std::getenv("TMPDIR");
        pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/cals-stdout-XXXXXX";
    } else {
        struct stat about{};
        if (stat(target.c_str(), &about) == 0) {
            if (S_ISDIR(about.st_mode)) {
                *failure = {target, "is a directory", 0};
                return false;
            }
            if (!replace) {
                *failure = {target, "exists already; use --force to replace it", 0};
                return false;
            }
        }
        pattern = DirOf(target) + "/." + BaseOf(target) + ".cals-XXXXXX";
    }
    // A signal between making the temporary and listing it would leave it
    // behind: the interrupting signals wait until it is listed.
    sigset_t interrupts, previous;
    sigemptyset(&interrupts);
    for (int signal : InterruptSignals)
        sigaddset(&interrupts, signal);
    pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
    const int fd = mkstemp(pattern.data());
    const int error = errno;
    if (fd >= 0) {
        temp_ = pattern;
        slot_ = ClaimSlot(temp_);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) {
        *failure = {toStdout_ ? "standard output" : target,
                    std::string("cannot make a temporary file in ") + DirOf(pattern) + ": " + std::strerror(error), 0};
        return false;
    }
    fchmod(fd, outputMode);
    close(fd);
    return true;
}

bool AtomicFile::Commit(Failure *failure)
{
    if (toStdout_) {
        const bool copied = CopyToStdout(temp_, failure);
        Discard();
        return copied;
    }
    // A file being replaced: the new data reach the disk before the name
    // does, so that a crash leaves the old file or the whole new one, and
    // late write errors show here.  A new file puts no data at risk, and a
    // batch of thousands of them would wait on the disk once each.
    struct stat existing;
    if (replace_ && lstat(target_.c_str(), &existing) == 0 && !SyncFile(temp_)) {
        *failure = {target_, std::string("cannot write: ") + std::strerror(errno), 0};
        Discard();
        return false;
    }
    int result;
    if (replace_) {
        result = rename(temp_.c_str(), target_.c_str());
    } else {
        // Never replace a file that appeared while converting.
        result = renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            result = link(temp_.c_str(), target_.c_str());
            if (result == 0)
                unlink(temp_.c_str());
        }
    }
    if (result != 0) {
        const bool exists = errno == EEXIST;
        *failure = {target_, exists ? "exists already; use --force to replace it"
                                    : std::string("cannot put the output in place: ") + std::strerror(errno), 0};
        Discard();
        return false;
    }
    ReleaseSlot(slot_);
    slot_ = -1;
    temp_.clear();
    return true;
}

void AtomicFile::Discard()
{
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        ReleaseSlot(slot_);
    }
    slot_ = -1;
    temp_.clear();
}
