#include "memblock.h"

#include <cstring>

#include "globalmem.h"

namespace {
// The hidden word takes the handle's width.
constexpr std::size_t HeaderWord = sizeof(GlobalHandle);

uint32_t AllocFlags(uint32_t options) noexcept
{
    return GlobalMoveable | (options & MemZeroInit) * GlobalZeroInit |
           (options & MemShare) * (GlobalShare / MemShare);
}

uint32_t ResizeFlags(uint32_t options) noexcept
{
    return (options & MemZeroInit) != 0 ? GlobalZeroInit : 0;
}

void *StoreHandle(GlobalHandle handle) noexcept
{
    auto *base = static_cast<unsigned char *>(GlobalLockBlock(handle));
    std::memcpy(base, &handle, HeaderWord);
    return base + HeaderWord;
}

GlobalHandle LoadHandle(void *address) noexcept
{
    GlobalHandle handle;
    std::memcpy(&handle, static_cast<unsigned char *>(address) - HeaderWord, HeaderWord);
    return handle;
}
} // namespace

void *MemAlloc(uint32_t size, uint32_t options) noexcept
{
    GlobalHandle handle = GlobalAllocBlock(AllocFlags(options), std::size_t{size} + HeaderWord);
    return handle == nullptr ? nullptr : StoreHandle(handle);
}

void *MemRealloc(void *address, uint32_t size, uint32_t options) noexcept
{
    GlobalHandle handle = LoadHandle(address);
    GlobalUnlockBlock(handle);
    GlobalHandle resized = GlobalReAllocBlock(handle, std::size_t{size} + HeaderWord, ResizeFlags(options));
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
