// Inputs: what a name on the command line stands for.

#include "calsio/input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// CALS positions are 31-bit: more than this cannot be a CALS file, and the
// readers of the other formats need not see more either.
constexpr std::size_t MaxHeldBytes = 0x7fffffff;

bool ReadAll(int fd, std::vector<uint8_t> *bytes, Failure *failure)
{
    constexpr std::size_t Chunk = 1 << 20;
    for (;;) {
        const std::size_t used = bytes->size();
        if (used > MaxHeldBytes) {
            *failure = {"standard input", "more than 2 GiB: too large for a CALS file", 0};
            return false;
        }
        bytes->resize(used + Chunk);
        const ssize_t got = read(fd, bytes->data() + used, Chunk);
        if (got < 0 && errno == EINTR) {
            bytes->resize(used);
            continue;
        }
        if (got < 0) {
            *failure = {"standard input", std::string("cannot read: ") + std::strerror(errno), 0};
            return false;
        }
        bytes->resize(used + static_cast<std::size_t>(got));
        if (got == 0)
            return true;
    }
}

// The other formats' readers open files by name: held bytes get one in
// memory.  The descriptor stays open for the life of the process.
bool HoldInMemoryFile(const std::vector<uint8_t> &bytes, std::string *path, Failure *failure)
{
    const int fd = memfd_create("cals-stdin", MFD_CLOEXEC);
    std::size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        done += static_cast<std::size_t>(put);
    }
    if (fd < 0 || done < bytes.size()) {
        *failure = {"standard input", std::string("cannot hold in memory: ") + std::strerror(errno), 0};
        if (fd >= 0)
            close(fd);
        return false;
    }
    *path = "/proc/self/fd/" + std::to_string(fd);
    return true;
}

constexpr std::size_t HeadBytes = 16;

std::vector<uint8_t> ReadHead(const std::string &path)
{
    std::vector<uint8_t> head(HeadBytes);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd >= 0 ? read(fd, head.data(), head.size()) : -1;
    if (fd >= 0)
        close(fd);
    head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return head;
}

} // namespace

bool IsUrl(const std::string &name)
{
    return strncasecmp(name.c_str(), "http:", 5) == 0 || strncasecmp(name.c_str(), "ftp:", 4) == 0;
}

bool OpenInput(const std::string &argument, InputFile *input, Failure *failure)
{
    *input = InputFile{};
    if (argument != "-") {
        input->label = argument;
        input->path = argument;
        input->url = IsUrl(argument);
        if (!input->url)
            input->head = ReadHead(argument);
        return true;
    }
    input->label = "standard input";
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    if (!ReadAll(STDIN_FILENO, bytes.get(), failure))
        return false;
    bytes->shrink_to_fit();
    input->head.assign(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(std::min(bytes->size(), HeadBytes)));
    input->memory = std::move(bytes); // for the driver, through the memory I/O table
    return true;
}

bool HoldAsFile(InputFile *input, Failure *failure)
{
    if (!input->memory)
        return true;
    if (!HoldInMemoryFile(*input->memory, &input->path, failure))
        return false;
    input->memory.reset();
    return true;
}
