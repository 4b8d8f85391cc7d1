// The values of a CALS header's records, read from and written into one
// 128-byte record.  Everything here works on a plain record buffer, so the
// reader and the writer share one definition of each field.
#ifndef QEL_DRIVER_HEADERFIELDS_H
#define QEL_DRIVER_HEADERFIELDS_H

#include <cstdint>

// What the writer puts into the three value records.
struct HeaderValues {
    int32_t width;        // ImageWidth, 0 to 999999
    int32_t length;       // ImageLength, 0 to 999999
    int32_t orientation;  // TIFF Orientation; its rotation becomes the pel path
    int32_t density;      // pels per inch, 1 to 9999
};

// Reading.  Each takes a record of HeaderRecordSize bytes that begins with
// the record's keyword and reads the value that follows it as files in the
// wild write it: optional spaces, then one to six decimal digits, the value
// ending at a space, a control byte (NUL padding, a line end) or the
// record's end.
// "rpelcnt: ": width, a comma with optional spaces around it, length.
// 0 with both counts, or QelErrBadFormat with neither changed.
int32_t HeaderParsePelCount(const uint8_t *record, int32_t *width, int32_t *length) noexcept;
// "rtype: ": the raster type.  0 with it, or QelErrBadFormat.
int32_t HeaderParseRasterType(const uint8_t *record, int32_t *type) noexcept;
// "rdensty: ": the density when the record holds one from 1 to 9999, else 0.
int32_t HeaderParseDensity(const uint8_t *record) noexcept;

// Writing.

// The density written for an XResolution of numerator/denominator: the
// quotient rounded up, or -1 when the denominator is not positive or the
// density falls outside 1 to 9999.
int32_t HeaderDensity(int32_t numerator, int32_t denominator) noexcept;
// The pel-path rotation of a TIFF Orientation: 0, 90, 180 or 270 degrees.
int32_t HeaderRotation(int32_t orientation) noexcept;
// Lays out record k (0 to 15) in out, HeaderRecordSize bytes: its text
// from column 0, its value after it, spaces to the end, no terminator.
void HeaderFormatRecord(int32_t record, const HeaderValues &values, char *out) noexcept;

#endif
