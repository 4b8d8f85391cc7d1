// Integers written as text in place, without allocating.  A width of 1 or
// more writes exactly that many digits, zero-padded, keeping only the
// lowest digits of a longer number, with no terminator; a width of 0 writes
// as many digits as needed (and '-' for a negative decimal) followed by a
// NUL.  Both return the position just after the digits, so calls chain.
// Room: width characters, or 12 (decimal) and 9 (hexadecimal) in the free
// form.
#ifndef QEL_SUPPORT_PRINTDIGITS_H
#define QEL_SUPPORT_PRINTDIGITS_H

#include <cstdint>

char *PrintDecimal(char *out, int32_t value, uint32_t width) noexcept;
char *PrintHex(char *out, uint32_t value, uint32_t width) noexcept;

#endif
