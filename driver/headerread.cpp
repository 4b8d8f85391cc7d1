// The CALS header reader.  It parses the sixteen records in place in the
// document's read buffer, knows a record by its keyword alone (in any
// case, so records may come in any order), lets the last record of a
// keyword count, and leaves the buffer on the first byte of the image
// data.

#include "header.h"

#include "headerrecords.h"
#include "qelerror.h"
#include "stream.h"

namespace {

// A whole record lies in the buffered bytes at the cursor.
bool RecordBuffered(const QelCalsDoc *doc) noexcept
{
    return doc->bufAvail >= HeaderRecordSize && doc->bufPos >= 0 && doc->bufPos <= StreamBufferSize - HeaderRecordSize;
}

} // namespace

int32_t HeaderRead(QelCalsDoc *doc, QelCalsPage *page) noexcept
{
    HeaderValues values;
    HeaderValuesInit(values);
    // By the record index of each row (one row per index): whether a
    // record had the row's keyword, and what parsing the last one gave.
    bool present[HeaderRecordCount] = {};
    int32_t parsed[HeaderRecordCount] = {};

    int32_t filled = StreamFill(doc);
    if (filled < 0)
        return filled;
    for (int32_t k = 0; k < HeaderRecordCount; ++k) {
        // Reached only in a file shorter than the header: the first fill
        // brings a multiple of 128 bytes, so no record straddles two.
        if (doc->bufAvail == 0) {
            filled = StreamFill(doc);
            if (filled < 0)
                return filled;
        }
        if (!RecordBuffered(doc))
            return QelErrBadFormat;
        // Each record is parsed as it passes, so nothing refers to the
        // buffer once it moves on.  A malformed record counts only when no
        // later one of its keyword follows.
        HeaderValue value;
        const int32_t row = HeaderMatchField(doc->buffer + doc->bufPos, &value);
        if (row >= 0) {
            const CalsRecord &field = CalsRecords[row];
            present[field.index] = true;
            parsed[field.index] = HeaderKindOf(field).parse(field, value, values);
        }
        doc->bufAvail = static_cast<int16_t>(doc->bufAvail - HeaderRecordSize);
        doc->bufPos = static_cast<int16_t>(doc->bufPos + HeaderRecordSize);
    }
    for (const CalsRecord &field : CalsRecords) {
        if (present[field.index] && parsed[field.index] < 0)
            return parsed[field.index];
        if (!present[field.index] && field.required)
            return QelErrBadFormat;
    }

    // A value that the host will not take fails the read: the page would
    // otherwise be served without the header's width, length or density.
    for (const CalsRecord &field : CalsRecords) {
        const int32_t stored = HeaderKindOf(field).store(field, values, present[field.index], page);
        if (stored != 0)
            return stored;
    }
    // The buffered bytes from bufPos on are the first of the image data;
    // the page's next fill starts just past them.
    page->dataPos = doc->filePos;
    return 0;
}
