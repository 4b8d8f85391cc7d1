/*
 * Serves files held in byte vectors through a table of plain I/O functions. Create and open look a
 * name up in a shared registry and hand out a handle; read, write, seek and close go from the
 * handle back to its file. Each of these functions holds the registry's mutex for its whole run,
 * records the call through Begin, which may make it fail, and ends through Finish, which stores
 * the answer in that record. A call with an unknown name or handle reaches no file, so it is
 * neither recorded nor counted.
 */
#include "memio.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace {

struct OpenHandle {
    MemFile *file;
    int64_t pos;
    bool canRead;
    bool canWrite;
};

// Everything the table's functions share, under one mutex.
struct Registry {
    // Not recursive: FileByName, NewHandle, HandleOf and BeginTransfer use the maps without
    // locking, so their callers must already hold it.
    std::mutex lock;
    std::map<std::string, MemFile *> files;
    // Map nodes stay put when other entries come and go, so a pointer from HandleOf holds until
    // its own entry is erased.
    std::map<int32_t, OpenHandle> handles;
    int nextFile = 1;
    // Only counts up, so a closed handle's number is not given out again and a late use of it gets
    // QelErrBadHandle.
    int32_t nextHandle = 100;
};

Registry &Reg()
{
    // Built on first use, inside the first MemFile constructor if need be, so it also outlives
    // MemFile objects with static storage.
    static Registry registry;
    return registry;
}

constexpr int32_t CreateNewFlag = 0x8000;

std::string BaseText(const char *base)
{
    return base == nullptr ? std::string("(null)") : std::string(base);
}

// Records a call and tells whether it is the one to fail.
bool Begin(MemFile *file, MemCall call, int32_t *result)
{
    file->calls.push_back(std::move(call));
    // The record is already in the list, so the count includes this call: failCall 3 matches on
    // the third record, and 0 matches none.
    if (file->failCall == file->totalCalls()) {
        *result = file->calls.back().result = file->failCode;
        return false;
    }
    return true;
}

int32_t Finish(MemFile *file, int32_t result)
{
    // The last record is the one Begin pushed, because the mutex keeps other table calls out in
    // between.
    file->calls.back().result = result;
    return result;
}

MemFile *FileByName(const char *name)
{
    if (name == nullptr)
        return nullptr;
    auto found = Reg().files.find(name);
    return found == Reg().files.end() ? nullptr : found->second;
}

int32_t NewHandle(MemFile *file, bool canRead, bool canWrite)
{
    int32_t handle = Reg().nextHandle++;
    Reg().handles[handle] = OpenHandle{file, 0, canRead, canWrite};
    return handle;
}

int32_t MemCreate(const char *name, int32_t, int32_t, const char *base, int32_t flags)
{
    std::lock_guard guard(Reg().lock);
    MemFile *file = FileByName(name);
    if (file == nullptr)
        return QelErrCreate;
    int32_t result = 0;
    if (!Begin(file, MemCall{MemSlot::Create, flags, 0, 0, BaseText(base)}, &result))
        return result;
    // Tested before anything changes, so a refused create keeps the old contents.
    if (file->exists && (flags & CreateNewFlag) != 0)
        return Finish(file, QelErrCreate);
    file->exists = true;
    // Handles opened earlier stay valid and keep their positions; a read through one now past the
    // end moves 0 bytes.
    file->bytes.clear();
    return Finish(file, NewHandle(file, true, true));
}

int32_t MemRemove(const char *name, int32_t)
{
    std::lock_guard guard(Reg().lock);
    MemFile *file = FileByName(name);
    if (file == nullptr)
        return QelErrNotFound;
    int32_t result = 0;
    if (!Begin(file, MemCall{MemSlot::Remove, 0, 0, 0, {}}, &result))
        return result;
    if (!file->exists)
        return Finish(file, QelErrNotFound);
    file->exists = false;
    file->bytes.clear();
    return Finish(file, 0);
}

