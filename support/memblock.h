// Locked memory blocks.  Two families, each resized and released only by
// its own operations:
//  - header-word blocks (MemAlloc, MemRealloc, MemFree) carry their handle
//    in a hidden word just before the caller's first byte, so the address
//    alone is enough to resize or release them;
//  - shared blocks (MemAllocShared, ...) start at the block itself and are
//    found again from their address.
// A refused request yields null and nothing else; callers decide.
#ifndef QEL_SUPPORT_MEMBLOCK_H
#define QEL_SUPPORT_MEMBLOCK_H

#include <cstdint>

inline constexpr uint32_t MemZeroInit = 1; // new bytes read as zero (on resize: the bytes added)
inline constexpr uint32_t MemShare = 2;    // the block is requested shareable (allocation only)

void *MemAlloc(uint32_t size, uint32_t options) noexcept;
void *MemRealloc(void *address, uint32_t size, uint32_t options) noexcept;
int32_t MemFree(void *address) noexcept;

void *MemAllocShared(uint32_t size, uint32_t options) noexcept;
void *MemReallocShared(void *address, uint32_t size, uint32_t options) noexcept;
int32_t MemFreeShared(void *address) noexcept;

#endif
