// An output that appears whole or not at all, written only through the
// descriptor made for it.
//
// The data go to a temporary file in the target's directory: an unnamed
// one (O_TMPFILE) where the file system offers it, else a new name made
// exclusively, ".cals-HHHHHHHH-XXXXXX" (HHHHHHHH a hash of the target's
// name, so that a later run can find and remove what an interrupted run
// left of the same output; XXXXXX random).  Commit gives it the target's
// name.  Nothing inside the directory is opened through a symbolic link,
// and nothing but a regular file is ever replaced; a replaced file's mode
// (and, for root, owner and group) carry over.  "-" is standard output:
// a format written in one pass goes straight to it; one that needs to
// seek is staged in an unnamed temporary of mode 0600 and copied out.
#ifndef QEL_TOOLS_FILES_OUTPUTFILE_H
#define QEL_TOOLS_FILES_OUTPUTFILE_H

#include <string>

namespace files {

struct OutputPolicy {
    bool replace = false; // --force: an existing regular file may be replaced
    bool seekable = true; // the writer seeks (TIFF, CALS): stdout is staged
    bool unnamed = true;  // an unnamed temporary where possible (false: always named)
};

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile(); // discards what was not committed
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Makes the temporary.  False with *error in words when the target
    // exists and may not be replaced, is not a regular file, or when no
    // file can be made beside it.
    bool Begin(const std::string &target, const OutputPolicy &policy, std::string *error);
    // The descriptor the writers write through (read and write, at 0).
    int fd() const { return fd_; }
    // A name the driver can open the same file by: /proc/self/fd/N.
    std::string fdPath() const;
    // Puts the output in place (or copies it to standard output).
    bool Commit(std::string *error);
    void Discard();

    // Whether target names something already (for --skip-existing).
    static bool Exists(const std::string &target);
    // Removes the temporaries that interrupted runs left of target: named
    // temporaries of its hash that no live run holds (each holds a lock
    // on its own).  Returns how many went.
    static int RemoveStale(const std::string &target);
    // The name pattern of target's temporaries, for the man page and tests.
    static std::string TempPrefix(const std::string &target);

private:
    bool BeginStdout(std::string *error);
    bool Place(std::string *error);

    std::string target_;
    std::string base_;
    OutputPolicy policy_;
    int dirFd_ = -1;
    int fd_ = -1;
    std::string tempName_; // in dirFd_; empty while unnamed
    int slot_ = -1;        // in the interrupt handler's list
    bool toStdout_ = false;
    bool replacing_ = false;
    unsigned mode_ = 0;
    unsigned uid_ = ~0u, gid_ = ~0u; // the replaced file's, kept when root
};

// Signals, set up once before any thread starts: every signal that ends
// the process and is not ignored on entry removes the named temporaries
// first (an ignored one stays ignored, as under nohup); SIGXFSZ is
// ignored so that an over-large output fails with EFBIG and is cleaned up
// like any other failure.
void InstallSignalHandlers();

} // namespace files

#endif
