// What the driver does with the header records of the format's table
// (format/records.h): each kind of value there gets its four steps here.
// The reader, the writer and the document's signature check walk the
// format's rows, so a new field is one row there (and, for a new kind of
// value, one kind here).
#ifndef QEL_DRIVER_HEADERRECORDS_H
#define QEL_DRIVER_HEADERRECORDS_H

#include <cstdint>
#include <string_view>

#include "calsdoc.h"
#include "format/records.h"
#include "header.h"
#include "headerfields.h"

// The values of one header, gathered by the reader from the records or by
// the writer from the page's tags.
struct HeaderValues {
    int32_t width;       // ImageWidth, 0 to 999999; -1 until a record gives it
    int32_t length;      // ImageLength, likewise
    int32_t type;        // raster type, 1 for Type 1; -1 until a record gives it
    int32_t orientation; // TIFF Orientation number, as the page tag holds it
    int32_t density;     // pels per inch, 1 to 9999
    // The texts of the text records, by record index, each terminated.
    char texts[HeaderRecordCount][HeaderRecordSize + 1];
};

// Values before any record or tag gave one: no counts, no type, the normal
// page at the default density, empty texts.
void HeaderValuesInit(HeaderValues &values) noexcept;

// What one kind of value does, each with the row it serves.
struct HeaderKind {
    // Reading: the record's value into values: 0, or QelErrBadFormat for a
    // malformed record, with values unchanged.
    int32_t (*parse)(const CalsRecord &field, HeaderValue value, HeaderValues &values) noexcept;
    // Reading, once the whole header is accepted: values into the page's
    // tags; present says whether the header had the record.  0, or the tag
    // service's code.
    int32_t (*store)(const CalsRecord &field, const HeaderValues &values, bool present, QelCalsPage *page) noexcept;
    // Writing: the page's tags into values: 0, the code of a tag read that
    // failed, or QelErrBadParameter for a value the record cannot carry.
    int32_t (*take)(const CalsRecord &field, const QelCalsPage *page, HeaderValues &values) noexcept;
    // Writing: the value from out on, within room bytes; no terminator.
    void (*format)(const CalsRecord &field, const HeaderValues &values, char *out, int32_t room) noexcept;
};

// The steps of a row's kind of value.
const HeaderKind &HeaderKindOf(const CalsRecord &field) noexcept;

// The row of CalsRecords whose keyword begins the record, compared
// case-insensitively over the name and its colon (alias included), or -1
// for none; *value gets the record's value, which starts after the colon
// and any spaces.
int32_t HeaderMatchField(const uint8_t *record, HeaderValue *value) noexcept;

// Bytes of the document-id keyword with its colon, which every CALS file
// begins with.
inline constexpr int32_t HeaderSignatureSize = 9;
// Whether the HeaderSignatureSize bytes are the document-id keyword in any
// of its spellings and cases ("srcdocid:", "SCRDOCID:").
bool HeaderIsSignature(const uint8_t *bytes) noexcept;

// Whether the HeaderSize bytes are a header as archives hold them when
// their first record is not the document id (files that begin "rtype:",
// "rorient:" or "version:"): every byte printable ASCII, so every record
// padded with spaces to its 128 bytes, and a record of every row a header
// needs (rtype and rpelcnt) at the start of one of the sixteen.  Strict, so
// that other files are rarely taken for CALS.
bool HeaderIsUnorderedHeader(const uint8_t *header) noexcept;

// Lays out record k (0 to 15) in out, HeaderRecordSize bytes: its keyword
// from column 0, a space, its value, spaces to the end, no terminator.  A
// record of no row is blank.
void HeaderFormatRecord(int32_t record, const HeaderValues &values, char *out) noexcept;

#endif
