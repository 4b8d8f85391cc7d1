// The in-memory I/O table: the slots' rules, once, over every MemIoFile.

#include "memio.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "qelerror.h"

namespace {

// Serves the calls of an I/O table from byte vectors in memory. A MemIoFile enters the shared
// registry under its name when constructed; create and open turn that name into a numbered handle
// with a position and access rights, and the calls on handles go back through it to the file. A
// slot function holds the registry's mutex throughout, lets the file's Begin admit or answer the
// call, does its checks and work, and passes its own answer through End. Exceptions are turned
// into QelErrNoMemory, so none crosses the table.
constexpr int32_t CreateNewFlag = 0x8000;

// The file is not owned; its destructor erases the handles that point to it. The position may lie
// beyond the end of the contents, since Seek permits that.
struct OpenHandle {
    MemIoFile *file;
    int64_t pos;
    bool canRead;
    bool canWrite;
};

// Everything the table's functions share, under one mutex.
struct Registry {
    // Not recursive: the constructor and destructor of MemIoFile and openHandles lock it too, so a
    // hook called from a slot must use none of them.
    std::mutex lock;
    // The transparent comparison lets BeginNamed search by string_view without building a string.
    std::map<std::string, MemIoFile *, std::less<>> files;
    std::map<int32_t, OpenHandle> handles;
    unsigned long nextFile = 1;
    // Counts upward and never goes back, so a closed handle's number is not given out again.
    int32_t nextHandle = 100;
};

Registry &Reg()
{
    // Built on first use, so a file constructed during static initialisation already finds it
    // ready.
    static Registry registry;
    return registry;
}

// Bytes held for the process's life, read only.
class HeldBytes final : public MemIoFile {
public:
    // Null bytes become an empty vector, so Contents always has something to dereference.
    explicit HeldBytes(MemBytes bytes)
        : MemIoFile("memory:"), bytes_(bytes ? std::move(bytes) : std::make_shared<const std::vector<uint8_t>>())
    {
    }

protected:
    const std::vector<unsigned char> &Contents() const override { return *bytes_; }

private:
    MemBytes bytes_;
};

} // namespace

// The slots, with access to the files' hooks.
struct MemIoSlots {
    // The start of a call on a named file: the file, its call begun; else
    // null with *result the call's answer (unknown for a name no file has).
    static MemIoFile *BeginNamed(const char *name, int32_t unknown, MemSlot slot, int32_t arg, const char *base,
                                 int32_t *result)
    {
        // A null name is treated like a name that is not registered.
        auto found = name == nullptr ? Reg().files.end() : Reg().files.find(std::string_view(name));
        if (found == Reg().files.end()) {
            *result = unknown;
            return nullptr;
        }
        // When Begin refuses, it has supplied *result itself, and the caller returns that without
        // calling End.
        return found->second->Begin(slot, arg, 0, base, result) ? found->second : nullptr;
    }

    static OpenHandle *HandleOf(int32_t handle)
    {
        // Map entries do not move when others are added or erased, so the pointer holds until this
        // handle is erased, provided the lock is kept.
        auto found = Reg().handles.find(handle);
        return found == Reg().handles.end() ? nullptr : &found->second;
    }

    static int32_t NewHandle(MemIoFile *file, bool canRead, bool canWrite)
    {
        // Stopping here keeps the increment below from overflowing; the last handle given out is
        // INT32_MAX - 1.
        if (Reg().nextHandle == INT32_MAX)
            return QelErrNoMemory;
        const int32_t handle = Reg().nextHandle++;
        Reg().handles[handle] = OpenHandle{file, 0, canRead, canWrite};
        return handle;
    }

    static int32_t Create(const char *name, int32_t, int32_t, const char *base, int32_t flags) noexcept
    {
        try {
            std::lock_guard guard(Reg().lock);
            int32_t result = 0;
            MemIoFile *file = BeginNamed(name, QelErrCreate, MemSlot::Create, flags, base, &result);
            if (file == nullptr)
                return result;
            std::vector<unsigned char> *bytes = file->Writable();
            // With 0x8000 in flags a file that is present is refused; without it the same file is
            // emptied and opened.
            if (bytes == nullptr || (file->Present() && (flags & CreateNewFlag) != 0))
                return file->End(QelErrCreate);
            // The handle is obtained before the bytes are cleared, so running out of handles
            // leaves the old contents intact.
            const int32_t handle = NewHandle(file, true, true);
            if (handle >= 0) {
                bytes->clear();
                file->SetPresent(true);
            }
            return file->End(handle);
        } catch (...) {
            return QelErrNoMemory;
        }
    }

