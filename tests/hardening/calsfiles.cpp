/*
 * Builds CALS files as byte vectors and drives a document and its page through the driver's calls,
 * so that tests can compare what comes out with what went in. The builders are pure functions of
 * their arguments; a whole file is a header joined to pattern bytes. The tag helpers look the
 * entry up anew on each call and return the tag service's result unchanged.
 */
#include "calsfiles.h"

#include <dirent.h>

#include <cstdio>
#include <cstring>

#include "calsdoc.h"
#include "qeltags.h"

Bytes CalsHeaderOf(const std::vector<std::string> &texts)
{
    Bytes bytes;
    // Always gives 16 * 128 = 2048 bytes: a longer text is cut at 128, and a missing one becomes a
    // blank record.
    for (std::size_t k = 0; k < 16; ++k) {
        std::string record = k < texts.size() ? texts[k].substr(0, 128) : std::string();
        record.resize(128, ' ');
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    return bytes;
}

Bytes CalsHeader(int32_t width, int32_t length, int32_t density)
{
    char pelCount[64];
    char dens[32];
    // The padding is a minimum width: 100 and 200 give 000100,000200, but a seven-digit count is
    // written whole.
    std::snprintf(pelCount, sizeof pelCount, "rpelcnt: %06d,%06d", static_cast<int>(width), static_cast<int>(length));
    std::snprintf(dens, sizeof dens, "rdensty: %04d", static_cast<int>(density));
    return CalsHeaderOf({"srcdocid: NONE", "dstdocid: NONE", "txtfilid: NONE", "figid: NONE", "srcgph: NONE",
                         "doccls: NONE", "rtype: 1", "rorient: 000,270", pelCount, dens, "notes: NONE"});
}

Bytes PatternBytes(std::size_t count, unsigned seed)
{
    Bytes bytes(count);
    // The same seed repeats the same bytes; the arithmetic is unsigned, so overflow wraps.
    uint32_t state = seed * 2654435761u + 7;
    for (unsigned char &b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<unsigned char>(state >> 16);
    }
    return bytes;
}

Bytes Concat(const Bytes &a, const Bytes &b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

int32_t SetDocText(QelCalsDoc *doc, int32_t tag, const std::string &text)
{
    return TagSetValues(TagListFind(QelCalsDocTags(doc), tag), 0, TagAscii, 0, text.c_str());
}

int32_t SetDocLong(QelCalsDoc *doc, int32_t tag, int32_t value)
{
    return TagSetLong(TagListFind(QelCalsDocTags(doc), tag), value);
}

int32_t SetPageLong(QelCalsPage *page, int32_t tag, int32_t value)
{
    return TagSetLong(TagListFind(QelCalsPageTags(page), tag), value);
}

int32_t SetPageRational(QelCalsPage *page, int32_t tag, int32_t numerator, int32_t denominator)
{
    // Numerator and denominator together are one rational, hence the count of 1.
    const int32_t value[2] = {numerator, denominator};
    return TagSetValues(TagListFind(QelCalsPageTags(page), tag), 0, TagRational, 1, value);
}

int32_t PageLong(QelCalsPage *page, int32_t tag, int32_t *value)
{
    return TagGetLong(TagListFind(QelCalsPageTags(page), tag), value);
}

int32_t PageRational(QelCalsPage *page, int32_t tag, int32_t *numerator, int32_t *denominator)
{
    int32_t value[2] = {0, 0};
    const int32_t result = TagGetValues(TagListFind(QelCalsPageTags(page), tag), 0, TagRational, 1, value);
    *numerator = value[0];
    *denominator = value[1];
    return result;
}

int32_t ReadAll(QelCalsDoc *doc, QelCalsPage *page, const std::vector<uint32_t> &chunks, Bytes &out)
{
    // Bounded, so that a reader that never reports the end fails the test
    // instead of hanging it.
    for (std::size_t i = 0; i < 100000; ++i) {
        // The sizes are reused in turn, so chunks must not be empty.
        const uint32_t want = chunks[i % chunks.size()];
        // The spare byte keeps the buffer non-empty when a chunk size is 0.
        Bytes buffer(want + 1);
        doc->lastError = 0; // a -1 must leave a code of its own
        const int32_t got = QelCalsPageRead(page, buffer.data(), want);
        if (got == -1) {
            const int32_t code = QelCalsError(doc);
            if (code == QelErrEndOfData)
                return 0;
            return code < 0 ? code : QelErrRead; // a failure must leave its code
        }
        if (got < 0)
            return got;
        if (static_cast<uint32_t>(got) > want)
            return QelErrBadParameter; // more than asked: a broken reader
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
        // A chunk of 0 that returns 0 is not short, so reading goes on.
        if (static_cast<uint32_t>(got) < want)
            return 0;
    }
    return QelErrRead;
}

int OpenDescriptors()
{
    // The count includes the dot entries and this directory's own descriptor, so only compare it
    // with another count.
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (readdir(dir) != nullptr)
        ++count;
    closedir(dir);
    return count;
}
