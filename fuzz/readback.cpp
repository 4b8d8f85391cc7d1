/*
 * Runs a byte string through the QelCals calls as an in-memory file and aborts through FUZZ_CHECK
 * on the first result that contradicts those bytes. ReadBack sets the order: document, name and
 * mode tags, page, a pass of reads, a reset, a second pass, then close and free. ReadToEnd
 * collects the data of a pass in chunks of varying size, and CheckFileData compares it with the
 * input. A refused open or a failed read is an accepted outcome, and the result records how far
 * the run came.
 */
#include "readback.h"

#include <algorithm>
#include <string>

#include "fuzzinput.h"
#include "memfile.h"
#include "qelcals.h"
#include "qeltags.h"
#include "tagfault.h"

namespace {

constexpr std::size_t HeaderBytes = 2048;

// Chunk sizes from a small generator: mostly modest, sometimes a whole
// buffer or more, sometimes nothing at all.
struct Chunks {
    // The seed fixes the whole sequence, so a failing input replays with the same read sizes; zero
    // works as a seed too.
    uint32_t state;
    uint32_t next()
    {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly: the lowest three cycle every eight
        // steps, which would make the switch below a fixed rota. The high half avoids that.
        const uint32_t pick = state >> 16;
        switch (pick % 8) {
        case 0:
            return 0;
        case 1:
            return 1;
        case 2:
            return 8192;
        case 3:
            // Always more than 8192: pick = 9011 gives 9011 % 8 = 3 and a size of 8193 + 11 =
            // 8204.
            return 8193 + pick % 9000;
        default:
            return 1 + pick % 3000;
        }
    }
};

// Reads to the end: true when the end was reached without a failure.
bool ReadToEnd(QelCalsDoc *doc, QelCalsPage *page, Chunks chunks, std::vector<uint8_t> &out)
{
    std::vector<uint8_t> buffer;
    // A request for zero bytes makes no progress and does not end the loop, so the cap turns a
    // reader that never finishes into a failed check.
    for (int calls = 0; calls < 100000; ++calls) {
        const uint32_t want = chunks.next();
        // Refilled before each read, with 16 guard bytes behind the requested size. The guard also
        // keeps the buffer non-empty when want is 0.
        buffer.assign(want + 16, 0xa5);
        const int32_t got = QelCalsPageRead(page, buffer.data(), want);
        if (got == -1) {
            const int32_t code = QelCalsError(doc);
            FUZZ_CHECK(code < 0);
            // Running out of data is reported as an error too, but counts here as a proper end;
            // other codes mean the pass broke off.
            return code == QelErrEndOfData;
        }
        FUZZ_CHECK(got >= 0 && static_cast<uint32_t>(got) <= want);
        for (std::size_t i = want; i < buffer.size(); ++i)
            FUZZ_CHECK(buffer[i] == 0xa5); // nothing past the count asked
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
        // A count below the request marks the end. For want = 0 the answer 0 is not below it, so
        // reading goes on.
        if (static_cast<uint32_t>(got) < want)
            return true;
    }
    // A string literal is never null, so its negation always fails the check and the text shows up
    // in the message.
    FUZZ_CHECK(!"the data never end");
    return false;
}

// The bytes handed out are the file's bytes after the header, in order.
void CheckFileData(const uint8_t *file, std::size_t size, const std::vector<uint8_t> &data, bool all)
{
    // Also keeps the unsigned subtraction below from wrapping.
    FUZZ_CHECK(size >= HeaderBytes);
    const std::size_t after = size - HeaderBytes;
    FUZZ_CHECK(data.size() <= after);
    FUZZ_CHECK(std::equal(data.begin(), data.end(), file + HeaderBytes));
    // A pass that broke off must still be a prefix of the file's data; only a complete one must
    // have the full length.
    if (all)
        FUZZ_CHECK(data.size() == after);
}

// A text entry holds what followed its keyword within one record, ended
// before any line end and without trailing padding.
void CheckTexts(TagList tags)
{
    for (const int32_t tag : {TagCalsSrcDocId, TagCalsDstDocId, TagCalsTxtFilId, TagCalsFigId, TagCalsSrcGph,
                              TagCalsDocCls, TagCalsNotes}) {
        TagEntry entry = TagListFind(tags, tag);
        if (entry == nullptr)
            continue;
        char text[256] = {};
        FUZZ_CHECK(TagGetValues(entry, 0, TagAscii, sizeof text, text) == 0);
        const std::string value = text;
        // The shortest keyword with its colon is "figid:"; the space after it
        // is optional.
        FUZZ_CHECK(value.size() <= 128 - 6);
        FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
        // Without the cast, a byte such as 0xe9 would be negative where char is signed and would
        // be mistaken for padding.
        FUZZ_CHECK(value.empty() || static_cast<unsigned char>(value.back()) > ' ');
    }
}

} // namespace

