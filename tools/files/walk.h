// The inputs of a batch, one at a time: operands as given, directory
// trees walked, or names read from a list.  Streams: memory grows with the
// depth of a tree and the size of its largest directory, never with the
// number of files, so a run over millions of sheets starts at once.
//
// Trees are walked depth first in the natural order of the names at each
// level (sheet2 before sheet10; NaturalLess), so runs are repeatable;
// symbolic links inside a tree are not followed, and hidden entries
// (".name", which includes the tool's own temporaries) are skipped.
// Directories are opened relative to their parent without following
// links, so a link swapped in for a folder leads nowhere; OpenFound opens
// a file found in a tree the same way, relative to its folder's
// descriptor, so that what is read is the file the walk found there,
// whatever is renamed or swapped meanwhile.
//
// With several operands, each directory operand keeps its own name at
// the top of its files' relative paths ("A/dwg01/sheet01.cal"), so two
// trees never mirror into one place; a single operand's files are
// relative to it.
#ifndef QEL_TOOLS_FILES_WALK_H
#define QEL_TOOLS_FILES_WALK_H

#include <cstdint>
#include <cstdio>
#include <sys/types.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace files {

// A descriptor owned by its holder, closed with it.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(Descriptor &&other) noexcept : fd_(other.Release()) {}
    Descriptor &operator=(Descriptor &&other) noexcept;
    int get() const { return fd_; }
    // Hands the descriptor over: the caller closes it.
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

struct WalkEntry {
    std::string path; // to open: the operand, or operand/relative
    // Below its operand ("dwg01/sheet01.cal"); for a file operand its own
    // name, for a listed file the name as listed (less a leading "./").
    std::string relative;
    std::size_t operand = 0; // which operand (or list line) it came from
    // After OpenFound, a file found in a tree: open for reading (a regular
    // file, blocking), and its size.  Not open for operands and listed
    // names, which are opened by their names.
    Descriptor file;
    uint64_t size = 0;
    // A file found in a tree: the directory operand it was found in, as
    // named, and its path below it; both empty for an operand or a listed
    // name.  What a list of inputs keeps (FoundInput) to open it later as
    // the walk found it.
    std::string operandPath;
    std::string below;
};

// An input of a list made by a walk, for commands that take them all
// before reading any (info, check, --join): its name, and for a file found
// in a tree where it was found.
struct FoundInput {
    std::string path;    // how messages name it; what is opened when below is empty
    std::string operand; // the directory operand it was found in; empty for an operand or a listed name
    std::string below;   // its path below the operand
};

// Opens a found input where the walk found it: the operand's directory as
// named, then each folder below it and the file itself relative to the
// one above, never through a link, the file without waiting (a regular
// file only) into *fd with its size.  For an operand or a listed name
// (below empty) *fd stays closed and true is returned: it is opened by its
// name, as named.  False with *error when the file is not there any more
// as it was found (gone, a folder or the file swapped for a link).
bool OpenFoundInput(const FoundInput &input, Descriptor *fd, uint64_t *size, std::string *error);

// Names in natural order: runs of digits compare by their value (sheet2
// before sheet10), everything else byte by byte; names that differ only
// in leading zeros ("a01", "a1") fall back to byte order, so the order is
// total.
bool NaturalLess(const std::string &a, const std::string &b);

// A problem met on the way: a directory that cannot be read, an operand
// that does not exist, a directory operand without --recursive.
struct WalkProblem {
    std::string path;
    std::string what;
};

// The most bytes of a list read without a name coming of them.
constexpr std::size_t ListGapMax = std::size_t{1} << 20;

class InputWalk {
public:
    // wanted(name) says whether a file in a tree is an input (by its
    // extension); operands named directly are always taken.
    InputWalk(std::vector<std::string> operands, bool recursive, std::function<bool(const std::string &)> wanted);
    // Names from a list instead (one a line, or NUL-separated); "-" reads
    // standard input.  Every name is an operand, walked when recursive.
    // A name longer than PATH_MAX is a problem and left out; a list that
    // yields no name within ListGapMax bytes is a problem and read no
    // further.
    static std::unique_ptr<InputWalk> FromList(const std::string &list, bool nulSeparated, bool recursive,
                                               std::function<bool(const std::string &)> wanted, std::string *error);
    ~InputWalk();
    InputWalk(const InputWalk &) = delete;
    InputWalk &operator=(const InputWalk &) = delete;

    // The next input: true with *entry, or true with *problem set (and no
    // entry) for something to report, or false at the end.  Not for
    // several threads at once: the caller serialises.
    bool Next(WalkEntry *entry, WalkProblem *problem, bool *isProblem);

    // Opens the entry Next has just given (before Next is called again)
    // where the walk found it: a file found in a tree relative to its
    // folder's descriptor, never through a link, into entry->file.  An
    // operand or a listed name is left to be opened by its name (true, no
    // descriptor).  False with *error when the file cannot be opened there
    // (gone, swapped for a link, unreadable, not a regular file).
    bool OpenFound(WalkEntry *entry, std::string *error);
    // A directory never entered, known by device and inode: the output
    // directory of a run, when it lies inside one of its operands.
    void SkipDirectory(dev_t device, ino_t inode);

private:
    struct Level;
    bool NextOperand(std::string *operand, WalkProblem *problem, bool *isProblem);
    bool Descend(const std::string &path, const std::string &relative, int parentFd, const std::string &name,
                 WalkProblem *problem);

    std::vector<std::string> operands_;
    std::size_t nextOperand_ = 0;
    std::size_t operandIndex_ = 0;
    std::FILE *list_ = nullptr;
    bool ownList_ = false;
    bool nul_ = false;
    bool listEnded_ = false;
    std::string listLabel_;
    bool recursive_ = false;
    int foundDirFd_ = -1;   // the folder of the entry Next gave; -1 for an operand
    std::string foundName_; // its name there
    std::vector<std::pair<dev_t, ino_t>> skipped_;
    std::function<bool(const std::string &)> wanted_;
    std::vector<std::unique_ptr<Level>> stack_;
};

// Which of count shards a relative path belongs to: a fixed hash (64-bit
// FNV-1a of the bytes), the same on every machine and every run.
uint32_t ShardOf(const std::string &relative, uint32_t count);

} // namespace files

#endif
