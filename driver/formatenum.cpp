// Format enumeration: the driver describes its one format to the host's
// format services, behind the host version gate.  The driver neither counts
// nor names formats itself; it hands over a constant descriptor and the
// callback that lists the format's image tags.

#include <cstring>

#include "formatenum.h"
#include "hostversion.h"
#include "qelcals.h"
#include "qelhost.h"

namespace {
constexpr int16_t RequiredMajor = 1;
constexpr int16_t RequiredMinor = 110;
constexpr char Description[] = "CALS Files (*.CAL)";

// The format-name record: description, pattern, and a closing zero byte.
constexpr char FormatNames[QelFormatNameSize] = "CALS Files (*.CAL)\0*.cal\0";

// The descriptor table: one format, followed by zero bytes for a host that
// reads on.
const QelFormatDesc formatTable[2] = {
    {
        QelFormatNameSize, FormatNames, QelFormatCals, 1, 0, 1, // attribute words for the host
        1, "Binary", 0x800000,                                  // one image type
        1, "CCITT Group 4", 4,                                  // one compression of it: TIFF Compression 4
    },
    {},
};
constexpr int32_t FormatCount = 1;

// The format's image, as (tag, value) pairs; Compression's value comes from
// the host record.
struct TagPair {
    int32_t tag;
    int32_t value;
};
constexpr TagPair ImageTags[] = {
    {TagCompression, 0},
    {TagPrivate1687, 1},
    {TagPrivate1688, 1},
    {TagPrivate1685, 1},
    {TagSamplesPerPixel, 1},
    {TagBitsPerSample, 1},
    {TagPhotometricInterpretation, 0}, // WhiteIsZero
};
constexpr int32_t ImageTagCount = sizeof ImageTags / sizeof ImageTags[0];
constexpr int HostRecordCompressionWord = 6; // the record's seventh word
} // namespace

// Fills the host's tag array: the number of pairs, then the pairs.
int32_t FormatTagsCallback(intptr_t hostRecord, intptr_t, intptr_t tagArray) noexcept
{
    const auto *record = reinterpret_cast<const int32_t *>(hostRecord);
    auto *words = reinterpret_cast<int32_t *>(tagArray);
    words[0] = ImageTagCount;
    for (int32_t i = 0; i < ImageTagCount; ++i) {
        words[1 + 2 * i] = ImageTags[i].tag;
        words[2 + 2 * i] = ImageTags[i].value;
    }
    words[2] = record[HostRecordCompressionWord];
    return 0;
}

extern "C" {
int32_t QelCalsGetFormatCount(intptr_t host1, intptr_t host2, int16_t *count) noexcept
{
    const int32_t gate = HostVersionCheck(RequiredMajor, RequiredMinor, Description);
    if (count != nullptr)
        *count = 0;
    // A refused host sees success with no format.
    if (gate != 0)
        return 0;
    return HostFormatCount(host1, host2, count, FormatCount, formatTable);
}

int32_t QelCalsGetFormatName(intptr_t host1, intptr_t host2, intptr_t host3, char *name, int32_t *value) noexcept
{
    const int32_t gate = HostVersionCheck(RequiredMajor, RequiredMinor, Description);
    if (value != nullptr)
        *value = 0;
    if (name != nullptr)
        name[0] = '\0';
    if (gate != 0)
        return gate;
    return HostFormatName(host1, host2, host3, name, value, FormatCount, formatTable, &FormatTagsCallback);
}
}
