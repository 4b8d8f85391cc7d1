// Life of the record behind each handle.

#include "filerec.h"

#include "allocator.h"
#include "urlaccess.h"

// Makes and frees handle records; descriptor 0 is a real one, so a zero-filled record needs -1 to
// mean none.
QelFileRec *QelFileRecNew() noexcept
{
    auto *rec = static_cast<QelFileRec *>(LocalAllocZero(sizeof(QelFileRec)));
    if (rec != nullptr)
        rec->osHandle = -1;
    return rec;
}

void QelFileRecFree(QelFileRec *rec) noexcept
{
    if (rec == nullptr)
        return;
    // UrlRelease takes the record itself, so it must run before the memory goes.
    UrlRelease(rec);
    LocalRelease(rec);
}
