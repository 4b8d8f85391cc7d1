// The warning service: the one way a driver speaks to the user.  By default
// the caption and the text go to standard error in a single write, so that
// warnings of concurrent callers never interleave; a host with a user
// interface of its own installs its function instead.

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include "qelhost.h"

namespace {
void WriteAll(int fd, const char *data, std::size_t size) noexcept
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void WarnToStderr(const char *caption, const char *text)
{
    std::string block;
    try {
        block.append(caption != nullptr ? caption : "").append("\n");
        block.append(text != nullptr ? text : "").append("\n");
    } catch (...) {
        return;
    }
    WriteAll(STDERR_FILENO, block.data(), block.size());
}

std::atomic<QelWarningFn> warningFn{nullptr};
} // namespace

extern "C" {
void HostWarning(const char *caption, const char *text) noexcept
{
    QelWarningFn fn = warningFn.load(std::memory_order_acquire);
    if (fn == nullptr) {
        WarnToStderr(caption, text);
        return;
    }
    try {
        fn(caption, text);
    } catch (...) {
        // A host's function must not carry an exception into the driver.
    }
}

QelWarningFn HostSetWarningFn(QelWarningFn fn) noexcept
{
    QelWarningFn previous = warningFn.exchange(fn, std::memory_order_acq_rel);
    return previous != nullptr ? previous : &WarnToStderr;
}
}
