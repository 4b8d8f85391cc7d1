// An output that appears whole or not at all.  It is written to a
// temporary file beside the target and renamed into place by Commit; a
// failure, an exception or a SIGINT/SIGTERM removes the temporary, and an
// existing target is replaced only when asked.  "-" stands for standard
// output: the temporary then lives in $TMPDIR and is copied out by Commit.
#ifndef QEL_TOOLS_ENGINE_ATOMICFILE_H
#define QEL_TOOLS_ENGINE_ATOMICFILE_H

#include <string>

#include "console/messages.h"

class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile(); // removes the temporary unless committed
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Makes the temporary.  Fails when target exists and replace is false,
    // or when no file can be made beside it.
    bool Begin(const std::string &target, bool replace, Failure *failure);
    // Where the writers write.
    const std::string &tempPath() const { return temp_; }
    // Renames the temporary into place (or copies it to standard output).
    bool Commit(Failure *failure);
    // Removes the temporary now.
    void Discard();

    // Installs the SIGINT/SIGTERM handlers that remove every temporary
    // still open, and notes the umask for the outputs' mode.  Call once,
    // before any thread starts.
    static void InstallSignalHandlers();

private:
    std::string target_;
    std::string temp_;
    bool replace_ = false;
    bool toStdout_ = false;
    int slot_ = -1; // in the signal handler's list
};

#endif
