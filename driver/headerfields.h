// The values of a CALS header's records as files hold them, read from the
// bytes after a record's keyword.  Nothing here knows the page or the
// records' places: the table of header records (headerrecords.h) picks the
// reader of each value, so every field has one definition.
#ifndef QEL_DRIVER_HEADERFIELDS_H
#define QEL_DRIVER_HEADERFIELDS_H

#include <cstdint>

// A record's value: its bytes from the first one after the keyword's colon
// and the spaces after it, to the record's end.
struct HeaderValue {
    const uint8_t *bytes;
    int32_t size;
};

// A number is one to six decimal digits after optional spaces, and a value
// ends at the record's end, a space or a control byte (NUL padding, a tab,
// a line end); anything else after it, a stray letter say, makes the
// record malformed.

// "rpelcnt": width, a comma with optional spaces around it, length.
// 0 with both counts, or QelErrBadFormat with neither changed.
int32_t HeaderParsePelCount(HeaderValue value, int32_t *width, int32_t *length) noexcept;
// "rtype": the raster type.  0 with it, or QelErrBadFormat with it unchanged.
int32_t HeaderParseRasterType(HeaderValue value, int32_t *type) noexcept;
// "rdensty": the density when the record holds one from 1 to 9999, else 0.
int32_t HeaderParseDensity(HeaderValue value) noexcept;
// "rorient": the TIFF Orientation (format/orientation.h): a pair the
// format defines by its definition, a line progression of 000 or 180 as
// the absolute angle some writers put there; 1 for a value that is
// malformed or names no orientation.
int32_t HeaderParseOrientation(HeaderValue value) noexcept;
// A text record's value: its bytes up to the first NUL, CR or LF, less the
// spaces, tabs and other control bytes that pad its end, copied into out
// (HeaderRecordSize + 1 bytes) with a terminator.  Bytes inside the text
// stay as the file holds them.  Returns the text's length.
int32_t HeaderParseText(HeaderValue value, char *out) noexcept;

// The density written for an XResolution of numerator/denominator: the
// quotient rounded up, or -1 when the denominator is not positive or the
// density falls outside 1 to 9999.
int32_t HeaderDensity(int32_t numerator, int32_t denominator) noexcept;
// Whether a text may be written into a record: printable ASCII (0x20 to
// 0x7E) only.
bool HeaderIsPrintable(const char *text, int32_t size) noexcept;

#endif
