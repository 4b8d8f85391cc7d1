/*
 * Puts a record of size, flags and lock count in front of the data and uses the record's address
 * as the handle. Locking raises the count and yields the data address; a resize may move the
 * block, so it is refused until the count is back to zero. Freeing does not look at the count.
 */
#include "globalmem.h"

#include <cstring>
#include <new>

#include "allocator.h"

// The record sits just before the data; its size keeps the data aligned
// for any type.
struct alignas(std::max_align_t) GlobalBlock {
    std::size_t size;
    uint32_t flags;
    int32_t locks;
};

namespace {
unsigned char *DataOf(GlobalBlock *block) noexcept
{
    return reinterpret_cast<unsigned char *>(block + 1);
}

// Without this check the sum of record and data sizes could wrap to a small allocation.
bool SizeFits(std::size_t bytes) noexcept
{
    return bytes <= SIZE_MAX - sizeof(GlobalBlock);
}
} // namespace

GlobalHandle GlobalAllocBlock(uint32_t flags, std::size_t bytes) noexcept
{
    if (!SizeFits(bytes))
        return nullptr;
    void *raw = HeapAlloc(sizeof(GlobalBlock) + bytes, (flags & GlobalZeroInit) != 0);
    if (raw == nullptr)
        return nullptr;
    auto *block = new (raw) GlobalBlock{bytes, flags, 0};
    return block;
}

void *GlobalLockBlock(GlobalHandle handle) noexcept
{
    ++handle->locks;
    return DataOf(handle);
}

void GlobalUnlockBlock(GlobalHandle handle) noexcept
{
    if (handle->locks > 0)
        --handle->locks;
}

GlobalHandle GlobalReAllocBlock(GlobalHandle handle, std::size_t bytes, uint32_t flags) noexcept
{
    if (!SizeFits(bytes) || handle->locks != 0)
        return nullptr;
    // Read before the resize, since realloc may already have released the old record.
    const std::size_t oldSize = handle->size;
    void *raw = HeapResize(handle, sizeof(GlobalBlock) + bytes);
    if (raw == nullptr)
        return nullptr;
    auto *block = static_cast<GlobalBlock *>(raw);
    if ((flags & GlobalZeroInit) != 0 && bytes > oldSize)
        std::memset(DataOf(block) + oldSize, 0, bytes - oldSize);
    block->size = bytes;
    return block;
}

void GlobalFreeBlock(GlobalHandle handle) noexcept
{
    if (handle != nullptr)
        HeapRelease(handle);
}

// Steps back one record, so the address must be exactly the one locking returned.
GlobalHandle GlobalHandleOf(const void *address) noexcept
{
    auto *data = static_cast<unsigned char *>(const_cast<void *>(address));
    return reinterpret_cast<GlobalBlock *>(data) - 1;
}
