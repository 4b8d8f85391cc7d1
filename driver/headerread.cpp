// The CALS header reader.  (Placeholder until the reader lands.)

#include "header.h"

int32_t HeaderRead(QelCalsDoc *, QelCalsPage *) noexcept { return QelErrBadFormat; }
