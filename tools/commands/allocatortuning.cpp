// The allocator's thresholds; see allocatortuning.h.

#include "commands/allocatortuning.h"

#include <malloc.h>

void TuneAllocator()
{
    // Fixed thresholds (mallopt turns off glibc's own adjusting of them).
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
}
