// Local files.  (Placeholder until the local file operations land.)

#include "qelfile.h"
#include "filerec.h"

extern "C" {
int32_t QelFileCreate(const char *, int32_t, int32_t, const char *, int32_t) noexcept { return QelErrCreate; }
int32_t QelFileRemove(const char *, int32_t) noexcept { return QelErrDelete; }
int32_t QelFileOpen(const char *, int32_t, int32_t, const char *, int32_t) noexcept { return QelErrOpen; }
int32_t QelFileClose(int32_t) noexcept { return QelErrBadHandle; }
int32_t QelFileWrite(int32_t, const void *, int32_t) noexcept { return QelErrBadHandle; }
int32_t QelFileRead(int32_t, void *, int32_t) noexcept { return QelErrBadHandle; }
int32_t QelFileSeek(int32_t, int32_t, int32_t) noexcept { return QelErrBadHandle; }
}

QelIOFns QelFileDefaultTable() noexcept
{
    return QelIOFns{2, 0, QelFileCreate, QelFileRemove, QelFileOpen, QelFileClose,
                    QelFileWrite, QelFileRead, QelFileSeek, nullptr};
}

void QelFileRecFree(QelFileRec *) noexcept {}
