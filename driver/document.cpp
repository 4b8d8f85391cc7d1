// Documents: connecting a driver object to its CALS file (opening and
// recognising an existing one, or creating a new one as the document's tags
// ask), closing it, and the page-count questions of a single-page format.

#include <climits>
#include <cstring>

#include "allocator.h"
#include "calsdoc.h"
#include "headerrecords.h"
#include "memblock.h"
#include "qelfile.h"
#include "stream.h"
#include "urlaccess.h"

namespace {

// The first bytes of a CALS file as the format writes it: the document-id
// keyword, in the spellings and cases that writers produce.  Files whose
// records come in another order are recognised by their whole header.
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

// After a failed open of a URL, why it failed goes into the document's
// TagOpenFailure entry (made when missing); a later open clears it.  Best
// effort: a tag service that refuses leaves the reason out, not the open.
void NoteOpenFailure(QelCalsDoc *doc, const char *why) noexcept
{
    TagEntry entry = TagListFind(doc->docTags, TagOpenFailure);
    if (entry == nullptr && *why == '\0')
        return;
    if (entry == nullptr) {
        entry = TagCreate(TagOpenFailure, TagAscii, 0);
        if (entry == nullptr || TagListAdd(doc->docTags, entry) != 0)
            return;
    }
    TagSetValues(entry, 0, TagAscii, 0, why);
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
    // A size that the seek cannot report (a file past 2 GiB, whose end no
    // 31-bit position reaches) says nothing about the file's format.
    if (doc->fileSize < 0)
        return Fail(doc, QelErrSeek);
    if (StreamSeek(doc, 0, 0) != 0)
        return Fail(doc, QelErrSeek);
    if (doc->fileSize < SignatureSize)
        return Fail(doc, QelErrBadFormat);
    char first[SignatureSize];
    const int32_t read = StreamReadExact(doc, first, SignatureSize);
    if (read != 0)
        return Fail(doc, read);
    if (HeaderIsSignature(reinterpret_cast<const uint8_t *>(first))) {
        StreamSeek(doc, 0, 0);
        return 0;
    }
    // A header whose records come in another order: the whole header
    // decides.
    if (doc->fileSize < HeaderSize)
        return Fail(doc, QelErrBadFormat);
    uint8_t header[HeaderSize];
    std::memcpy(header, first, SignatureSize);
    const int32_t rest = StreamReadExact(doc, header + SignatureSize, HeaderSize - SignatureSize);
    if (rest != 0)
        return Fail(doc, rest);
    if (!HeaderIsUnorderedHeader(header))
        return Fail(doc, QelErrBadFormat);
    StreamSeek(doc, 0, 0);
    return 0;
}

// Keeps what the create slot needs to replace the opened file: one block
// holding the name and, after its terminator, the base.
int32_t KeepReplacement(QelCalsDoc *doc, const char *name, const char *base, int32_t creator) noexcept
{
    const std::size_t nameBytes = std::strlen(name) + 1;
    const std::size_t baseBytes = base != nullptr ? std::strlen(base) + 1 : 0;
    auto *block = static_cast<char *>(LocalAllocZero(nameBytes + baseBytes));
    if (block == nullptr)
        return QelErrNoMemory;
    std::memcpy(block, name, nameBytes);
    if (base != nullptr)
        std::memcpy(block + nameBytes, base, baseBytes);
    doc->replacement = {block, base != nullptr ? block + nameBytes : nullptr, creator};
    return 0;
}

void DropReplacement(QelCalsDoc *doc) noexcept
{
    LocalRelease(doc->replacement.name);
    doc->replacement = {nullptr, nullptr, 0};
}

// The open-mode word's access bits ask for writing (write, or both).
bool ModeWrites(int32_t mode) noexcept
{
    return (mode & 0x3) != 0;
}

} // namespace

int32_t DocReplaceFile(QelCalsDoc *doc) noexcept
{
    DocDropBuffer(doc);
    if (doc->handle >= 0) {
        // Closed first: the new file is made by name, and the old handle
        // would otherwise stand in its way (share modes).
        const int32_t closed = doc->io.close(doc->handle);
        if (closed < 0)
            doc->lastError = closed;
        doc->handle = -1;
    }
    const DocReplacement &r = doc->replacement;
    const int32_t handle = doc->io.create(r.name, 0, r.creator, r.base, 0);
    doc->filePos = 0;
    doc->atEnd = 0;
    if (handle < 0) {
        // The document has no file now; the next write tries again, from
        // byte 0 (the position that a rewind reaches without a call).
        doc->handle = handle;
        return handle;
    }
    doc->handle = handle;
    doc->fileSize = 0;
    // The new file is empty until its page has been written and closed,
    // as a file that the open created.
    doc->created = 1;
    DropReplacement(doc);
    return 0;
}

extern "C" {

int32_t QelCalsDocOpen(QelCalsDoc *doc) noexcept
{
    if (doc == nullptr)
        return QelErrBadParameter;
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
    doc->bufOwner = nullptr;

    const bool tryOpen = (mode & QelOpenNoOpen) == 0;
    doc->handle =
        tryOpen ? doc->io.open(name, 0, creator, baseArg, mode & ~(QelOpenCreate | QelOpenNoOpen)) : QelErrOpen;
    // Only the default I/O functions fetch URLs and know why one failed.
    const bool defaultIo = doc->io.open == QelFileDefaultTable().open;
    NoteOpenFailure(doc, tryOpen && doc->handle < 0 && defaultIo ? UrlLastFailure() : "");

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
        // Saving over the file must not leave its old bytes behind: a
        // page's first write replaces it.
        if (ModeWrites(mode)) {
            const int32_t kept = KeepReplacement(doc, name, baseArg, creator);
            if (kept != 0)
                return Fail(doc, kept);
        }
    }
    TagSetLong(TagListFind(doc->docTags, TagFileFormat), QelFormatCals);
    doc->opened = 1;
    return 0;
}

int32_t QelCalsDocClose(QelCalsDoc *doc) noexcept
{
    if (doc == nullptr)
        return QelErrBadParameter;
    while (doc->pages.next != &doc->pages)
        QelCalsPageClose(PageOfLink(doc->pages.next));
    doc->opened = 0;
    DropReplacement(doc);
    if (doc->handle >= 0) {
        // Closing cannot fail the document, but the host may ask why the
        // file did not close (QelCalsError).
        const int32_t closed = doc->io.close(doc->handle);
        if (closed < 0)
            doc->lastError = closed;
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
    return doc != nullptr ? doc->docTags : nullptr;
}

int32_t QelCalsDocPageCount(QelCalsDoc *doc) noexcept
{
    if (doc == nullptr)
        return QelErrBadParameter;
    return doc->created ? 0 : 1;
}

int32_t QelCalsDocPageCheck(QelCalsDoc *doc, int32_t, int32_t *flag) noexcept
{
    if (doc == nullptr)
        return QelErrBadParameter;
    if (flag != nullptr)
        *flag = 1;
    return QelCalsDocPageCount(doc);
}

int32_t QelCalsDocPageMove(QelCalsDoc *doc, int32_t, int32_t, int32_t) noexcept
{
    return doc != nullptr ? 0 : QelErrBadParameter;
}

int32_t QelCalsDocPageDelete(QelCalsDoc *doc, int32_t, int32_t) noexcept
{
    return doc != nullptr ? 0 : QelErrBadParameter;
}

} // extern "C"
