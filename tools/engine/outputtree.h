// The output directory of a batch and the folders made below it to mirror
// the inputs' trees.
//
// The directory named on the command line is made (with its parents) and
// opened as named; below it every folder is made with mkdirat and opened
// with openat relative to its parent, O_NOFOLLOW|O_DIRECTORY, so a link
// or a file standing where a folder belongs is refused, never followed.
// Outputs are then placed through the folder's descriptor
// (/proc/self/fd/N/NAME), so nothing swapped in after the check can
// redirect them.
//
// Only the chain of folders of the latest output stays open: a tree walked
// depth first changes it a level at a time, and memory and descriptors
// grow with the depth, not the number of files.  Each folder is listed
// once when opened for the tool's temporaries, so that removing the ones
// an interrupted run left costs nothing where there are none.
#ifndef QEL_TOOLS_ENGINE_OUTPUTTREE_H
#define QEL_TOOLS_ENGINE_OUTPUTTREE_H

#include <memory>
#include <set>
#include <string>
#include <vector>

// A folder of the tree held open for one output: close on destruction.
class HeldFolder {
public:
    HeldFolder() = default;
    explicit HeldFolder(int fd) : fd_(fd) {}
    ~HeldFolder();
    HeldFolder(HeldFolder &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    HeldFolder &operator=(HeldFolder &&other) noexcept;
    // NAME in this folder, as a path that resolves through the descriptor.
    std::string PathOf(const std::string &name) const;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

class OutputTree {
public:
    OutputTree() = default;
    ~OutputTree();
    OutputTree(const OutputTree &) = delete;
    OutputTree &operator=(const OutputTree &) = delete;

    // Makes and opens the output directory; false with *error in words.
    bool Open(const std::string &root, std::string *error);
    const std::string &root() const { return root_; }
    int rootFd() const { return rootFd_; }
    // The folder for an output at relative below the root (its parent
    // folders, made as needed), held for the caller; *base is the output's
    // own name, *hasTemporaries whether that folder held temporaries of
    // the tool when it was opened.  Not for several threads at once.
    bool FolderFor(const std::string &relative, HeldFolder *folder, std::string *base, bool *hasTemporaries,
                   std::string *error);
    // What messages call an output: the root joined with relative.
    std::string Label(const std::string &relative) const;

private:
    struct Level {
        std::string name;
        int fd = -1;
        bool temporaries = false;
    };
    int TopFd() const;
    bool TopTemporaries() const;

    std::string root_;
    int rootFd_ = -1;
    bool rootTemporaries_ = false;
    std::vector<Level> chain_;
};

#endif
