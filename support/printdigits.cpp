#include "printdigits.h"

namespace {
constexpr char HexDigits[] = "0123456789ABCDEF";

// Digits of a magnitude, most significant first, then a NUL.
char *PrintFree(char *out, uint32_t magnitude, uint32_t base) noexcept
{
    char digits[10];
    int n = 0;
    do {
        digits[n++] = HexDigits[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);
    while (n > 0)
        *out++ = digits[--n];
    *out = '\0';
    return out;
}
} // namespace

char *PrintDecimal(char *out, int32_t value, uint32_t width) noexcept
{
    if (width == 0) {
        // The magnitude in unsigned arithmetic also covers INT32_MIN.
        uint32_t magnitude = static_cast<uint32_t>(value);
        if (value < 0) {
            *out++ = '-';
            magnitude = 0u - magnitude;
        }
        return PrintFree(out, magnitude, 10);
    }
    // Fixed form; a negative value is written as its magnitude.
    uint32_t v = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    for (uint32_t i = width; i > 0; --i) {
        out[i - 1] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return out + width;
}

char *PrintHex(char *out, uint32_t value, uint32_t width) noexcept
{
    if (width == 0)
        return PrintFree(out, value, 16);
    for (uint32_t i = width; i > 0; --i) {
        out[i - 1] = HexDigits[value & 0xF];
        value >>= 4;
    }
    return out + width;
}
