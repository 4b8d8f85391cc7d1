// The one place where the system's heap is reached.  Driver objects, pages,
// file records and memory blocks are all allocated here, so that a test can
// make the n-th allocation fail and check that every caller copes.
#ifndef QEL_SUPPORT_ALLOCATOR_H
#define QEL_SUPPORT_ALLOCATOR_H

#include <cstddef>

// Zero-filled memory, the counterpart of local memory: null when refused.
void *LocalAllocZero(std::size_t size) noexcept;
void LocalRelease(void *block) noexcept;

// Raw heap calls behind every allocation of the driver and its modules.
void *HeapAlloc(std::size_t size, bool zero) noexcept;
void *HeapResize(void *block, std::size_t size) noexcept;
void HeapRelease(void *block) noexcept;

// A test hook consulted before every allocation and resize; when it returns
// true the request is refused.  Null (the default) refuses nothing.  The
// hook may be called from any thread.
using AllocFaultHook = bool (*)(std::size_t size);
void AllocSetFaultHook(AllocFaultHook hook) noexcept;

#endif
