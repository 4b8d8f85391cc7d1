// The CALS Type 1 header: sixteen 128-byte ASCII records before the image
// data.  The reader parses it in place in the document's read buffer; the
// writer produces it from a page's tags.
#ifndef QEL_DRIVER_HEADER_H
#define QEL_DRIVER_HEADER_H

#include <cstdint>

#include "calsdoc.h"

constexpr int32_t HeaderRecordSize = 128;
constexpr int32_t HeaderRecordCount = 16;
constexpr int32_t HeaderSize = HeaderRecordSize * HeaderRecordCount;

// Parses the header of the page's document, whose stream stands at byte 0:
// 0 with the page's width, length, XResolution, Orientation and text
// entries set (headerrecords.h) and the buffer on
// the first data byte, or a negative code: QelErrBadFormat, with the page
// unchanged, for a header that is not a CALS Type 1 one; the tag service's
// own code when a value cannot be stored.
int32_t HeaderRead(QelCalsDoc *doc, QelCalsPage *page) noexcept;
// Whether the page's tags make a header, without writing: 0, the tag
// service's own code when a value cannot be read, or QelErrBadParameter
// for a value that does not fit its record.  What HeaderWrite checks first;
// a caller that must change the file before the header (replacing it, say)
// asks this beforehand.
int32_t HeaderCheck(const QelCalsPage *page) noexcept;
// Writes the sixteen records from the page's tags: 0, or -1 with the code
// in the document's lastError.  Before any write, the codes of HeaderCheck.
int32_t HeaderWrite(QelCalsPage *page) noexcept;

#endif
