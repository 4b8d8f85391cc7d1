#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "printdigits.h"

namespace {
struct Case {
    bool hex;
    int64_t value; // an int32_t for decimal, a uint32_t for hexadecimal
    uint32_t width;
    const char *text; // what is written (a NUL included in the free form)
};

// Fixed form: exactly width characters, lowest digits kept, no terminator.
// Free form: the digits, a '-' for a negative decimal, then a NUL.
const Case cases[] = {
    {false, 0, 3, "000"},
    {false, 345, 2, "45"},
    {false, 90, 3, "090"},
    {false, 300, 4, "0300"},
    {false, 2544, 6, "002544"},
    {false, 2147483647, 10, "2147483647"},
    {false, 7, 0, "7"},
    {false, 0, 0, "0"},
    {false, -45, 0, "-45"},
    {false, 2147483647, 0, "2147483647"},
    {false, -2147483647 - 1, 0, "-2147483648"},
    {true, 0x2F, 0, "2F"},
    {true, 0xFFFFFFFF, 0, "FFFFFFFF"},
    {true, 0, 0, "0"},
    {true, 0x345, 2, "45"},
    {true, 0xA, 8, "0000000A"},
    {true, 0xABCDEF, 6, "ABCDEF"},
};
} // namespace

TEST(PrintDigits, WritesEachFormExactlyAndReturnsTheNextPosition)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.hex ? "hex " : "dec ") << c.value << " width " << c.width);
        char out[16];
        std::memset(out, '#', sizeof out);
        char *end = c.hex ? PrintHex(out, static_cast<uint32_t>(c.value), c.width)
                          : PrintDecimal(out, static_cast<int32_t>(c.value), c.width);
        const std::size_t digits = std::strlen(c.text);
        if (c.width != 0) {
            EXPECT_EQ(end, out + c.width);
            EXPECT_EQ(std::string(out, c.width), c.text);
            EXPECT_EQ(out[c.width], '#'); // nothing written after the field
        } else {
            EXPECT_EQ(end, out + digits);
            EXPECT_EQ(*end, '\0');
            EXPECT_EQ(std::string(out), c.text);
            EXPECT_EQ(end[1], '#');
        }
    }
}

TEST(PrintDigits, CallsChainIntoARecord)
{
    // Fixed fields joined by separators written at each returned position,
    // and a free number appended by overwriting the previous terminator.
    char record[32];
    std::memset(record, '#', sizeof record);
    char *p = PrintDecimal(record, 300, 4);
    *p++ = ',';
    p = PrintDecimal(p, 7, 3);
    *p++ = ' ';
    p = PrintDecimal(p, 12, 0);
    p = PrintDecimal(p, -3, 0);
    EXPECT_STREQ(record, "0300,007 12-3");
    EXPECT_EQ(p, record + 13);
}
