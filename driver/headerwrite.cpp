// The CALS header writer: sixteen records of 128 bytes from the page's
// tags as they stand at the page's first write.

#include "header.h"

#include "headerfields.h"
#include "headerlayout.h"
#include "qeltags.h"
#include "stream.h"

namespace {

// The page's values as its entries give them now: 0, the code of a tag
// read that failed (a value the host would not give is never guessed at),
// or QelErrBadParameter when one does not fit its record (a value that the
// fixed columns would silently cut to its lowest digits).
int32_t PageHeaderValues(const QelCalsPage *page, HeaderValues *values) noexcept
{
    int32_t width = 0;
    int32_t length = 0;
    int32_t orientation = 0;
    int32_t resolution[2] = {0, 0};
    const int32_t reads[] = {
        TagGetLong(page->widthEntry, &width),
        TagGetLong(page->lengthEntry, &length),
        TagGetLong(page->orientationEntry, &orientation),
        TagGetValues(page->resolutionEntry, 0, TagRational, 1, resolution),
    };
    for (const int32_t read : reads)
        if (read != 0)
            return read < 0 ? read : QelErrBadParameter;
    const int32_t density = HeaderDensity(resolution[0], resolution[1]);
    if (width < 0 || width > HeaderMaxPelCount || length < 0 || length > HeaderMaxPelCount ||
        density < 0)
        return QelErrBadParameter;
    *values = {width, length, orientation, density};
    return 0;
}

}  // namespace

int32_t HeaderWrite(QelCalsPage *page) noexcept
{
    QelCalsDoc *doc = page->doc;
    // Every value is checked before the first record goes out, so a
    // refused header leaves nothing in the file.
    HeaderValues values;
    const int32_t checked = PageHeaderValues(page, &values);
    if (checked < 0) {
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
