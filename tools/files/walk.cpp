// Streaming the inputs of a batch; see walk.h.
#include "walk.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "inputfile.h"

namespace files {

// Yields the inputs of a batch one at a time, from operands or from a list read as the walk goes.
// Next drains a stack of open directories, depth first, and takes another operand only once the
// stack is empty; Descend pushes a directory with its names sorted. For a file found below a
// directory, Next keeps the folder's descriptor and the name, so OpenFound has to be called before
// the following Next. OpenFoundInput needs no such state: it reaches the file again from its
// operand. The naming helpers work out where each input belongs below an output directory.
Descriptor::~Descriptor()
{
    if (fd_ >= 0)
        close(fd_);
}

Descriptor &Descriptor::operator=(Descriptor &&other) noexcept
{
    // Without this test a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = other.Release();
    }
    return *this;
}

// Compares numbers inside names by value, so page2 sorts before page10: after the equal "page", a
// run of one digit meets a run of two.
bool NaturalLess(const std::string &a, const std::string &b)
{
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            // Two runs of digits: by value, that is by length once the
            // leading zeros are gone, then digit by digit.
            std::size_t ei = i, ej = j;
            while (ei < a.size() && digit(a[ei]))
                ++ei;
            while (ej < b.size() && digit(b[ej]))
                ++ej;
            std::size_t si = i, sj = j;
            // Stops at the last digit, so "007" becomes "7" while "000" still keeps one "0" to
            // compare.
            while (si + 1 < ei && a[si] == '0')
                ++si;
            while (sj + 1 < ej && b[sj] == '0')
                ++sj;
            // Comparing lengths and then digits converts nothing to an integer, so a run of any
            // length cannot overflow.
            if (ei - si != ej - sj)
                return ei - si < ej - sj;
            const int order = a.compare(si, ei - si, b, sj, ej - sj);
            if (order != 0)
                return order < 0;
            i = ei;
            j = ej;
            continue;
        }
        // Unsigned, so that bytes above 127, as in UTF-8 names, sort after ASCII whether or not
        // char is signed.
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // One name is used up: the shorter goes first, and b having more left means a is less.
    if (i < a.size() || j < b.size())
        return j < b.size();
    // Puts "a01" before "a1". Were they called equal, std::sort could leave them in either order.
    return a < b; // equal but for leading zeros
}

// One directory being walked: its remaining entries, sorted.
struct InputWalk::Level {
    // Owned by the level and closed when it is popped; foundDirFd_ only borrows it.
    int fd = -1;
    std::string path;     // as it is opened from outside: operand/relative
    std::string relative; // below the operand; empty at its root
    std::string operand;  // the directory operand as named
    std::string below;    // below the operand, without the name a run of several operands puts first
    std::vector<std::string> names;
    std::size_t next = 0;
    ~Level()
    {
        if (fd >= 0)
            close(fd);
    }
};

