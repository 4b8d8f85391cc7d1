// Page data transfer.  (Placeholder until the transfer operations land.)

#include "calsdoc.h"

extern "C" {
int32_t QelCalsPageRead(QelCalsPage *, void *, uint32_t) noexcept { return -1; }
int32_t QelCalsPageWrite(QelCalsPage *, const void *, int32_t) noexcept { return -1; }
int32_t QelCalsPageGetData(QelCalsPage *, TagEntry, int32_t, int32_t, int32_t, void *) noexcept { return QelErrBadParameter; }
}
