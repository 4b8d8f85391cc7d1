// The CALS header reader.  It parses the sixteen records in place in the
// document's read buffer, knows a record by its keyword alone (so records
// may come in any order, and the last of a kind counts), and leaves the
// buffer on the first byte of the image data.

#include "header.h"

#include <cstring>

#include "headerfields.h"
#include "headerlayout.h"
#include "qeltags.h"
#include "stream.h"

namespace {

// The values gathered from the records; -1 until a record gives them.
struct HeaderScan {
    int32_t width;
    int32_t length;
    int32_t type;
    int32_t density;
};

// What a record does to the scan: 0, or a code that refuses the header.
using RecordReader = int32_t (*)(const uint8_t *record, HeaderScan &scan);

int32_t ReadPelCount(const uint8_t *record, HeaderScan &scan) noexcept
{
    return HeaderParsePelCount(record, &scan.width, &scan.length);
}

// A density that does not fit leaves the page at the default one.
int32_t ReadDensity(const uint8_t *record, HeaderScan &scan) noexcept
{
    const int32_t density = HeaderParseDensity(record);
    scan.density = density > 0 ? density : HeaderDefaultDensity;
    return 0;
}

// The orientation record is not read: every page read has Orientation 1.
int32_t ReadOrient(const uint8_t *, HeaderScan &) noexcept
{
    return 0;
}

int32_t ReadType(const uint8_t *record, HeaderScan &scan) noexcept
{
    return HeaderParseRasterType(record, &scan.type);
}

// By keyword, in the order of HeaderKeywords.
constexpr RecordReader RecordReaders[HeaderKeyCount] = {
    ReadPelCount,
    ReadDensity,
    ReadOrient,
    ReadType,
};

// The first keyword that begins the record, or HeaderKeyCount for none.
int32_t MatchKeyword(const uint8_t *record) noexcept
{
    int32_t key = 0;
    for (; key < HeaderKeyCount; ++key) {
        const std::string_view keyword = HeaderKeywords[key];
        if (std::memcmp(record, keyword.data(), keyword.size()) == 0)
            break;
    }
    return key;
}

// A whole record lies in the buffered bytes at the cursor.
bool RecordBuffered(const QelCalsDoc *doc) noexcept
{
    return doc->bufAvail >= HeaderRecordSize && doc->bufPos >= 0 &&
           doc->bufPos <= StreamBufferSize - HeaderRecordSize;
}

}  // namespace

int32_t HeaderRead(QelCalsDoc *doc, QelCalsPage *page) noexcept
{
    HeaderScan scan = {-1, -1, -1, HeaderDefaultDensity};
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
        const uint8_t *record = doc->buffer + doc->bufPos;
        const int32_t key = MatchKeyword(record);
        if (key < HeaderKeyCount) {
            const int32_t read = RecordReaders[key](record, scan);
            if (read < 0)
                return read;
        }
        doc->bufAvail = static_cast<int16_t>(doc->bufAvail - HeaderRecordSize);
        doc->bufPos = static_cast<int16_t>(doc->bufPos + HeaderRecordSize);
    }
    if (scan.width < 0 || scan.length < 0 || scan.type != 1)
        return QelErrBadFormat;

    // A value that the host will not take fails the read: the page would
    // otherwise be served without the header's width, length or density.
    const int32_t resolution[2] = {scan.density, 1};
    const int32_t stored[] = {
        TagSetLong(page->widthEntry, scan.width),
        TagSetLong(page->lengthEntry, scan.length),
        TagSetValues(page->resolutionEntry, 0, TagRational, 1, resolution),
    };
    for (const int32_t result : stored)
        if (result != 0)
            return result < 0 ? result : QelErrBadFormat;
    // The buffered bytes from bufPos on are the first of the image data;
    // the page's next fill starts just past them.
    page->dataPos = doc->filePos;
    return 0;
}