namespace {

std::string Join(const std::string &dir, const std::string &name)
{
    // Keeps a path relative to the root of an operand free of a leading slash.
    if (dir.empty())
        return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string BaseName(std::string path)
{
    // "scans/" gives "scans". A lone "/" is not shortened here and comes out as an empty name,
    // which callers have to expect.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsUrlName(const std::string &name)
{
    auto starts = [&](const char *prefix) {
        const std::size_t n = std::strlen(prefix);
        return name.size() >= n && strncasecmp(name.c_str(), prefix, n) == 0;
    };
    return starts("http:") || starts("ftp:");
}

// A URL's place below an output directory: the last part of its path,
// without query or fragment, else its host; never what precedes the host
// ("user:password@").
std::string UrlBaseName(const std::string &url)
{
    // If "//u@host/a/b.tif?x=1" follows the scheme, the query goes first, then the leading
    // slashes; "u@host" is cut to "host", and the path gives "b.tif".
    std::string rest = url.substr(url.find(':') + 1);
    rest = rest.substr(0, rest.find_first_of("?#"));
    const std::size_t start = rest.find_first_not_of('/');
    if (start == std::string::npos)
        return "url";
    rest.erase(0, start);
    const std::size_t slash = rest.find('/');
    std::string host = rest.substr(0, slash);
    // The last "@" counts, since what precedes the host may hold one itself.
    host = host.substr(host.rfind('@') == std::string::npos ? 0 : host.rfind('@') + 1);
    const std::string path = slash == std::string::npos ? "" : BaseName(rest.substr(slash));
    if (!path.empty() && path != "/" && path != "." && path != "..")
        return path;
    return host.empty() ? "url" : host;
}

// The name a directory operand keeps among several: its base name, or
// for ".", ".." and the like the base name of what they stand for.
std::string OperandName(const std::string &operand)
{
    std::string name = BaseName(operand);
    if (name == "." || name == ".." || name == "/" || name.empty()) {
        // realpath allocates the result, which is why it is freed below; on failure it is null,
        // which free accepts.
        char *real = realpath(operand.c_str(), nullptr);
        name = real != nullptr ? BaseName(real) : std::string();
        std::free(real);
    }
    return name.empty() || name == "/" ? std::string("root") : name;
}

// A listed name's place below an output directory: the name itself, less
// leading "/" and "./"; one that climbs out ("..") keeps only its base name.
std::string ListedRelative(const std::string &name)
{
    if (IsUrlName(name))
        return UrlBaseName(name);
    std::string rel = name;
    for (;;) {
        // Repeated because removing one prefix can bare the other: ".//a" becomes "/a", then "a".
        if (!rel.empty() && rel[0] == '/')
            rel.erase(0, 1);
        else if (rel.rfind("./", 0) == 0)
            rel.erase(0, 2);
        else
            break;
    }
    // The added slashes let one search find ".." as a whole component at the start, middle or end,
    // without matching a name such as "a..b". "../x/b.tif" is thus cut to "b.tif".
    const std::string wrapped = "/" + rel + "/";
    if (rel.empty() || wrapped.find("/../") != std::string::npos)
        return BaseName(name);
    return rel;
}

} // namespace

InputWalk::InputWalk(std::vector<std::string> operands, bool recursive, std::function<bool(const std::string &)> wanted)
    : operands_(std::move(operands)), recursive_(recursive), wanted_(std::move(wanted))
{
}

std::unique_ptr<InputWalk> InputWalk::FromList(const std::string &list, bool nulSeparated, bool recursive,
                                               std::function<bool(const std::string &)> wanted, std::string *error)
{
    std::FILE *file = list == "-" ? stdin : std::fopen(list.c_str(), "re");
    if (file == nullptr) {
        *error = std::string("cannot open the list: ") + std::strerror(errno);
        return nullptr;
    }
    // The operands stay empty: a non-null list_ is what makes NextOperand read the list.
    auto walk = std::make_unique<InputWalk>(std::vector<std::string>{}, recursive, std::move(wanted));
    walk->list_ = file;
    // Standard input is not the walk's to close, so the destructor leaves it open.
    walk->ownList_ = file != stdin;
    walk->nul_ = nulSeparated;
    walk->listLabel_ = list == "-" ? "standard input" : list;
    return walk;
}

InputWalk::~InputWalk()
{
    if (list_ != nullptr && ownList_)
        std::fclose(list_);
}

// False means the operands are at an end; true means either an operand or, with *isProblem set, a
// problem. *isProblem is not cleared here: Next does that before calling.
bool InputWalk::NextOperand(std::string *operand, WalkProblem *problem, bool *isProblem)
{
    if (list_ == nullptr) {
        if (nextOperand_ >= operands_.size())
            return false;
        operandIndex_ = nextOperand_;
        *operand = operands_[nextOperand_++];
        return true;
    }
    if (listEnded_)
        return false;
    const int separator = nul_ ? '\0' : '\n';
    // Bytes read since the last name taken: a list of nothing but
    // separators, or one endless name (/dev/zero), ends here instead of
    // spinning or growing for ever.
    std::size_t gap = 0;
    for (;;) {
        std::string name;
        bool tooLong = false;
        int c;
        while ((c = std::fgetc(list_)) != EOF && c != separator) {
            if (++gap > ListGapMax)
                break;
            // Past the limit bytes are still consumed but not stored, so memory stays bounded and
            // the next call starts at the following name.
            if (name.size() < PATH_MAX - 1)
                name.push_back(static_cast<char>(c));
            else
                tooLong = true;
        }
        if (gap > ListGapMax) {
            // The problem is reported once; the next call then finds the list ended.
            listEnded_ = true;
            *problem = {listLabel_,
                        "the list yields no name in " + std::to_string(ListGapMax) + " bytes; read no further"};
            *isProblem = true;
            return true;
        }
        // A last name without a separator after it is still taken; only an empty remainder ends
        // the list.
        if (c == EOF && name.empty())
            return false;
        if (tooLong) {
            *problem = {listLabel_,
                        "a listed name is longer than " + std::to_string(PATH_MAX - 1) + " bytes (PATH_MAX): left out"};
            *isProblem = true;
            return true;
        }
        ++gap; // the separator
        // Accepts lists with CRLF line ends. In a NUL-separated list a trailing "\r" belongs to
        // the name and stays.
        if (!nul_ && !name.empty() && name.back() == '\r')
            name.pop_back();
        if (name.empty())
            continue; // blank lines separate nothing
        // With a list nextOperand_ is a plain counter, so blank lines and names left out use up no
        // index.
        operandIndex_ = nextOperand_++;
        *operand = std::move(name);
        return true;
    }
}

// Reads the whole directory, sorts it and pushes it as the new top of the stack. On failure
// nothing is pushed and both descriptors are closed, so the walk can go on with what remains.
bool InputWalk::Descend(const std::string &path, const std::string &relative, int parentFd, const std::string &name,
                        WalkProblem *problem)
{
    // An operand may itself be a link to a directory. Anything deeper is opened relative to its
    // parent with O_NOFOLLOW, so a folder exchanged for a link after Next examined it is refused.
    const int fd = parentFd < 0 ? open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                : openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *problem = {path, std::string("cannot read the directory: ") + std::strerror(errno)};
        return false;
    }
    // closedir closes the descriptor given to fdopendir; the duplicate is spent on that, and the
    // original stays open for the level's fstatat and openat calls.
    const int listFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR *dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (dir == nullptr) {
        if (listFd >= 0)
            close(listFd);
        close(fd);
        *problem = {path, std::string("cannot read the directory: ") + std::strerror(errno)};
        return false;
    }
    auto level = std::make_unique<Level>();
    level->fd = fd;
    level->path = path;
    level->relative = relative;
    if (parentFd < 0) {
        level->operand = path;
    } else {
        // The top of the stack is still the parent here, since the new level is pushed only at the
        // end.
        level->operand = stack_.back()->operand;
        level->below = Join(stack_.back()->below, name);
    }
    // Passes over "." and "..", without which the walk would not end, and hidden names too, among
    // them the ".cals-" temporaries of OutputFile.
    while (const dirent *e = readdir(dir))
        if (e->d_name[0] != '.')
            level->names.emplace_back(e->d_name);
    closedir(dir);
    std::sort(level->names.begin(), level->names.end(), NaturalLess);
    stack_.push_back(std::move(level));
    return true;
}

bool OpenFoundInput(const FoundInput &input, Descriptor *fd, uint64_t *size, std::string *error)
{
    *fd = Descriptor();
    // An input named directly has no place below an operand: success with no descriptor, leaving
    // the caller to open it by its path.
    if (input.below.empty())
        return true;
    Descriptor dir(open(input.operand.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        *error = std::string("cannot read the directory ") + input.operand + ": " + std::strerror(errno);
        return false;
    }
    std::size_t at = 0;
    // For "a/b/c.tif" this opens "a", then "b" inside it, and leaves at on 4, where "c.tif"
    // begins. One folder at a time, because O_NOFOLLOW guards only the last component of a path.
    for (std::size_t slash; (slash = input.below.find('/', at)) != std::string::npos; at = slash + 1) {
        const std::string name = input.below.substr(at, slash - at);
        Descriptor next(openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            *error = errno == ELOOP || errno == ENOTDIR
                         ? "a folder on its way was replaced by a link or a file since the walk found it"
                         : std::string("cannot read a folder on its way: ") + std::strerror(errno);
            return false;
        }
        // The move closes the folder just left, so depth does not add open descriptors.
        dir = std::move(next);
    }
    const int file = OpenRegularInputAt(dir.get(), input.below.substr(at), size, error);
    if (file < 0)
        return false;
    *fd = Descriptor(file);
    return true;
}

bool InputWalk::OpenFound(WalkEntry *entry, std::string *error)
{
    // An input named directly: true, but entry->file stays without a descriptor.
    if (foundDirFd_ < 0)
        return true;
    const int fd = OpenRegularInputAt(foundDirFd_, foundName_, &entry->size, error);
    if (fd < 0)
        return false;
    entry->file = Descriptor(fd);
    return true;
}

// Returns false only when all is done. After a problem the caller may simply call again, because
// the failing name or operand has already been stepped past.
bool InputWalk::Next(WalkEntry *entry, WalkProblem *problem, bool *isProblem)
{
    *isProblem = false;
    foundDirFd_ = -1;
    for (;;) {
        while (!stack_.empty()) {
            Level &level = *stack_.back();
            // A finished level is popped on a later call, not when its last name is handed out;
            // otherwise its descriptor would be closed before OpenFound could use it.
            if (level.next >= level.names.size()) {
                stack_.pop_back();
                continue;
            }
            // The reference outlives the push in Descend: the stack holds pointers, so growing it
            // does not move a Level.
            const std::string &name = level.names[level.next++];
            struct stat st {};
            // Links are not followed, so a symbolic link met in a folder is neither directory nor
            // regular file and is passed over.
            if (fstatat(level.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // gone since the listing
            const std::string path = Join(level.path, name);
            const std::string relative = Join(level.relative, name);
            if (S_ISDIR(st.st_mode)) {
                // Matched by device and inode, so the folder is recognised by whatever path the
                // walk reaches it.
                if (std::find(skipped_.begin(), skipped_.end(), std::make_pair(st.st_dev, st.st_ino)) != skipped_.end())
                    continue;
                if (!Descend(path, relative, level.fd, name, problem)) {
                    *isProblem = true;
                    return true;
                }
                continue;
            }
            // The filter sees the bare name, not the path, and is asked only about files found in
            // folders, not those named directly.
            if (S_ISREG(st.st_mode) && wanted_(name)) {
                *entry = {path, relative, operandIndex_, Descriptor(), 0, level.operand, Join(level.below, name)};
                foundDirFd_ = level.fd;
                foundName_ = name;
                return true;
            }
        }
        std::string operand;
        if (!NextOperand(&operand, problem, isProblem))
            return false;
        if (*isProblem)
            return true;
        // A line holding a NUL: no file has that name, and the system
        // would read only the part before it.
        if (operand.find('\0') != std::string::npos) {
            *problem = {operand, "the name holds a NUL byte (a NUL-separated list needs -0)"};
            *isProblem = true;
            return true;
        }
        // A URL is never a local directory, whatever folder of its name
        // ("http:") lies here.
        struct stat st {};
        // stat follows links, unlike the check inside folders, so an operand that links to a
        // directory is walked.
        if (operand != "-" && !IsUrlName(operand) && stat(operand.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (!recursive_) {
                *problem = {operand, "is a directory (use -r for the files in it)"};
                *isProblem = true;
                return true;
            }
            // With operands "scans" and "old", their files p1.tif become "scans/p1.tif" and
            // "old/p1.tif" and do not collide. A single operand or a list gets no such prefix.
            const std::string top = list_ == nullptr && operands_.size() > 1 ? OperandName(operand) : "";
            if (!Descend(operand, top, -1, "", problem)) {
                *isProblem = true;
                return true;
            }
            continue;
        }
        // A file (or a URL, or standard input) named directly: taken as it
        // is; whoever opens it reports what is wrong with it.
        const std::string relative = list_ != nullptr     ? ListedRelative(operand)
                                     : IsUrlName(operand) ? UrlBaseName(operand)
                                                          : BaseName(operand);
        *entry = {operand, relative, operandIndex_, Descriptor(), 0, "", ""};
        return true;
    }
}

// Affects only folders met after the call, so it belongs before the walk starts.
void InputWalk::SkipDirectory(dev_t device, ino_t inode)
{
    skipped_.emplace_back(device, inode);
}

// A fixed FNV-1a hash of the relative name, so separate runs given the same count agree on the
// shard without sharing anything. A count of 4 gives 0 to 3; a count of 0 gives 0 instead of
// dividing by zero.
uint32_t ShardOf(const std::string &relative, uint32_t count)
{
    uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : relative)
        h = (h ^ c) * 1099511628211ull;
    return count == 0 ? 0 : static_cast<uint32_t>(h % count);
}

} // namespace files