    static int32_t Remove(const char *name, int32_t) noexcept
    {
        try {
            std::lock_guard guard(Reg().lock);
            int32_t result = 0;
            MemIoFile *file = BeginNamed(name, QelErrNotFound, MemSlot::Remove, 0, nullptr, &result);
            if (file == nullptr)
                return result;
            // Tested before presence, so a file without writable bytes answers QelErrDelete even
            // when it is absent.
            std::vector<unsigned char> *bytes = file->Writable();
            if (bytes == nullptr)
                return file->End(QelErrDelete);
            if (!file->Present())
                return file->End(QelErrNotFound);
            // The name stays registered and open handles stay valid; they read 0 bytes from now
            // on, and a later create can make the file present again.
            bytes->clear();
            file->SetPresent(false);
            return file->End(0);
        } catch (...) {
            return QelErrNoMemory;
        }
    }

    static int32_t Open(const char *name, int32_t, int32_t, const char *base, int32_t mode) noexcept
    {
        try {
            std::lock_guard guard(Reg().lock);
            int32_t result = 0;
            MemIoFile *file = BeginNamed(name, QelErrNotFound, MemSlot::Open, mode, base, &result);
            if (file == nullptr)
                return result;
            if (!file->Present())
                return file->End(QelErrNotFound);
            // The low two bits choose access: 0 reads, 1 writes, 2 does both, and 3 is refused.
            // Mode 0x42 thus gives 2, a handle that can read and write; the higher bits reach
            // Begin but decide nothing here.
            const int32_t access = mode & 3;
            if (access == 3)
                return file->End(QelErrBadParameter);
            if (access != 0 && file->Writable() == nullptr)
                return file->End(QelErrAccessDenied); // held bytes are never written
            return file->End(NewHandle(file, access != 1, access != 0));
        } catch (...) {
            return QelErrNoMemory;
        }
    }

    static int32_t Close(int32_t handle) noexcept
    {
        try {
            std::lock_guard guard(Reg().lock);
            OpenHandle *open = HandleOf(handle);
            if (open == nullptr)
                return QelErrBadHandle;
            // Copied out first, because the erase destroys the entry that open points to while
            // Begin and End still need the file.
            MemIoFile *file = open->file;
            Reg().handles.erase(handle); // a close always frees the handle
            int32_t result = 0;
            if (!file->Begin(MemSlot::Close, handle, 0, nullptr, &result))
                return result;
            return file->End(0);
        } catch (...) {
            return QelErrNoMemory;
        }
    }

    // The start of a read or write: the call begun, the handle's access and
    // the arguments checked.  The handle when the transfer may go on, else
    // null with *result the call's answer.
    static OpenHandle *BeginTransfer(MemSlot slot, int32_t handle, const void *bytes, int32_t count, int32_t *result)
    {
        // An unknown handle leads to no file, so neither Begin nor End runs for it.
        OpenHandle *open = HandleOf(handle);
        if (open == nullptr) {
            *result = QelErrBadHandle;
            return nullptr;
        }
        if (!open->file->Begin(slot, count, 0, nullptr, result))
            return nullptr;
        // Access is judged before the arguments: a count of -1 on a handle without the needed
        // access gives QelErrAccessDenied, not QelErrBadParameter. A null pointer is accepted when
        // count is 0.
        if (!(slot == MemSlot::Write ? open->canWrite : open->canRead))
            *result = open->file->End(QelErrAccessDenied);
        else if (count < 0 || (count > 0 && bytes == nullptr))
            *result = open->file->End(QelErrBadParameter);
        else
            return open;
        return nullptr;
    }

    static int32_t Write(int32_t handle, const void *data, int32_t count) noexcept
    {
        try {
            std::lock_guard guard(Reg().lock);
            int32_t result = 0;
            OpenHandle *open = BeginTransfer(MemSlot::Write, handle, data, count, &result);
            if (open == nullptr)
                return result;
            MemIoFile *file = open->file;
            std::vector<unsigned char> *bytes = file->Writable();
            // The file may allow less than was asked: with count 10 and 4 allowed, 4 bytes are
            // stored, the position moves by 4 and the answer is QelErrShortWrite.
            const int64_t moved = std::clamp<int64_t>(file->Allowed(MemSlot::Write, count), 0, count);
            // Growing fills any gap with zeros: with size 3, position 5 and 2 bytes to move, the
            // size becomes 7 and bytes 3 and 4 are zero.
            if (open->pos + moved > static_cast<int64_t>(bytes->size()))
                bytes->resize(static_cast<std::size_t>(open->pos + moved));
            // With nothing to move data may be null, which memcpy must not be given.
            if (moved > 0)
                std::memcpy(bytes->data() + open->pos, data, static_cast<std::size_t>(moved));
            open->pos += moved;
            return file->End(moved == count ? 0 : QelErrShortWrite);
        } catch (...) {
            return QelErrNoMemory;
        }
    }

