// Reading and writing the values of the header's records.

#include "headerfields.h"

#include <cstring>

#include "headerlayout.h"
#include "printdigits.h"
#include "qelerror.h"

namespace {

// Digits of a pel count; more are refused rather than read as a wrong count.
constexpr int32_t CountDigits = 6;
// Line progression written in every orientation record: the normal page.
constexpr int32_t LineProgression = 270;

// A read position inside one record; it never leaves the record.
struct FieldCursor {
    const uint8_t *record;
    int32_t column;
};

FieldCursor AfterKeyword(const uint8_t *record, HeaderKeyword keyword) noexcept
{
    return {record, static_cast<int32_t>(HeaderKeywords[keyword].size())};
}

bool AtEnd(const FieldCursor &at) noexcept
{
    return at.column >= HeaderRecordSize;
}

bool IsDigit(uint8_t c) noexcept
{
    return c >= '0' && c <= '9';
}

void SkipSpaces(FieldCursor &at) noexcept
{
    while (!AtEnd(at) && at.record[at.column] == ' ')
        ++at.column;
}

// Optional spaces, then one to six digits: 0 with the value, or
// QelErrBadFormat for no digit or too many.
int32_t ReadCount(FieldCursor &at, int32_t *value) noexcept
{
    SkipSpaces(at);
    int32_t digits = 0;
    int32_t count = 0;
    for (; !AtEnd(at) && IsDigit(at.record[at.column]); ++at.column) {
        if (++digits > CountDigits)
            return QelErrBadFormat;
        count = count * 10 + (at.record[at.column] - '0');
    }
    if (digits == 0)
        return QelErrBadFormat;
    *value = count;
    return 0;
}

// Optional spaces, then the separator c, which is consumed.
bool ReadSeparator(FieldCursor &at, char c) noexcept
{
    SkipSpaces(at);
    if (AtEnd(at) || at.record[at.column] != static_cast<uint8_t>(c))
        return false;
    ++at.column;
    return true;
}

// A value ends at the record's end, a space, or a control byte, which some
// writers pad with (NUL) or end their records with (a line end); anything
// else, a stray letter say, means the record is not what it claims to be.
bool AtValueEnd(const FieldCursor &at) noexcept
{
    if (AtEnd(at))
        return true;
    const uint8_t c = at.record[at.column];
    return c <= ' ' || c == 0x7f;
}

// Writers of the value after a record's text, by record.
using ValueWriter = void (*)(char *out, const HeaderValues &values);

void WriteOrient(char *out, const HeaderValues &values) noexcept
{
    out = PrintDecimal(out, HeaderRotation(values.orientation), 3);
    *out++ = ',';
    PrintDecimal(out, LineProgression, 3);
}

void WritePelCount(char *out, const HeaderValues &values) noexcept
{
    out = PrintDecimal(out, values.width, 6);
    *out++ = ',';
    PrintDecimal(out, values.length, 6);
}

void WriteDensity(char *out, const HeaderValues &values) noexcept
{
    PrintDecimal(out, values.density, 4);
}

struct RecordValue {
    int32_t record;
    ValueWriter write;
};

constexpr RecordValue RecordValues[] = {
    {HeaderRecordOrient, WriteOrient},
    {HeaderRecordPelCount, WritePelCount},
    {HeaderRecordDensity, WriteDensity},
};

}  // namespace

int32_t HeaderParsePelCount(const uint8_t *record, int32_t *width, int32_t *length) noexcept
{
    FieldCursor at = AfterKeyword(record, HeaderKeyPelCount);
    int32_t pels = 0;
    int32_t lines = 0;
    if (ReadCount(at, &pels) < 0 || !ReadSeparator(at, ',') || ReadCount(at, &lines) < 0 ||
        !AtValueEnd(at))
        return QelErrBadFormat;
    *width = pels;
    *length = lines;
    return 0;
}

int32_t HeaderParseRasterType(const uint8_t *record, int32_t *type) noexcept
{
    FieldCursor at = AfterKeyword(record, HeaderKeyType);
    int32_t value = 0;
    if (ReadCount(at, &value) < 0 || !AtValueEnd(at))
        return QelErrBadFormat;
    *type = value;
    return 0;
}

int32_t HeaderParseDensity(const uint8_t *record) noexcept
{
    FieldCursor at = AfterKeyword(record, HeaderKeyDensity);
    int32_t value = 0;
    if (ReadCount(at, &value) < 0 || !AtValueEnd(at) || value < 1 || value > HeaderMaxDensity)
        return 0;
    return value;
}

int32_t HeaderDensity(int32_t numerator, int32_t denominator) noexcept
{
    if (denominator <= 0)
        return -1;
    // In 64 bits, so that no numerator near the 32-bit limit wraps.
    const int64_t density = (int64_t{numerator} + denominator - 1) / denominator;
    if (density < 1 || density > HeaderMaxDensity)
        return -1;
    return static_cast<int32_t>(density);
}

int32_t HeaderRotation(int32_t orientation) noexcept
{
    // In unsigned arithmetic, so that the lowest Orientation does not
    // overflow; only the two low bits count.
    return static_cast<int32_t>(((static_cast<uint32_t>(orientation) - 1u) & 3u) * 90u);
}

void HeaderFormatRecord(int32_t record, const HeaderValues &values, char *out) noexcept
{
    std::memset(out, ' ', HeaderRecordSize);
    if (record < 0 || record >= HeaderRecordCount)
        return;
    const std::string_view text = HeaderRecordTexts[record];
    std::memcpy(out, text.data(), text.size());
    for (const RecordValue &value : RecordValues)
        if (value.record == record)
            value.write(out + text.size(), values);
}
