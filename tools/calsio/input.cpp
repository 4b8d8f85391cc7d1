// Inputs: what a name on the command line stands for.

#include "calsio/input.h"

#include "walk.h"
#include "calsio/urlwarnings.h"

#include "files/inputfile.h"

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

// Reads until read returns 0, because a pipe may hand over less than a chunk at a time. The vector
// is grown by 1 MiB before each read and cut back to what arrived.
bool ReadAll(int fd, std::vector<uint8_t> *bytes, Failure *failure)
{
    constexpr std::size_t Chunk = 1 << 20;
    for (;;) {
        const std::size_t used = bytes->size();
        // Tested before each read, so input over the limit is refused without waiting for its end.
        if (used > MaxHeldBytes) {
            *failure = {"standard input", "more than 2 GiB: too large for a CALS file", 0};
            return false;
        }
        bytes->resize(used + Chunk);
        const ssize_t got = read(fd, bytes->data() + used, Chunk);
        if (got < 0 && errno == EINTR) {
            // Drops the chunk just added, or the next turn would count its zero bytes as input.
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

// The other formats' readers read files: held bytes get one in memory.
bool HoldInMemoryFile(const std::vector<uint8_t> &bytes, std::string *path, int *heldFd, Failure *failure)
{
    // On success the caller owns the descriptor. The path given back names it by number and works
    // only while it stays open.
    const int fd = memfd_create("cals-stdin", MFD_CLOEXEC);
    std::size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
        // A write may take only part of the bytes, so done moves on and the rest is offered again.
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        done += static_cast<std::size_t>(put);
    }
    if (fd < 0 || done < bytes.size()) {
        *failure = {"standard input", std::string("cannot hold in memory: ") + std::strerror(errno), 0};
        // Closed only after the message is built, since close may change errno.
        if (fd >= 0)
            close(fd);
        return false;
    }
    *path = "/proc/self/fd/" + std::to_string(fd);
    *heldFd = fd;
    return true;
}

constexpr std::size_t HeadBytes = 16;

} // namespace

bool IsUrl(const std::string &name)
{
    // The colon is part of the comparison, so "https:" is not matched and such a name is treated
    // as a file.
    return strncasecmp(name.c_str(), "http:", 5) == 0 || strncasecmp(name.c_str(), "ftp:", 4) == 0;
}

// True does not mean that a file is open. A URL leaves only the path and the url flag set, a file
// that cannot be opened leaves openError set, and standard input leaves its bytes in memory;
// InputFd sorts these cases out later.
bool OpenInput(const std::string &argument, InputFile *input, Failure *failure)
{
    *input = InputFile{};
    if (argument != "-") {
        input->label = argument;
        input->path = argument;
        input->url = IsUrl(argument);
        if (input->url) {
            WarnAboutUrlSettingsOnce();
            return true;
        }
        std::string error;
        uint64_t size = 0;
        const int fd = files::OpenRegularInput(argument, &size, &error);
        // The start of the error text chooses between putting the failure off and refusing now, so
        // this depends on the wording used by OpenRegularInput.
        if (fd < 0) {
            // Not there, or not readable: the reader says so in its words.
            // Anything that is there but is no regular file is refused now,
            // before anyone waits on it.
            if (error.rfind("cannot open", 0) == 0) {
                input->openError = error;
                return true;
            }
            *failure = {argument, error, 0};
            return false;
        }
        // From here input owns the descriptor, so the early return for an empty file needs no
        // close.
        input->file = std::make_shared<const InputDescriptor>(fd);
        input->size = size;
        if (size == 0) {
            *failure = {argument, "empty file", 0, "empty-file"};
            return false;
        }
        // Later opens go through the descriptor and reach the file checked here, even if the name
        // has since come to mean another one. The label keeps the name for messages.
        input->path = "/proc/self/fd/" + std::to_string(fd);
        input->head.resize(HeadBytes);
        // Cut to the bytes actually there, so a file of 5 bytes has a head of 5.
        input->head.resize(files::PeekHead(fd, input->head.data(), HeadBytes));
        return true;
    }
    input->label = "standard input";
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    if (!ReadAll(STDIN_FILENO, bytes.get(), failure))
        return false;
    if (bytes->empty()) {
        *failure = {input->label, "empty file", 0, "empty-file"};
        return false;
    }
    bytes->shrink_to_fit();
    // The head is copied before the bytes are moved away below, as the pointer is null afterwards.
    input->head.assign(bytes->begin(),
                       bytes->begin() + static_cast<std::ptrdiff_t>(std::min(bytes->size(), HeadBytes)));
    input->memory = std::move(bytes); // for the driver, through the memory I/O table
    return true;
}

// Takes over the descriptor, which the caller must not close. Unlike OpenInput it does not refuse
// a size of 0.
void AdoptInput(const std::string &label, int fd, uint64_t size, InputFile *input)
{
    *input = InputFile{};
    input->label = label;
    input->file = std::make_shared<const InputDescriptor>(fd);
    input->size = size;
    input->path = "/proc/self/fd/" + std::to_string(fd);
    input->head.resize(HeadBytes);
    input->head.resize(files::PeekHead(fd, input->head.data(), HeadBytes));
}

// Runs when the last shared pointer to the descriptor goes; a path under /proc/self/fd made from
// it is no good after that.
InputDescriptor::~InputDescriptor()
{
    if (fd_ >= 0)
        close(fd_);
}

bool HoldAsFile(InputFile *input, Failure *failure)
{
    // An input not held in memory is left as it is, so a second call does nothing.
    if (!input->memory)
        return true;
    int fd = -1;
    if (!HoldInMemoryFile(*input->memory, &input->path, &fd, failure))
        return false;
    input->size = input->memory->size();
    input->file = std::make_shared<const InputDescriptor>(fd);
    // The bytes are let go only once the file holds them all; after a failure the input still has
    // them.
    input->memory.reset();
    return true;
}

// The descriptor returned still belongs to input: the caller must not close it or use it after the
// input is gone.
int InputFd(InputFile *input, Failure *failure)
{
    if (!HoldAsFile(input, failure))
        return -1;
    if (input->file)
        return input->file->fd();
    if (!input->url)
        *failure = {input->label, input->openError.empty() ? "cannot open" : input->openError, 0};
    else
        *failure = {input->label, "is read over the network, which this format's reader does not do", 0};
    return -1;
}

bool OpenListedInput(const files::FoundInput &found, InputFile *input, Failure *failure)
{
    // An empty below takes the same way as a name on the command line, where a failed open may be
    // put off. For the others a failure is reported at once.
    if (found.below.empty())
        return OpenInput(found.path, input, failure);
    files::Descriptor fd;
    uint64_t size = 0;
    std::string error;
    if (!files::OpenFoundInput(found, &fd, &size, &error)) {
        *failure = {found.path, error, 0, "open"};
        return false;
    }
    // Release gives the descriptor up to the input, so that only one owner closes it.
    AdoptInput(found.path, fd.Release(), size, input);
    return true;
}