    static int32_t Read(int32_t handle, void *buffer, int32_t count) noexcept
    {
        try {
            std::lock_guard guard(Reg().lock);
            int32_t result = 0;
            OpenHandle *open = BeginTransfer(MemSlot::Read, handle, buffer, count, &result);
            if (open == nullptr)
                return result;
            MemIoFile *file = open->file;
            const std::vector<unsigned char> &bytes = file->Contents();
            const int64_t size = static_cast<int64_t>(bytes.size());
            // With size 10, position 8 and 5 allowed, 2 bytes are moved. A position past the end
            // makes the difference negative, which the clamp turns into 0, so reading there
            // returns 0 and no error.
            const int64_t moved = std::clamp<int64_t>(size - open->pos, 0, file->Allowed(MemSlot::Read, count));
            if (moved > 0)
                std::memcpy(buffer, bytes.data() + open->pos, static_cast<std::size_t>(moved));
            open->pos += moved;
            return file->End(static_cast<int32_t>(moved));
        } catch (...) {
            return QelErrNoMemory;
        }
    }

    static int32_t Seek(int32_t handle, int32_t offset, int32_t origin) noexcept
    {
        try {
            std::lock_guard guard(Reg().lock);
            OpenHandle *open = HandleOf(handle);
            if (open == nullptr)
                return QelErrBadHandle;
            MemIoFile *file = open->file;
            int32_t result = 0;
            if (!file->Begin(MemSlot::Seek, offset, origin, nullptr, &result))
                return result;
            if (origin < 0 || origin > 2)
                return file->End(QelErrBadParameter);
            const int64_t size = static_cast<int64_t>(file->Contents().size());
            const int64_t from = origin == 0 ? 0 : origin == 1 ? open->pos : size;
            // Summed in 64 bits so that it cannot overflow. With size 10 and origin 2, offset -4
            // gives 6, while -11 gives -1 and fails with the position unchanged. A target past the
            // end is accepted, and the contents do not grow until a write.
            const int64_t target = from + offset;
            if (target < 0 || target > INT32_MAX)
                return file->End(QelErrSeek);
            open->pos = target;
            return file->End(static_cast<int32_t>(target));
        } catch (...) {
            return QelErrNoMemory;
        }
    }
};

// The number comes from one counter shared by all prefixes, so the first file, if its prefix is
// "memory:", is "memory:1". The registry keeps this object's address, so the object must stay
// where it was built.
MemIoFile::MemIoFile(const std::string &prefix)
{
    std::lock_guard guard(Reg().lock);
    name_ = prefix + std::to_string(Reg().nextFile++);
    Reg().files[name_] = this;
}

// Handles still open on the file go with it, so later calls on them answer QelErrBadHandle instead
// of following a dead pointer.
MemIoFile::~MemIoFile()
{
    std::lock_guard guard(Reg().lock);
    Reg().files.erase(name_);
    std::erase_if(Reg().handles, [this](const auto &entry) { return entry.second.file == this; });
}

int MemIoFile::openHandles() const
{
    std::lock_guard guard(Reg().lock);
    return static_cast<int>(std::count_if(Reg().handles.begin(), Reg().handles.end(),
                                          [this](const auto &entry) { return entry.second.file == this; }));
}

std::string MemIoRegister(MemBytes bytes)
{
    // Held for the process's life: the names handed out stay good.
    static std::vector<std::unique_ptr<HeldBytes>> *held = new std::vector<std::unique_ptr<HeldBytes>>;
    // Built before the lock is taken, because the base constructor locks the same mutex.
    auto file = std::make_unique<HeldBytes>(std::move(bytes));
    std::string name = file->name();
    // Declared after file, so if push_back throws, the mutex is released before the file's
    // destructor locks it.
    std::lock_guard guard(Reg().lock);
    held->push_back(std::move(file));
    return name;
}

QelIOFns MemIoTable()
{
    // Value-initialised, so members not assigned below do not hold indeterminate values.
    QelIOFns table{};
    table.version = 2;
    table.create = MemIoSlots::Create;
    table.remove = MemIoSlots::Remove;
    table.open = MemIoSlots::Open;
    table.close = MemIoSlots::Close;
    table.write = MemIoSlots::Write;
    table.read = MemIoSlots::Read;
    table.seek = MemIoSlots::Seek;
    table.spare = nullptr;
    return table;
}
