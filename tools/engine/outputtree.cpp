// The folders of a batch's outputs; see outputtree.h.

#include "engine/outputtree.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens one root directory, then turns each output's relative path into an open descriptor of its
// parent folder. FolderFor closes the levels of the chain that the new path does not share, makes
// and opens the missing ones relative to the level above, and hands out a duplicate descriptor
// that outlives later changes to the chain. Open has to succeed first, because the root's
// descriptor is the parent of the first level.
std::string Errno(const std::string &what, int error)
{
    return what + ": " + std::strerror(error);
}

// Whether the folder holds names the tool gives its temporaries.
bool HoldsTemporaries(int fd)
{
    // closedir below also closes the descriptor it lists, so the listing runs on a duplicate and
    // the caller's fd stays open.
    const int listFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR *dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (dir == nullptr) {
        // fdopendir takes the descriptor over only when it succeeds; after a failure the duplicate
        // is still to be closed here.
        if (listFd >= 0)
            close(listFd);
        return true; // cannot tell: let the removal look
    }
    bool found = false;
    while (const dirent *entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, ".cals-", 6) == 0) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

std::vector<std::string> Components(const std::string &path)
{
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        std::string part = path.substr(at, slash - at);
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        // After the last part slash equals the path's size, so this moves one past it and ends the
        // loop. Empty parts and "." are dropped: "a//./b/" gives a and b.
        at = slash + 1;
    }
    return parts;
}

} // namespace

HeldFolder::~HeldFolder()
{
    if (fd_ >= 0)
        close(fd_);
}

HeldFolder &HeldFolder::operator=(HeldFolder &&other) noexcept
{
    // Without this test a self-move would close the descriptor and then lose its number.
    if (this != &other) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

std::string HeldFolder::PathOf(const std::string &name) const
{
    return "/proc/self/fd/" + std::to_string(fd_) + "/" + name;
}

OutputTree::~OutputTree()
{
    for (const Level &level : chain_)
        close(level.fd);
    if (rootFd_ >= 0)
        close(rootFd_);
}

bool OutputTree::Open(const std::string &root, std::string *error)
{
    root_ = root;
    // The directory named, and any parents it lacks, as the user named
    // them: a link there is one they chose.
    const bool absolute = !root.empty() && root[0] == '/';
    std::string made = absolute ? "/" : "";
    for (const std::string &part : Components(root)) {
        made += (made.empty() || made.back() == '/' ? "" : "/") + part;
        // EEXIST is the usual case for parents already there. A plain file in the way gives it
        // too, and then the next mkdir or the open with O_DIRECTORY fails instead.
        if (mkdir(made.c_str(), 0777) != 0 && errno != EEXIST) {
            *error = Errno("cannot make the output directory " + made, errno);
            return false;
        }
    }
    rootFd_ = open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd_ < 0) {
        *error = Errno("cannot open the output directory", errno);
        return false;
    }
    rootTemporaries_ = HoldsTemporaries(rootFd_);
    return true;
}

int OutputTree::TopFd() const
{
    return chain_.empty() ? rootFd_ : chain_.back().fd;
}
bool OutputTree::TopTemporaries() const
{
    return chain_.empty() ? rootTemporaries_ : chain_.back().temporaries;
}

std::string OutputTree::Label(const std::string &relative) const
{
    if (root_.empty() || root_.back() == '/')
        return root_ + relative;
    return root_ + "/" + relative;
}

bool OutputTree::FolderFor(const std::string &relative, HeldFolder *folder, std::string *base, bool *hasTemporaries,
                           std::string *error)
{
    std::vector<std::string> parts = Components(relative);
    if (parts.empty()) {
        *error = "has no name below the output directory";
        return false;
    }
    *base = parts.back();
    parts.pop_back();
    // Keep the levels the last output shares with this one.
    std::size_t keep = 0;
    // With a/b/c open and an output a/b/d/x.png, keep stops at 2: c is closed and only d is
    // opened. An output directly below the root keeps nothing.
    while (keep < chain_.size() && keep < parts.size() && chain_[keep].name == parts[keep])
        ++keep;
    while (chain_.size() > keep) {
        close(chain_.back().fd);
        chain_.pop_back();
    }
    for (std::size_t i = keep; i < parts.size(); ++i) {
        // Taken anew each turn, since the push at the end of the loop makes the level just opened
        // the parent of the next.
        const int parent = TopFd();
        const std::string &name = parts[i];
        std::string where;
        for (std::size_t j = 0; j <= i; ++j)
            where += (j == 0 ? "" : "/") + parts[j];
        const bool made = mkdirat(parent, name.c_str(), 0777) == 0;
        if (!made && errno != EEXIST) {
            *error = Errno("cannot make the folder " + Label(where), errno);
            return false;
        }
        const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // Saved at once, because building the message may change errno.
            const int why = errno;
            *error = why == ENOTDIR || why == ELOOP
                         ? Label(where) + " is not a folder (a file or a symbolic link, not followed)"
                         : Errno("cannot open the folder " + Label(where), why);
            return false;
        }
        // A folder made just now is empty, so only one that was there before is listed. If a later
        // level fails, those pushed so far stay open and the next call reuses or closes them.
        chain_.push_back({name, fd, !made && HoldsTemporaries(fd)});
    }
    const int held = fcntl(TopFd(), F_DUPFD_CLOEXEC, 0);
    if (held < 0) {
        *error = Errno("cannot hold the output folder open", errno);
        return false;
    }
    *folder = HeldFolder(held);
    *hasTemporaries = TopTemporaries();
    return true;
}