ReadBackResult ReadBack(const uint8_t *file, std::size_t size, uint32_t chunkSeed, const ReadBackFaults &faults)
{
    ReadBackResult result;
    // A baseline, so objects already alive elsewhere in the process do not disturb the comparison
    // at the end.
    const long tagsBefore = TagLiveObjects();
    {
        // The file gets its own copy, which leaves the caller's bytes as the reference for the
        // comparisons below.
        MemFile mem(std::vector<unsigned char>(file, file + size));
        mem.failCall = faults.failCall;
        mem.shortCall = faults.shortCall;
        mem.shortBytes = faults.shortBytes;
        mem.readLimit = faults.readLimit;
        QelCalsDoc *doc = nullptr;
        FUZZ_CHECK(QelCalsNew(&doc) == 0);
        const QelIOFns table = MemIoTable();
        QelCalsSetIOFns(doc, &table);
        // A count of 0 with TagAscii makes TagSetValues measure the text itself, terminator
        // included.
        FUZZ_CHECK(TagSetValues(TagListFind(QelCalsDocTags(doc), TagFileName), 0, TagAscii, 0, mem.name().c_str()) ==
                   0);
        FUZZ_CHECK(TagSetLong(TagListFind(QelCalsDocTags(doc), TagOpenMode), 0) == 0); // read only
        const int32_t opened = QelCalsDocOpen(doc);
        if (opened != 0) {
            FUZZ_CHECK(opened < 0 && QelCalsError(doc) == opened);
        } else {
            result.docOpened = true;
            FUZZ_CHECK(QelCalsDocPageCount(doc) == 1);
            QelCalsPage *page = nullptr;
            const int32_t pageOpened = QelCalsPageOpen(doc, &page, 0, 0);
            if (pageOpened != 0) {
                FUZZ_CHECK(pageOpened < 0 && QelCalsError(doc) == pageOpened);
            } else {
                result.pageOpened = true;
                TagList tags = QelCalsPageTags(page);
                FUZZ_CHECK(TagGetLong(TagListFind(tags, TagImageWidth), &result.width) == 0);
                FUZZ_CHECK(TagGetLong(TagListFind(tags, TagImageLength), &result.length) == 0);
                int32_t resolution[2] = {0, 0};
                // One rational is two 32-bit words, numerator first, so a count of 1 fills both
                // elements.
                FUZZ_CHECK(TagGetValues(TagListFind(tags, TagXResolution), 0, TagRational, 1, resolution) == 0);
                FUZZ_CHECK(resolution[1] == 1);
                result.density = resolution[0];
                FUZZ_CHECK(result.width >= 0 && result.length >= 0 && result.density > 0);
                int32_t orientation = 0;
                FUZZ_CHECK(TagGetLong(TagListFind(tags, TagOrientation), &orientation) == 0);
                FUZZ_CHECK(orientation >= 1 && orientation <= 8);
                CheckTexts(tags);

                result.allRead = ReadToEnd(doc, page, Chunks{chunkSeed}, result.data);
                CheckFileData(file, size, result.data, result.allRead);

                // The width through the page's data request, as a host asks.
                int32_t width = -1;
                const int32_t got = QelCalsPageGetData(page, TagListFind(tags, TagImageWidth), 0, TagLong, 1, &width);
                FUZZ_CHECK(got == 0 && width == result.width);

                const int32_t reset = QelCalsPageReset(page);
                FUZZ_CHECK(reset <= 0);
                if (reset == 0) {
                    std::vector<uint8_t> again;
                    // Other chunk sizes must yield the same bytes. The new seed always differs
                    // from the old: their difference, 6 * chunkSeed + 1, is odd and so never wraps
                    // to 0.
                    const bool all = ReadToEnd(doc, page, Chunks{chunkSeed * 7 + 1}, again);
                    CheckFileData(file, size, again, all);
                    // With injected faults either pass may stop early, and then the two lengths
                    // need not agree.
                    if (all && result.allRead)
                        FUZZ_CHECK(again == result.data);
                }
                FUZZ_CHECK(QelCalsPageClose(page) == 0);
            }
        }
        // Reached after a failed open as well: closing and freeing must succeed on every path.
        FUZZ_CHECK(QelCalsDocClose(doc) == 0);
        FUZZ_CHECK(QelCalsFree(doc) == 0);
        FUZZ_CHECK(mem.openHandles() == 0);
        FUZZ_CHECK(mem.bytes.size() == size && std::equal(mem.bytes.begin(), mem.bytes.end(), file));
    }
    FUZZ_CHECK(TagLiveObjects() == tagsBefore);
    return result;
}
