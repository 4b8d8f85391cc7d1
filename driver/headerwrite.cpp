// The CALS header writer: sixteen records of 128 bytes from the page's
// tags as they stand at the page's first write.

#include "header.h"

#include "headerrecords.h"
#include "stream.h"

namespace {

// The header's values as the page's entries give them now, row by row of
// the table: 0, the code of a tag read that failed (a value the host would
// not give is never guessed at), or QelErrBadParameter when one does not
// fit its record (a count the fixed columns would cut to its lowest
// digits, a text too long or not printable).
int32_t PageHeaderValues(const QelCalsPage *page, HeaderValues &values) noexcept
{
    HeaderValuesInit(values);
    for (const CalsRecord &field : CalsRecords) {
        const int32_t taken = HeaderKindOf(field).take(field, page, values);
        if (taken != 0)
            return taken;
    }
    return 0;
}

} // namespace

int32_t HeaderCheck(const QelCalsPage *page) noexcept
{
    HeaderValues values;
    return PageHeaderValues(page, values);
}

int32_t HeaderWrite(QelCalsPage *page) noexcept
{
    QelCalsDoc *doc = page->doc;
    // Every value is checked before the first record goes out, so a
    // refused header leaves nothing in the file.
    HeaderValues values;
    const int32_t checked = PageHeaderValues(page, values);
    if (checked != 0) {
        doc->lastError = checked;
        return -1;
    }
    char record[HeaderRecordSize];
    for (int32_t k = 0; k < HeaderRecordCount; ++k) {
        HeaderFormatRecord(k, values, record);
        const int32_t written = StreamWrite(doc, record, HeaderRecordSize);
        if (written < 0) {
            doc->lastError = written;
            return -1;
        }
    }
    return 0;
}