int32_t MemOpen(const char *name, int32_t, int32_t, const char *base, int32_t mode)
{
    std::lock_guard guard(Reg().lock);
    MemFile *file = FileByName(name);
    if (file == nullptr)
        return QelErrNotFound;
    int32_t result = 0;
    if (!Begin(file, MemCall{MemSlot::Open, mode, 0, 0, BaseText(base)}, &result))
        return result;
    if (!file->exists)
        return Finish(file, QelErrNotFound);
    int32_t access = mode & 3;
    if (access == 3)
        return Finish(file, QelErrBadParameter);
    // Access 0 gives read only, 1 write only and 2 both; 3 was refused above.
    return Finish(file, NewHandle(file, access != 1, access != 0));
}

// The open handle, or null (the call is then not recorded anywhere).
OpenHandle *HandleOf(int32_t handle)
{
    auto found = Reg().handles.find(handle);
    return found == Reg().handles.end() ? nullptr : &found->second;
}

int32_t MemClose(int32_t handle)
{
    std::lock_guard guard(Reg().lock);
    OpenHandle *open = HandleOf(handle);
    if (open == nullptr)
        return QelErrBadHandle;
    // Copied out first, since the erase destroys the entry that open points to.
    MemFile *file = open->file;
    Reg().handles.erase(handle); // a close always frees the handle
    int32_t result = 0;
    if (!Begin(file, MemCall{MemSlot::Close, handle, 0, 0, {}}, &result))
        return result;
    return Finish(file, 0);
}

// How many bytes this read or write may move: the short call's limit.
int64_t Allowed(const MemFile *file, int32_t count)
{
    // Valid only after Begin has recorded the call, as shortCall is compared with a count that
    // includes it.
    if (file->shortCall == file->totalCalls())
        return std::min<int64_t>(count, std::max<int32_t>(file->shortBytes, 0));
    return count;
}

// The start of a read or write: records the call and checks the handle's
// access and the arguments.  The handle when the transfer may go on, else
// null with *result the call's answer.
OpenHandle *BeginTransfer(MemSlot slot, int32_t handle, const void *bytes, int32_t count, int32_t *result)
{
    OpenHandle *open = HandleOf(handle);
    if (open == nullptr) {
        *result = QelErrBadHandle;
        return nullptr;
    }
    // Comes before the access and argument checks, so refused transfers are counted too and an
    // injected failure wins over their errors.
    if (!Begin(open->file, MemCall{slot, count, 0, 0, {}}, result))
        return nullptr;
    if (!(slot == MemSlot::Write ? open->canWrite : open->canRead))
        *result = Finish(open->file, QelErrAccessDenied);
    else if (count < 0 || (count > 0 && bytes == nullptr))
        *result = Finish(open->file, QelErrBadParameter);
    else
        return open;
    return nullptr;
}

int32_t MemWrite(int32_t handle, const void *data, int32_t count)
{
    std::lock_guard guard(Reg().lock);
    int32_t result = 0;
    OpenHandle *open = BeginTransfer(MemSlot::Write, handle, data, count, &result);
    if (open == nullptr)
        return result;
    MemFile *file = open->file;
    int64_t moved = Allowed(file, count);
    // Only ever grows the file. With 6 bytes, position 10 and 4 to move, it becomes 14 long and
    // resize fills bytes 6 to 9 with zeros.
    if (open->pos + moved > static_cast<int64_t>(file->bytes.size()))
        file->bytes.resize(static_cast<std::size_t>(open->pos + moved));
    // A count of 0 may come with a null pointer, which memcpy must not be given even for no bytes.
    if (moved > 0)
        std::memcpy(file->bytes.data() + open->pos, data, static_cast<std::size_t>(moved));
    open->pos += moved;
    // A short write keeps what it moved: asked for 100 with shortBytes 40, 40 bytes land, the
    // position advances by 40 and the answer is QelErrShortWrite.
    return Finish(file, moved == count ? 0 : QelErrShortWrite);
}

