// The C library's allocator as this tool's threads want it.
#ifndef QEL_TOOLS_COMMANDS_ALLOCATORTUNING_H
#define QEL_TOOLS_COMMANDS_ALLOCATORTUNING_H

// Serves blocks of up to 16 MiB (strips being re-coded, band buffers,
// decoded rows) from the heap instead of mapping and unmapping each, and
// keeps up to 32 MiB of freed heap for reuse: every unmapping makes the
// kernel interrupt each core that runs one of the process's threads, and
// with a sheet's strips coded on many threads those interruptions, not
// the coding, came to bound the conversion.  Larger blocks are mapped as
// before, so the peak stays that of the sheet.  Called first in main.
void TuneAllocator();

#endif
