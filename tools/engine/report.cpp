// The JSON Lines report of a batch; see report.h.

#include "engine/report.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "console/jsonline.h"
#include "console/messages.h"

namespace {

// Turns each result into one JSON line and appends it to a file or standard output. Write builds
// its line before taking the lock, then holds the lock until the whole line is out, so lines from
// several threads do not mix. The first write error is kept and stops all later writing; Healthy
// reads it without the lock, so it belongs after the writers are done.
const char *StatusName(FileStatus status)
{
    switch (status) {
    case FileStatus::Ok:
        return "ok";
    case FileStatus::Failed:
        return "failed";
    case FileStatus::Skipped:
        return "skipped";
    }
    return "failed";
}

// A failure's string code; null for an input that did not fail.
nlohmann::json CodeOf(const FileResult &result)
{
    // A name wins over the number. A failure with neither, an empty name and code 0, still gets
    // "failed", so null is left to results that did not fail.
    if (!result.name.empty())
        return result.name;
    if (result.status != FileStatus::Failed)
        return nullptr;
    return result.code != 0 ? CodeName(result.code) : "failed";
}

} // namespace

std::string ResultLine(const FileResult &result)
{
    const nlohmann::json line = {
        {"input", JsonText(result.input)},
        {"output", JsonText(result.output)},
        {"status", StatusName(result.status)},
        // The string code of messages and of check's findings; the driver's
        // number, when there is one, beside it.
        {"code", CodeOf(result)},
        {"result", result.code},
        {"message", JsonText(result.message)},
        {"input_bytes", result.inputBytes},
        {"output_bytes", result.outputBytes},
        {"seconds", std::round(result.seconds * 1e6) / 1e6},
        {"verified", result.verified},
    };
    return JsonLine(line);
}

BatchReport::~BatchReport()
{
    if (fd_ >= 0 && ownFd_)
        close(fd_);
}

bool BatchReport::Open(const std::string &path, std::string *error)
{
    if (path == "-") {
        // ownFd_ stays false here, which keeps the destructor from closing standard output.
        fd_ = STDOUT_FILENO;
        return true;
    }
    // Not blocking in open: a FIFO that nobody reads fails at once.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        *error = errno == ELOOP ? std::string("is a symbolic link; not followed")
                                : std::string("cannot write the report: ") + std::strerror(errno);
        return false;
    }
    ownFd_ = true;
    // Nonblocking mode was wanted for the open alone. Left on, a full pipe would make write fail
    // with EAGAIN, which Write would keep as a lasting error.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    return true;
}

void BatchReport::Write(const FileResult &result)
{
    if (fd_ < 0)
        return;
    const std::string line = ResultLine(result) + "\n";
    std::lock_guard guard(lock_);
    const char *data = line.data();
    std::size_t left = line.size();
    while (left > 0 && writeError_ == 0) {
        const ssize_t put = write(fd_, data, left);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            // A return of 0 sets no errno, so EIO stands for it; writeError_ must become nonzero
            // for Healthy to notice.
            writeError_ = put < 0 ? errno : EIO;
            break;
        }
        // A short write goes on with the rest of the line under the same lock.
        data += put;
        left -= static_cast<std::size_t>(put);
    }
}

bool BatchReport::Healthy(std::string *error) const
{
    if (writeError_ == 0)
        return true;
    *error = std::string("cannot write the report: ") + std::strerror(writeError_);
    return false;
}
