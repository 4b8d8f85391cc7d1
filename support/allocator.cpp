/*
 * Forwards allocation, resizing and release to the C heap, asking one process-wide hook before the
 * first two, so that a refusal looks to callers just like exhausted memory.
 */
#include "allocator.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<AllocFaultHook> faultHook{nullptr};

bool Refused(std::size_t size) noexcept
{
    AllocFaultHook hook = faultHook.load(std::memory_order_acquire);
    return hook != nullptr && hook(size);
}
} // namespace

void AllocSetFaultHook(AllocFaultHook hook) noexcept
{
    faultHook.store(hook, std::memory_order_release);
}

void *HeapAlloc(std::size_t size, bool zero) noexcept
{
    if (Refused(size))
        return nullptr;
    // A zero-byte request still yields a distinct block.
    if (size == 0)
        size = 1;
    return zero ? std::calloc(1, size) : std::malloc(size);
}

void *HeapResize(void *block, std::size_t size) noexcept
{
    // Refusing before realloc runs leaves the old block valid and still owned by the caller, as a
    // failed realloc does.
    if (Refused(size))
        return nullptr;
    return std::realloc(block, size == 0 ? 1 : size);
}

void HeapRelease(void *block) noexcept
{
    std::free(block);
}

void *LocalAllocZero(std::size_t size) noexcept
{
    return HeapAlloc(size, true);
}

void LocalRelease(void *block) noexcept
{
    HeapRelease(block);
}
