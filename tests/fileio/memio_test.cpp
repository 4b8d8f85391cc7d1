// The in-memory table over bytes held read-only (a tool's standard input):
// read and seek as any file, and no slot that could change them.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "memio.h"
#include "qelerror.h"

namespace {

// Registers a shared byte vector under a generated name and drives it through the function
// pointers of the I/O table. Modes 1 and 2, create and remove are refused, while two handles
// opened for reading move through the same bytes independently. Reads advance each handle's
// position until 0 marks the end, and the vector is compared at the close to show it kept its
// contents.
TEST(MemIoTable, HeldBytesReadAndSeekButNeverChange)
{
    auto bytes = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3, 4, 5});
    const std::string name = MemIoRegister(bytes);
    const QelIOFns io = MemIoTable();
    EXPECT_EQ(io.version, 2);

    EXPECT_EQ(io.open("memory:none", 0, 0, nullptr, 0), QelErrNotFound);
    EXPECT_EQ(io.open(nullptr, 0, 0, nullptr, 0), QelErrNotFound);
    for (int32_t mode : {1, 2})
        EXPECT_EQ(io.open(name.c_str(), 0, 0, nullptr, mode), QelErrAccessDenied) << mode;
    EXPECT_EQ(io.create(name.c_str(), 0, 0, nullptr, 0), QelErrCreate);
    EXPECT_EQ(io.remove(name.c_str(), 0), QelErrDelete);

    const int32_t a = io.open(name.c_str(), 0, 0, nullptr, 0);
    const int32_t b = io.open(name.c_str(), 0, 0, nullptr, 0);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_NE(a, b);
    uint8_t got[8] = {};
    EXPECT_EQ(io.read(a, got, 3), 3);
    EXPECT_EQ(io.read(b, got + 3, 1), 1); // each handle has its own position
    EXPECT_EQ(got[3], 1);
    // Three of the five bytes are gone, so a request for 8 delivers the last two, 4 and 5, to the
    // start of the buffer.
    EXPECT_EQ(io.read(a, got, 8), 2); // what is left
    EXPECT_EQ(got[1], 5);
    EXPECT_EQ(io.read(a, got, 8), 0);
    EXPECT_EQ(io.write(a, got, 1), QelErrAccessDenied);
    // Two back from the end at 5 is position 3, where the byte 4 is stored.
    EXPECT_EQ(io.seek(a, -2, 2), 3);
    EXPECT_EQ(io.read(a, got, 1), 1);
    EXPECT_EQ(got[0], 4);
    EXPECT_EQ(io.seek(a, -1, 0), QelErrSeek);
    EXPECT_EQ(io.seek(a, 0, 3), QelErrBadParameter);
    EXPECT_EQ(io.read(a, nullptr, 1), QelErrBadParameter);
    EXPECT_EQ(io.close(a), 0);
    EXPECT_EQ(io.read(a, got, 1), QelErrBadHandle);
    EXPECT_EQ(io.close(a), QelErrBadHandle);
    EXPECT_EQ(io.close(b), 0);
    EXPECT_EQ(*bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

} // namespace