int32_t MemRead(int32_t handle, void *buffer, int32_t count)
{
    std::lock_guard guard(Reg().lock);
    int32_t result = 0;
    OpenHandle *open = BeginTransfer(MemSlot::Read, handle, buffer, count, &result);
    if (open == nullptr)
        return result;
    MemFile *file = open->file;
    int64_t size = static_cast<int64_t>(file->bytes.size());
    // With 10 bytes, position 8 and count 4, this gives 2; at position 12 the difference is -2 and
    // becomes 0, the end of the file. The upper bound cannot be negative, as clamp requires,
    // because BeginTransfer refused negative counts.
    int64_t moved = std::clamp<int64_t>(size - open->pos, 0, Allowed(file, count));
    if (file->readLimit >= 0)
        moved = std::min<int64_t>(moved, file->readLimit);
    if (moved > 0)
        std::memcpy(buffer, file->bytes.data() + open->pos, static_cast<std::size_t>(moved));
    open->pos += moved;
    return Finish(file, static_cast<int32_t>(moved));
}

int32_t MemSeek(int32_t handle, int32_t offset, int32_t origin)
{
    std::lock_guard guard(Reg().lock);
    OpenHandle *open = HandleOf(handle);
    if (open == nullptr)
        return QelErrBadHandle;
    MemFile *file = open->file;
    int32_t result = 0;
    if (!Begin(file, MemCall{MemSlot::Seek, offset, origin, 0, {}}, &result))
        return result;
    int64_t from = origin == 0 ? 0 : origin == 1 ? open->pos : static_cast<int64_t>(file->bytes.size());
    if (origin < 0 || origin > 2)
        return Finish(file, QelErrBadParameter);
    // Added in 64 bits so that a large position plus a large offset cannot overflow before the
    // range check. A target past the end is accepted and leaves the file's size alone until a
    // write.
    int64_t target = from + offset;
    if (target < 0 || target > INT32_MAX)
        return Finish(file, QelErrSeek);
    open->pos = target;
    return Finish(file, static_cast<int32_t>(target));
}

} // namespace

MemFile::MemFile()
{
    std::lock_guard guard(Reg().lock);
    name_ = "mem:" + std::to_string(Reg().nextFile++);
    // The registry keeps this raw address, so the object must stay where it is; the destructor
    // takes it out again.
    Reg().files[name_] = this;
}

MemFile::MemFile(std::vector<unsigned char> contents) : MemFile()
{
    bytes = std::move(contents);
    exists = true;
}

MemFile::~MemFile()
{
    std::lock_guard guard(Reg().lock);
    Reg().files.erase(name_);
    // Dropped under the same lock as the name, so no later table call can reach this object by
    // either route.
    std::erase_if(Reg().handles, [this](const auto &entry) { return entry.second.file == this; });
}

int MemFile::count(MemSlot slot) const
{
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [slot](const MemCall &call) { return call.slot == slot; }));
}

std::vector<int32_t> MemFile::sizes(MemSlot slot) const
{
    std::vector<int32_t> result;
    for (const MemCall &call : calls)
        if (call.slot == slot)
            result.push_back(call.arg);
    return result;
}

int MemFile::openHandles() const
{
    std::lock_guard guard(Reg().lock);
    return static_cast<int>(std::count_if(Reg().handles.begin(), Reg().handles.end(),
                                          [this](const auto &entry) { return entry.second.file == this; }));
}

void MemFile::clearCalls()
{
    // totalCalls() returns to 0 but failCall and shortCall keep their values, so a failCall of 1
    // now means the next call.
    calls.clear();
}

QelIOFns MemIoTable()
{
    // Value-initialised, so a member not set below is zero. The functions find their state in the
    // registry, so one table serves every MemFile.
    QelIOFns table{};
    table.version = 2;
    table.create = MemCreate;
    table.remove = MemRemove;
    table.open = MemOpen;
    table.close = MemClose;
    table.write = MemWrite;
    table.read = MemRead;
    table.seek = MemSeek;
    table.spare = nullptr;
    return table;
}
