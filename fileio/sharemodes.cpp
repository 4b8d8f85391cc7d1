// The registry keeps, per file, how many holders read and write and how
// many refuse to share reading or writing; that is all a check needs.

#include "sharemodes.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "filerec.h"

namespace {

struct FileHolds {
    uint32_t holders;
    uint32_t readers;
    uint32_t writers;
    uint32_t denyRead;  // holders whose share mode lacks ShareRead
    uint32_t denyWrite; // holders whose share mode lacks ShareWrite
};

using Key = std::pair<uint64_t, uint64_t>;

std::mutex registryLock;
std::map<Key, FileHolds> registry;

bool Conflicts(const FileHolds &held, const ShareHold &hold) noexcept
{
    return ((hold.access & AccessRead) && held.denyRead > 0) || ((hold.access & AccessWrite) && held.denyWrite > 0) ||
           (!(hold.share & ShareRead) && held.readers > 0) || (!(hold.share & ShareWrite) && held.writers > 0);
}

void Count(FileHolds &held, const ShareHold &hold, int step) noexcept
{
    const auto add = [step](uint32_t &counter, bool applies) {
        if (applies)
            counter += static_cast<uint32_t>(step);
    };
    add(held.holders, true);
    add(held.readers, hold.access & AccessRead);
    add(held.writers, hold.access & AccessWrite);
    add(held.denyRead, !(hold.share & ShareRead));
    add(held.denyWrite, !(hold.share & ShareWrite));
}

} // namespace

bool ShareAcquire(const ShareHold &hold) noexcept
{
    std::lock_guard<std::mutex> guard(registryLock);
    try {
        FileHolds &held = registry[Key{hold.device, hold.inode}];
        if (Conflicts(held, hold)) {
            errno = ETXTBSY; // a conflict implies holders, so the entry stays
            return false;
        }
        Count(held, hold, 1);
        return true;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return false;
    }
}

void ShareRelease(const ShareHold &hold) noexcept
{
    std::lock_guard<std::mutex> guard(registryLock);
    auto found = registry.find(Key{hold.device, hold.inode});
    if (found == registry.end())
        return;
    Count(found->second, hold, -1);
    if (found->second.holders == 0)
        registry.erase(found);
}
