// Fuzz target: the input chooses a page's tag values and a series of write
// sizes; the page is written to memory and read back through the driver.
// What the writer accepted must read back identically (width, length,
// density, data); what it refused must not be in the file, nor reported
// as written.

#include <cstdint>
#include <limits>
#include <vector>

#include "fuzzinput.h"
#include "memfile.h"
#include "qelcals.h"
#include "qeltags.h"
#include "readback.h"
#include "tagfault.h"

namespace {

constexpr int64_t MaxPelCount = 999999;
constexpr int64_t MaxDensity = 9999;
constexpr std::size_t HeaderBytes = 2048;

// A value near the edges of what a header holds, or any 32-bit value.
int32_t PickCount(FuzzInput &in)
{
    const uint8_t how = in.byte();
    switch (how % 6) {
    case 0:
        return in.i32();
    case 1:
        return static_cast<int32_t>(MaxPelCount) + static_cast<int8_t>(in.byte());
    case 2:
        return static_cast<int8_t>(in.byte());
    default:
        return static_cast<int32_t>(in.u32() % 1100000);
    }
}

int32_t PickSmall(FuzzInput &in)
{
    return (in.byte() & 1) ? in.i32() : static_cast<int32_t>(static_cast<int16_t>(in.u16()));
}

// A write size: mostly real, sometimes one the driver must refuse.
int32_t PickWriteSize(FuzzInput &in)
{
    const uint8_t how = in.byte();
    switch (how % 10) {
    case 0:
        return 0;
    case 1:
        return -1 - in.byte();
    case 2:
        return std::numeric_limits<int32_t>::max();
    case 3:
        return 1;
    default:
        return static_cast<int32_t>(in.u16() % 12000);
    }
}

struct PageSettings {
    bool setWidth, setLength, setOrientation, setResolution;
    int32_t width = 2544, length = 0, orientation = 1, numerator = 300, denominator = 1;
};

// The density the header gets, or -1 when the writer must refuse it.
int64_t ExpectedDensity(int32_t numerator, int32_t denominator)
{
    if (denominator <= 0)
        return -1;
    const int64_t density = (int64_t{numerator} + denominator - 1) / denominator;
    return density >= 1 && density <= MaxDensity ? density : -1;
}

bool HeaderAcceptable(const PageSettings &s)
{
    return s.width >= 0 && s.width <= MaxPelCount && s.length >= 0 && s.length <= MaxPelCount &&
           ExpectedDensity(s.numerator, s.denominator) > 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    PageSettings s{};
    s.setWidth = in.flag();
    s.setLength = in.flag();
    s.setOrientation = in.flag();
    s.setResolution = in.flag();
    if (s.setWidth)
        s.width = PickCount(in);
    if (s.setLength)
        s.length = PickCount(in);
    if (s.setOrientation)
        s.orientation = PickSmall(in);
    if (s.setResolution) {
        s.numerator = PickSmall(in);
        s.denominator = PickSmall(in);
    }
    const int32_t pageMode = 1 + in.byte() % 7;

    const long tagsBefore = TagLiveObjects();
    std::vector<uint8_t> accepted; // data bytes reported written
    bool anyAccepted = false;
    std::vector<unsigned char> file;
    {
        MemFile mem; // missing: the document creates it
        QelCalsDoc *doc = nullptr;
        FUZZ_CHECK(QelCalsNew(&doc) == 0);
        const QelIOFns table = MemIoTable();
        QelCalsSetIOFns(doc, &table);
        FUZZ_CHECK(TagSetValues(TagListFind(QelCalsDocTags(doc), TagFileName), 0, TagAscii, 0, mem.name().c_str()) ==
                   0);
        FUZZ_CHECK(QelCalsDocOpen(doc) == 0);
        FUZZ_CHECK(QelCalsDocPageCount(doc) == 0);
        QelCalsPage *page = nullptr;
        FUZZ_CHECK(QelCalsPageOpen(doc, &page, 0, pageMode) == 0);
        TagList tags = QelCalsPageTags(page);
        if (s.setWidth)
            FUZZ_CHECK(TagSetLong(TagListFind(tags, TagImageWidth), s.width) == 0);
        if (s.setLength)
            FUZZ_CHECK(TagSetLong(TagListFind(tags, TagImageLength), s.length) == 0);
        if (s.setOrientation)
            FUZZ_CHECK(TagSetLong(TagListFind(tags, TagOrientation), s.orientation) == 0);
        if (s.setResolution) {
            const int32_t resolution[2] = {s.numerator, s.denominator};
            FUZZ_CHECK(TagSetValues(TagListFind(tags, TagXResolution), 0, TagRational, 1, resolution) == 0);
        }

        const int writes = in.byte() % 6;
        std::vector<uint8_t> buffer;
        for (int w = 0; w < writes; ++w) {
            const int32_t count = PickWriteSize(in);
            const std::size_t real = count > 0 && count < 12000 ? static_cast<std::size_t>(count) : 0;
            buffer.assign(real + 1, 0);
            for (std::size_t i = 0; i < real; ++i)
                buffer[i] = static_cast<uint8_t>(i * 31 + static_cast<std::size_t>(w) * 7);
            in.take(buffer.data(), real);
            const int32_t written = QelCalsPageWrite(page, buffer.data(), count);
            const bool fits = count >= 0 && count < 12000; // the data are all in buffer
            if (written == count && count >= 0) {
                FUZZ_CHECK(fits && HeaderAcceptable(s));
                accepted.insert(accepted.end(), buffer.begin(), buffer.begin() + count);
                anyAccepted = true;
            } else {
                FUZZ_CHECK(written == -1 && QelCalsError(doc) < 0);
                FUZZ_CHECK(!fits || !HeaderAcceptable(s)); // a good write must not fail in memory
            }
        }
        FUZZ_CHECK(QelCalsPageClose(page) == 0);
        FUZZ_CHECK(QelCalsDocPageCount(doc) == 1);
        FUZZ_CHECK(QelCalsFree(doc) == 0);
        FUZZ_CHECK(mem.openHandles() == 0);
        file = mem.bytes;
    }
    FUZZ_CHECK(TagLiveObjects() == tagsBefore);

    if (!anyAccepted) {
        FUZZ_CHECK(file.empty()); // a refused header leaves nothing behind
        return 0;
    }
    FUZZ_CHECK(file.size() == HeaderBytes + accepted.size());
    FUZZ_CHECK(std::equal(accepted.begin(), accepted.end(), file.begin() + HeaderBytes));
    const ReadBackResult back = ReadBack(file.data(), file.size(), static_cast<uint32_t>(size));
    FUZZ_CHECK(back.pageOpened && back.allRead);
    FUZZ_CHECK(back.width == s.width && back.length == s.length);
    FUZZ_CHECK(back.density == ExpectedDensity(s.numerator, s.denominator));
    FUZZ_CHECK(back.data == accepted);
    return 0;
}
