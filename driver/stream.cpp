// The buffered stream over a document's file.  Reads for the page data go
// through the document's 8192-byte buffer, one I/O call per fill; exact
// reads and writes go straight to the I/O table.  filePos is the driver's
// own idea of the file position, so that a seek to where the stream already
// stands costs no call.

#include "stream.h"

#include <cstdint>

namespace {
// A position that would not fit in 31 bits is a lost position.
int32_t Advance(int32_t position, int32_t count) noexcept
{
    const int64_t next = int64_t{position} + count;
    return next > INT32_MAX ? -1 : static_cast<int32_t>(next);
}
} // namespace

int32_t StreamFill(QelCalsDoc *doc) noexcept
{
    // A position lost by a failed call cannot say which bytes come next.
    if (doc->filePos < 0)
        return QelErrSeek;
    int64_t left = int64_t{doc->fileSize} - doc->filePos;
    if (left > StreamBufferSize)
        left = StreamBufferSize;
    if (left < 0)
        left = 0;
    const auto count = static_cast<int32_t>(left);
    const int32_t result = StreamReadExact(doc, doc->buffer, count);
    if (result < 0)
        return result;
    doc->bufAvail = static_cast<int16_t>(count);
    doc->bufPos = 0;
    if (doc->filePos >= doc->fileSize)
        doc->atEnd = 1;
    return count;
}

int32_t StreamReadExact(QelCalsDoc *doc, void *destination, int32_t count) noexcept
{
    if (count < 0)
        return QelErrBadParameter;
    const int32_t received = doc->io.read(doc->handle, destination, count);
    if (received < 0) {
        doc->filePos = -1;
        return received;
    }
    // The handle advanced by what it delivered, but the stream counts the
    // request: a short read is a failure and the position is not relied on.
    doc->filePos = Advance(doc->filePos, count);
    return received == count ? 0 : QelErrShortRead;
}

int32_t StreamWrite(QelCalsDoc *doc, const void *data, int32_t count) noexcept
{
    if (count < 0)
        return QelErrBadParameter;
    if (count == 0)
        return 0;
    if (doc->replacement.name != nullptr) {
        const int32_t replaced = DocReplaceFile(doc);
        if (replaced < 0)
            return replaced;
    }
    const int32_t result = doc->io.write(doc->handle, data, count);
    doc->filePos = result < 0 ? -1 : Advance(doc->filePos, count);
    if (doc->fileSize < doc->filePos)
        doc->fileSize = doc->filePos;
    return result;
}

int32_t StreamSeek(QelCalsDoc *doc, int32_t offset, int32_t origin) noexcept
{
    if (origin == 0 && offset >= 0 && offset == doc->filePos)
        return offset;
    doc->filePos = doc->io.seek(doc->handle, offset, origin);
    return doc->filePos;
}
