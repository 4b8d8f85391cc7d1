// Movable memory blocks with handles, the counterpart of system global
// memory.  A handle is the address of a block record that knows its size;
// locking yields the data address, which stays put until the block is
// unlocked and resized.  Only the memory-block module uses these.
#ifndef QEL_SUPPORT_GLOBALMEM_H
#define QEL_SUPPORT_GLOBALMEM_H

#include <cstddef>
#include <cstdint>

struct GlobalBlock;
using GlobalHandle = GlobalBlock *;

inline constexpr uint32_t GlobalMoveable = 0x0002;
inline constexpr uint32_t GlobalZeroInit = 0x0040;
inline constexpr uint32_t GlobalShare = 0x2000;

GlobalHandle GlobalAllocBlock(uint32_t flags, std::size_t bytes) noexcept;
void *GlobalLockBlock(GlobalHandle handle) noexcept;
void GlobalUnlockBlock(GlobalHandle handle) noexcept;
// Resizes an unlocked block, which may move; the result is the handle to
// use from then on, null on failure with the old block untouched.  With
// GlobalZeroInit the bytes added by growing read as zero.
GlobalHandle GlobalReAllocBlock(GlobalHandle handle, std::size_t bytes, uint32_t flags) noexcept;
void GlobalFreeBlock(GlobalHandle handle) noexcept;
// The handle of the block whose data start at address.
GlobalHandle GlobalHandleOf(const void *address) noexcept;

#endif
