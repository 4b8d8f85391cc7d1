// The buffered byte stream over a document's file.  All five operations
// work on the stream fields of the driver object, reach the file only
// through its I/O table, and leave recording failures to their callers.
#ifndef QEL_DRIVER_STREAM_H
#define QEL_DRIVER_STREAM_H

#include <cstdint>

#include "calsdoc.h"

// Refills the buffer from filePos with up to 8192 bytes, never past
// fileSize: the byte count now buffered, or a negative code with the
// buffer fields unchanged.  Sets atEnd when the fill reaches fileSize.
int32_t StreamFill(QelCalsDoc *doc) noexcept;
// One read call of count bytes: 0, QelErrShortRead, or the read's code.
int32_t StreamReadExact(QelCalsDoc *doc, void *destination, int32_t count) noexcept;
// One write call of count bytes (none for 0): the write's result.  The
// first write to an existing file opened for writing replaces the file
// first (DocReplaceFile); a failed replacement is returned instead.
int32_t StreamWrite(QelCalsDoc *doc, const void *data, int32_t count) noexcept;
// Seeks, without a call when origin is 0 and offset is filePos: the new
// position or the seek's code, kept in filePos either way.
int32_t StreamSeek(QelCalsDoc *doc, int32_t offset, int32_t origin) noexcept;

#endif
