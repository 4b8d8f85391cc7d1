// Documents: connecting a driver object to its CALS file (opening and
// recognising an existing one, or creating a new one as the document's tags
// ask), closing it, and the page-count questions of a single-page format.

#include <climits>
#include <cstring>

#include "calsdoc.h"
#include "headerrecords.h"
#include "memblock.h"
#include "qelfile.h"
#include "stream.h"

namespace {

// The first bytes of a CALS file: the document-id keyword, in the
// spellings and cases that writers produce.
constexpr int32_t SignatureSize = HeaderSignatureSize;

// A name or base location with its terminator; one byte more than the
// longest path, so that a longer text shows instead of being cut.
using DocText = char[PATH_MAX + 1];

// The text of an ASCII document tag: 1 with the text in out, 0 when the
// entry is missing, holds no value or is empty, QelErrOpen when the text
// does not fit a path.
int32_t DocTagText(TagList tags, int32_t tag, DocText &out) noexcept
{
    out[0] = '\0';
    if (TagGetValues(TagListFind(tags, tag), 0, TagAscii, sizeof out, out) != 0) {
        out[0] = '\0';
        return 0;
    }
    out[PATH_MAX] = '\0';
    const std::size_t length = std::strlen(out);
    if (length >= PATH_MAX)
        return QelErrOpen;
    return length > 0 ? 1 : 0;
}

// A LONG or SHORT document tag, or the fallback when it has no value.
int32_t DocTagLong(TagList tags, int32_t tag, int32_t fallback) noexcept
{
    int32_t value = fallback;
    if (TagGetLong(TagListFind(tags, tag), &value) != 0)
        return fallback;
    return value;
}

int32_t Fail(QelCalsDoc *doc, int32_t code) noexcept
{
    doc->lastError = code;
    return code;
}

// The document's file is open: check that it is a CALS file.
int32_t RecogniseFile(QelCalsDoc *doc) noexcept
{
    doc->created = 0;
    doc->atEnd = 0;
    doc->fileSize = StreamSeek(doc, 0, 2);
    StreamSeek(doc, 0, 0);
    // A failed seek to the end leaves a negative code here as well.
    if (doc->fileSize < SignatureSize)
        return Fail(doc, QelErrBadFormat);
    char first[SignatureSize];
    const int32_t read = StreamReadExact(doc, first, SignatureSize);
    if (read != 0)
        return Fail(doc, read);
    if (!HeaderIsSignature(reinterpret_cast<const uint8_t *>(first)))
        return Fail(doc, QelErrBadFormat);
    StreamSeek(doc, 0, 0);
    return 0;
}

} // namespace

extern "C" {

int32_t QelCalsDocOpen(QelCalsDoc *doc) noexcept
{
    // An open document, or one left from a failed open, still holds its
    // buffer and maybe a handle: opening again would lose both.
    if (doc->buffer != nullptr)
        return Fail(doc, QelErrOpen);

    int32_t option = 0;
    if (TagGetLong(TagListFind(doc->docTags, TagDocOption), &option) == 0 && option != 0)
        return QelErrBadFormat;

    DocText name;
    DocText base;
    if (DocTagText(doc->docTags, TagFileName, name) != 1)
        return Fail(doc, QelErrOpen);
    const int32_t hasBase = DocTagText(doc->docTags, TagFileBase, base);
    if (hasBase < 0)
        return Fail(doc, hasBase);
    const char *baseArg = hasBase == 1 ? base : nullptr;
    const int32_t mode = DocTagLong(doc->docTags, TagOpenMode, DocDefaultOpenMode);
    const int32_t format = DocTagLong(doc->docTags, TagFileFormat, QelFormatCals);
    const int32_t creator = DocTagLong(doc->docTags, TagFileCreator, DocDefaultCreator);

    doc->buffer = static_cast<uint8_t *>(MemAlloc(StreamBufferSize, 0));
    if (doc->buffer == nullptr)
        return Fail(doc, QelErrNoMemory);
    // A document closed and opened again starts a new stream.
    doc->filePos = 0;
    doc->fileSize = 0;
    doc->atEnd = 0;
    doc->bufAvail = 0;
    doc->bufPos = 0;

    const bool tryOpen = (mode & QelOpenNoOpen) == 0;
    doc->handle = tryOpen
        ? doc->io.open(name, 0, creator, baseArg, mode & ~(QelOpenCreate | QelOpenNoOpen))
        : QelErrOpen;

    if (doc->handle < 0) {
        if ((mode & QelOpenCreate) == 0)
            return Fail(doc, doc->handle);
        if (format != QelFormatCals)
            return Fail(doc, QelErrBadFormat);
        // After a failed open the file may exist but be unreadable to us
        // (permissions, a share conflict): only a new file may be made then.
        // Skipping the open asks for the file to be replaced.
        doc->handle = doc->io.create(name, 0, creator, baseArg, tryOpen ? QelCreateNew : 0);
        if (doc->handle < 0)
            return Fail(doc, doc->handle);
        doc->created = 1;
    } else {
        const int32_t recognised = RecogniseFile(doc);
        if (recognised != 0)
            return recognised;
    }
    TagSetLong(TagListFind(doc->docTags, TagFileFormat), QelFormatCals);
    doc->opened = 1;
    return 0;
}

int32_t QelCalsDocClose(QelCalsDoc *doc) noexcept
{
    while (doc->pages.next != &doc->pages)
        QelCalsPageClose(PageOfLink(doc->pages.next));
    doc->opened = 0;
    if (doc->handle >= 0) {
        doc->io.close(doc->handle);
        doc->handle = -1;
    }
    if (doc->buffer != nullptr) {
        MemFree(doc->buffer);
        doc->buffer = nullptr;
    }
    return 0;
}

TagList QelCalsDocTags(QelCalsDoc *doc) noexcept
{
    return doc->docTags;
}

int32_t QelCalsDocPageCount(QelCalsDoc *doc) noexcept
{
    return doc->created ? 0 : 1;
}

int32_t QelCalsDocPageCheck(QelCalsDoc *doc, int32_t, int32_t *flag) noexcept
{
    if (flag != nullptr)
        *flag = 1;
    return QelCalsDocPageCount(doc);
}

int32_t QelCalsDocPageMove(QelCalsDoc *, int32_t, int32_t, int32_t) noexcept
{
    return 0;
}

int32_t QelCalsDocPageDelete(QelCalsDoc *, int32_t, int32_t) noexcept
{
    return 0;
}

} // extern "C"
