// Reading the values of the header's records.

#include "headerfields.h"

#include <cstring>
#include <string_view>

#include "headerlayout.h"
#include "format/orientation.h"
#include "qelerror.h"

namespace {

// Digits of a number; more are refused rather than read as a wrong count.
constexpr int32_t CountDigits = 6;

// A read position inside one value; it never leaves the value.
struct FieldCursor {
    HeaderValue value;
    int32_t column;
};

bool AtEnd(const FieldCursor &at) noexcept
{
    return at.column >= at.value.size;
}

uint8_t Current(const FieldCursor &at) noexcept
{
    return at.value.bytes[at.column];
}

bool IsDigit(uint8_t c) noexcept
{
    return c >= '0' && c <= '9';
}

// A byte that ends a value or pads a record: a space or a control byte.
bool IsBlank(uint8_t c) noexcept
{
    return c <= ' ' || c == 0x7f;
}

void SkipSpaces(FieldCursor &at) noexcept
{
    while (!AtEnd(at) && (Current(at) == ' ' || Current(at) == '\t'))
        ++at.column;
}

// Optional spaces, then one to six digits: 0 with the value, or
// QelErrBadFormat for no digit or too many.
int32_t ReadCount(FieldCursor &at, int32_t *value) noexcept
{
    SkipSpaces(at);
    int32_t digits = 0;
    int32_t count = 0;
    for (; !AtEnd(at) && IsDigit(Current(at)); ++at.column) {
        if (++digits > CountDigits)
            return QelErrBadFormat;
        count = count * 10 + (Current(at) - '0');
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
    if (AtEnd(at) || Current(at) != static_cast<uint8_t>(c))
        return false;
    ++at.column;
    return true;
}

bool AtValueEnd(const FieldCursor &at) noexcept
{
    return AtEnd(at) || IsBlank(Current(at));
}

} // namespace

int32_t HeaderParsePelCount(HeaderValue value, int32_t *width, int32_t *length) noexcept
{
    FieldCursor at = {value, 0};
    int32_t pels = 0;
    int32_t lines = 0;
    if (ReadCount(at, &pels) < 0 || !ReadSeparator(at, ',') || ReadCount(at, &lines) < 0 || !AtValueEnd(at))
        return QelErrBadFormat;
    *width = pels;
    *length = lines;
    return 0;
}

int32_t HeaderParseRasterType(HeaderValue value, int32_t *type) noexcept
{
    FieldCursor at = {value, 0};
    int32_t read = 0;
    if (ReadCount(at, &read) < 0 || !AtValueEnd(at))
        return QelErrBadFormat;
    *type = read;
    return 0;
}

int32_t HeaderParseDensity(HeaderValue value) noexcept
{
    FieldCursor at = {value, 0};
    int32_t density = 0;
    if (ReadCount(at, &density) < 0 || !AtValueEnd(at) || density < 1 || density > HeaderMaxDensity)
        return 0;
    return density;
}

int32_t HeaderParseOrientation(HeaderValue value) noexcept
{
    const std::string_view text(reinterpret_cast<const char *>(value.bytes), static_cast<std::size_t>(value.size));
    return TiffNumber(CalsOrientationRead(text).orientation.value_or(CalsNormalOrientation));
}

int32_t HeaderParseText(HeaderValue value, char *out) noexcept
{
    int32_t end = 0;
    while (end < value.size && end < HeaderRecordSize) {
        const uint8_t c = value.bytes[end];
        if (c == '\0' || c == '\r' || c == '\n')
            break;
        ++end;
    }
    while (end > 0 && IsBlank(value.bytes[end - 1]))
        --end;
    std::memcpy(out, value.bytes, static_cast<std::size_t>(end));
    out[end] = '\0';
    return end;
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

bool HeaderIsPrintable(const char *text, int32_t size) noexcept
{
    for (int32_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}
