// Page data transfer: the Group 4 bytes of a page between the host and the
// file, and the values of entries that are stored in the file.  Every
// transfer starts from the page's dataPos, so that other uses of the shared
// stream between two calls do not disturb the page's data.

#include <cstring>

#include "calsdoc.h"
#include "header.h"
#include "stream.h"

namespace {

int32_t FailTransfer(QelCalsDoc *doc, int32_t code) noexcept
{
    doc->lastError = code;
    return -1;
}

// Brings the page's next data bytes into the empty buffer: the bytes now
// buffered (0 at the end of the data), or a negative code.
int32_t RefillPage(QelCalsPage *page) noexcept
{
    QelCalsDoc *doc = page->doc;
    if (doc->filePos != page->dataPos && StreamSeek(doc, page->dataPos, 0) != page->dataPos)
        return QelErrSeek;
    const int32_t filled = StreamFill(doc);
    if (filled < 0)
        return filled;
    page->dataPos = doc->filePos;
    return filled;
}

} // namespace

extern "C" {

int32_t QelCalsPageRead(QelCalsPage *page, void *destination, uint32_t count) noexcept
{
    if (page == nullptr)
        return QelErrBadParameter;
    QelCalsDoc *doc = page->doc;
    // Reading would move a page being written over the file's bytes, and
    // its header would never go out.
    if (PageModeWrites(page->mode))
        return FailTransfer(doc, QelErrAccessDenied);
    if (destination == nullptr && count > 0)
        return FailTransfer(doc, QelErrBadParameter);
    // A page whose header could not be read back has no data.
    if (page->dataPos < 0)
        return FailTransfer(doc, QelErrEndOfData);
    // The buffer may hold another page's bytes: this page then goes on
    // from its own position.
    PageTakeBuffer(page);
    if (doc->atEnd && doc->bufAvail == 0)
        return FailTransfer(doc, QelErrEndOfData);
    // A count of 2^31 or more is served as far as a result can report.
    const auto wanted = count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
    auto *out = static_cast<uint8_t *>(destination);
    // The file position of this call's first byte: the buffered bytes are
    // the last ones before dataPos.
    const int32_t firstByte = page->dataPos - doc->bufAvail;
    int32_t delivered = 0;
    for (;;) {
        if (doc->bufAvail == 0) {
            const int32_t filled = RefillPage(page);
            if (filled < 0) {
                // The bytes taken from the buffer are not reported, so the
                // next call starts again from this call's first byte.
                page->dataPos = firstByte;
                return FailTransfer(doc, filled);
            }
            // No bytes left: what this call delivered so far is the last of
            // the data; with nothing delivered the data are used up.
            if (filled == 0)
                return delivered > 0 ? delivered : FailTransfer(doc, QelErrEndOfData);
        }
        const int32_t take = wanted - delivered < doc->bufAvail ? wanted - delivered : doc->bufAvail;
        if (take > 0)
            std::memcpy(out + delivered, doc->buffer + doc->bufPos, static_cast<std::size_t>(take));
        delivered += take;
        doc->bufPos = static_cast<int16_t>(doc->bufPos + take);
        doc->bufAvail = static_cast<int16_t>(doc->bufAvail - take);
        if (delivered == wanted)
            return delivered;
        if (doc->atEnd)
            return delivered;
    }
}

int32_t QelCalsPageWrite(QelCalsPage *page, const void *data, int32_t count) noexcept
{
    if (page == nullptr)
        return QelErrBadParameter;
    QelCalsDoc *doc = page->doc;
    // A page being read shares its file with the image data it reads.
    if (!PageModeWrites(page->mode))
        return FailTransfer(doc, QelErrAccessDenied);
    if (count < 0 || (data == nullptr && count > 0))
        return FailTransfer(doc, QelErrBadParameter);
    // The bytes must end at a position that fits in 31 bits.
    const int64_t start = page->dataPos > 0 ? page->dataPos : HeaderSize;
    if (start + count > INT32_MAX)
        return FailTransfer(doc, QelErrBadParameter);

    if (StreamSeek(doc, page->dataPos, 0) != page->dataPos) {
        doc->filePos = -1;
        return FailTransfer(doc, QelErrSeek);
    }
    if (doc->filePos <= 0) {
        if (HeaderWrite(page) != 0)
            return -1; // the header writer has recorded its failure
        page->dataPos += HeaderSize;
    }
    const int32_t written = StreamWrite(doc, data, count);
    if (written < 0)
        return FailTransfer(doc, written);
    page->dataPos += count;
    return count;
}

int32_t QelCalsPageGetData(QelCalsPage *page, TagEntry entry, int32_t index, int32_t type, int32_t count,
                           void *destination) noexcept
{
    if (page == nullptr)
        return QelErrBadParameter;
    QelCalsDoc *doc = page->doc;
    int32_t flags = 0;
    TagGetInfo(entry, &flags);
    if ((flags & TagFlagDataInFile) == 0)
        return TagGetValues(entry, index, type, count, destination);

    // The values lie in the file: index is a byte offset into them and
    // count a number of bytes.
    int32_t offset = 0;
    const int32_t got = TagGetLong(entry, &offset);
    if (got != 0) {
        doc->lastError = got;
        return got;
    }
    if (count < 0 || (destination == nullptr && count > 0)) {
        doc->lastError = QelErrBadParameter;
        return QelErrBadParameter;
    }
    const int64_t target = int64_t{offset} + index;
    if (target < 0 || target > INT32_MAX) {
        doc->lastError = QelErrSeek;
        return QelErrSeek;
    }
    const auto position = static_cast<int32_t>(target);
    if (StreamSeek(doc, position, 0) != position) {
        doc->filePos = -1;
        doc->lastError = QelErrSeek;
        return QelErrSeek;
    }
    const int32_t read = StreamReadExact(doc, destination, count);
    if (read != 0) {
        doc->lastError = read;
        return read;
    }
    return 0;
}

} // extern "C"
