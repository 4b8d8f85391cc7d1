/*
 * Hands out global blocks that are locked from the start, so callers hold plain data addresses.
 * Resizing and releasing first recover the handle, then drop that lock, because a locked block
 * cannot be resized. A resize locks again whether it worked or not, which keeps the count at one
 * between calls.
 */
#include "memblock.h"

#include <cstdint>
#include <cstring>

#include "globalmem.h"

namespace {
// The hidden word takes the handle's width.
constexpr std::size_t HeaderWord = sizeof(GlobalHandle);

uint32_t AllocFlags(uint32_t options) noexcept
{
    // Each masked option is zero or its own bit, so multiplying turns it into the global flag:
    // MemShare gives 2 * (0x2000 / 2) = 0x2000. Both options together give 0x2042.
    return GlobalMoveable | (options & MemZeroInit) * GlobalZeroInit | (options & MemShare) * (GlobalShare / MemShare);
}

uint32_t ResizeFlags(uint32_t options) noexcept
{
    return (options & MemZeroInit) != 0 ? GlobalZeroInit : 0;
}

// Has to run again after each successful resize, because a moved block has a new handle and the
// stored one would be stale.
void *StoreHandle(GlobalHandle handle) noexcept
{
    auto *base = static_cast<unsigned char *>(GlobalLockBlock(handle));
    std::memcpy(base, &handle, HeaderWord);
    return base + HeaderWord;
}

// The system block's size; false when size and the hidden word together do
// not fit in a size_t (a 32-bit build), which would wrap to a small block.
bool BlockBytes(uint32_t size, std::size_t *bytes) noexcept
{
    if (std::size_t{size} > SIZE_MAX - HeaderWord)
        return false;
    *bytes = std::size_t{size} + HeaderWord;
    return true;
}

GlobalHandle LoadHandle(void *address) noexcept
{
    GlobalHandle handle;
    // For a shared block these bytes belong to its record and are no handle, so the two families
    // must not be mixed.
    std::memcpy(&handle, static_cast<unsigned char *>(address) - HeaderWord, HeaderWord);
    return handle;
}
} // namespace

void *MemAlloc(uint32_t size, uint32_t options) noexcept
{
    std::size_t bytes;
    if (!BlockBytes(size, &bytes))
        return nullptr;
    GlobalHandle handle = GlobalAllocBlock(AllocFlags(options), bytes);
    return handle == nullptr ? nullptr : StoreHandle(handle);
}

void *MemRealloc(void *address, uint32_t size, uint32_t options) noexcept
{
    std::size_t bytes;
    if (!BlockBytes(size, &bytes))
        return nullptr;
    GlobalHandle handle = LoadHandle(address);
    GlobalUnlockBlock(handle);
    // Old and new sizes both include the hidden word, so zeroing starts right after the caller's
    // old bytes. With an 8-byte handle, growing from 10 to 20 clears block offsets 18 to 27.
    GlobalHandle resized = GlobalReAllocBlock(handle, bytes, ResizeFlags(options));
    if (resized == nullptr) {
        // The old block stays as it was, locked again for its owner.
        GlobalLockBlock(handle);
        return nullptr;
    }
    return StoreHandle(resized);
}

int32_t MemFree(void *address) noexcept
{
    GlobalHandle handle = LoadHandle(address);
    GlobalUnlockBlock(handle);
    GlobalFreeBlock(handle);
    return 0;
}

// There is no hidden word here, so size is passed on as it is and GlobalAllocBlock's own overflow
// check is enough.
void *MemAllocShared(uint32_t size, uint32_t options) noexcept
{
    GlobalHandle handle = GlobalAllocBlock(AllocFlags(options) | GlobalShare, size);
    return handle == nullptr ? nullptr : GlobalLockBlock(handle);
}

void *MemReallocShared(void *address, uint32_t size, uint32_t options) noexcept
{
    GlobalHandle handle = GlobalHandleOf(address);
    GlobalUnlockBlock(handle);
    GlobalHandle resized = GlobalReAllocBlock(handle, size, ResizeFlags(options));
    if (resized == nullptr) {
        GlobalLockBlock(handle);
        return nullptr;
    }
    return GlobalLockBlock(resized);
}

int32_t MemFreeShared(void *address) noexcept
{
    GlobalHandle handle = GlobalHandleOf(address);
    GlobalUnlockBlock(handle);
    GlobalFreeBlock(handle);
    return 0;
}
