// The in-memory I/O table: open finds registered bytes by name, read and
// seek move a position over them.

#include "calsio/memio.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "qelerror.h"

namespace {

// Serves registered byte vectors as read-only files through a table of I/O callbacks.
// MemIoRegister stores the bytes under a new name, MemOpen looks that name up and hands out a
// handle, and MemRead and MemSeek move the handle's position until MemClose frees it. Names and
// handles share one process-wide registry, whose lock a callback holds for as long as it uses
// them. The callbacks are noexcept and report failures as codes.
struct OpenFile {
    MemBytes bytes; // null: a free slot
    int64_t pos = 0;
};

struct Registry {
    std::mutex lock;
    std::map<std::string, MemBytes> names;
    // A handle is an index into this vector, so slots are freed and reused but never erased;
    // erasing one would renumber the open handles after it.
    std::vector<OpenFile> handles;
};

Registry &TheRegistry()
{
    static Registry registry;
    return registry;
}

// The open file behind a handle, or null; the caller holds the lock.
OpenFile *Find(Registry &registry, int32_t handle)
{
    // The sign is tested before the cast, which would turn a negative handle into a huge index.
    if (handle < 0 || static_cast<std::size_t>(handle) >= registry.handles.size())
        return nullptr;
    OpenFile &file = registry.handles[static_cast<std::size_t>(handle)];
    return file.bytes ? &file : nullptr;
}

int32_t MemCreate(const char *, int32_t, int32_t, const char *, int32_t) noexcept
{
    return QelErrCreate;
}

int32_t MemRemove(const char *, int32_t) noexcept
{
    return QelErrDelete;
}

int32_t MemOpen(const char *name, int32_t, int32_t, const char *, int32_t mode) noexcept
{
    if (name == nullptr)
        return QelErrBadParameter;
    if ((mode & 3) != 0)
        return QelErrAccessDenied; // held bytes are never written
    try {
        Registry &registry = TheRegistry();
        std::lock_guard guard(registry.lock);
        auto found = registry.names.find(name);
        if (found == registry.names.end())
            return QelErrNotFound;
        // The first free slot is taken again, so the vector grows only to the largest number of
        // files open at once. Growing may move the elements, so a pointer from Find holds only
        // while the lock does.
        auto slot = std::find_if(registry.handles.begin(), registry.handles.end(),
                                 [](const OpenFile &file) { return !file.bytes; });
        if (slot == registry.handles.end())
            slot = registry.handles.insert(slot, OpenFile{});
        slot->bytes = found->second;
        slot->pos = 0;
        return static_cast<int32_t>(slot - registry.handles.begin());
    } catch (...) {
        return QelErrNoMemory;
    }
}

int32_t MemClose(int32_t handle) noexcept
{
    Registry &registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    OpenFile *file = Find(registry, handle);
    if (file == nullptr)
        return QelErrBadHandle;
    // Dropping the share marks the slot free. The registry's names still hold the bytes, so the
    // same name can be opened again.
    file->bytes.reset();
    return 0;
}

int32_t MemWrite(int32_t, const void *, int32_t) noexcept
{
    return QelErrAccessDenied;
}

int32_t MemRead(int32_t handle, void *buffer, int32_t count) noexcept
{
    Registry &registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    OpenFile *file = Find(registry, handle);
    if (file == nullptr)
        return QelErrBadHandle;
    if (count < 0 || (buffer == nullptr && count > 0))
        return QelErrBadParameter;
    const auto size = static_cast<int64_t>(file->bytes->size());
    // A seek may leave the position past the end, which makes the difference negative; the clamp
    // turns that into a read of 0 bytes. With 10 bytes, position 8 and count 5, it takes 2.
    const int64_t take = std::clamp<int64_t>(size - file->pos, 0, count);
    if (take > 0)
        std::memcpy(buffer, file->bytes->data() + file->pos, static_cast<std::size_t>(take));
    file->pos += take;
    return static_cast<int32_t>(take);
}

int32_t MemSeek(int32_t handle, int32_t offset, int32_t origin) noexcept
{
    Registry &registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    OpenFile *file = Find(registry, handle);
    if (file == nullptr)
        return QelErrBadHandle;
    // Indexed by origin: 0 counts from the start, 1 from the current position, 2 from the end.
    const int64_t bases[] = {0, file->pos, static_cast<int64_t>(file->bytes->size())};
    if (origin < 0 || origin > 2)
        return QelErrBadParameter;
    const int64_t target = bases[origin] + offset;
    // The sum is made in 64 bits, and a target that the 32-bit return value could not hold is
    // refused with the position unchanged.
    if (target < 0 || target > INT32_MAX)
        return QelErrSeek;
    file->pos = target;
    return static_cast<int32_t>(target);
}

} // namespace

std::string MemIoRegister(MemBytes bytes)
{
    Registry &registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    // Names are never removed, so the map's size is a number not used before: "memory:0", then
    // "memory:1".
    std::string name = "memory:" + std::to_string(registry.names.size());
    registry.names.emplace(name, std::move(bytes));
    return name;
}

QelIOFns MemIoTable()
{
    QelIOFns table{};
    table.version = 2;
    table.create = MemCreate;
    table.remove = MemRemove;
    table.open = MemOpen;
    table.close = MemClose;
    table.write = MemWrite;
    table.read = MemRead;
    table.seek = MemSeek;
    return table;
}
