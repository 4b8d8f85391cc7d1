// The buffered stream.  (Placeholder until the stream lands.)

#include "stream.h"

int32_t StreamFill(QelCalsDoc *) noexcept { return QelErrRead; }
int32_t StreamReadExact(QelCalsDoc *, void *, int32_t) noexcept { return QelErrRead; }
int32_t StreamWrite(QelCalsDoc *, const void *, int32_t) noexcept { return QelErrWrite; }
int32_t StreamSeek(QelCalsDoc *, int32_t, int32_t) noexcept { return QelErrSeek; }
