// The process-wide table that turns the integer handles of the default I/O
// functions into their records.  A handle carries its slot and that slot's
// generation, so a closed, stale or made-up handle is refused instead of
// reaching freed memory.  Handles are never negative and never -1.
#ifndef QEL_FILEIO_HANDLETABLE_H
#define QEL_FILEIO_HANDLETABLE_H

#include <cstdint>

struct QelFileRec;

// Enters rec and returns its new handle, or -1 when every slot is taken.
int32_t HandleTableAdd(QelFileRec *rec) noexcept;
// The record behind a live handle, or null.
QelFileRec *HandleTableGet(int32_t handle) noexcept;
// Takes a live handle out of the table and returns its record, or null;
// the handle is dead from then on.
QelFileRec *HandleTableRemove(int32_t handle) noexcept;

#endif
