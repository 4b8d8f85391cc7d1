// Inputs: what a name on the command line stands for.

#include "input.h"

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

Format SniffFile(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Format::Unknown;
    uint8_t head[8];
    const ssize_t got = read(fd, head, sizeof head);
    close(fd);
    return got > 0 ? FormatFromMagic(head, static_cast<std::size_t>(got)) : Format::Unknown;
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
            input->format = SniffFile(argument);
        return true;
    }
    input->label = "standard input";
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    if (!ReadAll(STDIN_FILENO, bytes.get(), failure))
        return false;
    bytes->shrink_to_fit();
    input->format = FormatFromMagic(bytes->data(), bytes->size());
    if (input->format != Format::Unknown)
        return HoldInMemoryFile(*bytes, &input->path, failure); // the vector goes
    input->memory = std::move(bytes); // for the driver, through the memory I/O table
    return true;
}
