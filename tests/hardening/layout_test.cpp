// The records hosts exchange with the driver keep their layouts at both
// word sizes: on 32-bit x86 the I/O table is 36 bytes, the operation table
// 92 and the format descriptor 48; on 64-bit every pointer-width field
// doubles.  Checked at compile time here and in C (layout_c.c), and at run
// time that C and C++ agree field by field.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "qelcals.h"
#include "qelhost.h"

extern "C" {
std::size_t CIOFnsOffsets(std::size_t *out);
std::size_t CIFTableOffsets(std::size_t *out);
std::size_t CFormatDescOffsets(std::size_t *out);
}

namespace {
constexpr std::size_t P = sizeof(void *);
static_assert(P == 4 || P == 8);

// The I/O table: two 16-bit words in the first pointer-width slot, then
// eight addresses.
static_assert(sizeof(QelIOFns) == (P == 4 ? 36 : 72));
static_assert(offsetof(QelIOFns, version) == 0);
static_assert(offsetof(QelIOFns, reserved) == 2);
static_assert(offsetof(QelIOFns, create) == 1 * P);
static_assert(offsetof(QelIOFns, remove) == 2 * P);
static_assert(offsetof(QelIOFns, open) == 3 * P);
static_assert(offsetof(QelIOFns, close) == 4 * P);
static_assert(offsetof(QelIOFns, write) == 5 * P);
static_assert(offsetof(QelIOFns, read) == 6 * P);
static_assert(offsetof(QelIOFns, seek) == 7 * P);
static_assert(offsetof(QelIOFns, spare) == 8 * P);

// The operation table: 23 addresses in slot order.
static_assert(sizeof(QelIFTable) == (P == 4 ? 92 : 184));
static_assert(offsetof(QelIFTable, calsNew) == 0 * P);
static_assert(offsetof(QelIFTable, calsNew2) == 1 * P);
static_assert(offsetof(QelIFTable, calsFree) == 2 * P);
static_assert(offsetof(QelIFTable, calsError) == 3 * P);
static_assert(offsetof(QelIFTable, docOpen) == 4 * P);
static_assert(offsetof(QelIFTable, docClose) == 5 * P);
static_assert(offsetof(QelIFTable, docTags) == 6 * P);
static_assert(offsetof(QelIFTable, docPageCount) == 7 * P);
static_assert(offsetof(QelIFTable, docPageCheck) == 8 * P);
static_assert(offsetof(QelIFTable, docPageMove) == 9 * P);
static_assert(offsetof(QelIFTable, docPageDelete) == 10 * P);
static_assert(offsetof(QelIFTable, pageOpen) == 11 * P);
static_assert(offsetof(QelIFTable, pageReset) == 12 * P);
static_assert(offsetof(QelIFTable, pageClose) == 13 * P);
static_assert(offsetof(QelIFTable, pageTags) == 14 * P);
static_assert(offsetof(QelIFTable, pageRead) == 15 * P);
static_assert(offsetof(QelIFTable, pageWrite) == 16 * P);
static_assert(offsetof(QelIFTable, pageGetData) == 17 * P);
static_assert(offsetof(QelIFTable, getName) == 18 * P);
static_assert(offsetof(QelIFTable, setIOFns) == 19 * P);
static_assert(offsetof(QelIFTable, getIOFns) == 20 * P);
static_assert(offsetof(QelIFTable, getFormatCount) == 21 * P);
static_assert(offsetof(QelIFTable, getFormatName) == 22 * P);

// The format descriptor: twelve pointer-width words.
static_assert(sizeof(QelFormatDesc) == (P == 4 ? 48 : 96));
static_assert(offsetof(QelFormatDesc, nameSize) == 0 * P);
static_assert(offsetof(QelFormatDesc, names) == 1 * P);
static_assert(offsetof(QelFormatDesc, formatCode) == 2 * P);
static_assert(offsetof(QelFormatDesc, attr1) == 3 * P);
static_assert(offsetof(QelFormatDesc, attr2) == 4 * P);
static_assert(offsetof(QelFormatDesc, attr3) == 5 * P);
static_assert(offsetof(QelFormatDesc, typeCount) == 6 * P);
static_assert(offsetof(QelFormatDesc, typeName) == 7 * P);
static_assert(offsetof(QelFormatDesc, typeCode) == 8 * P);
static_assert(offsetof(QelFormatDesc, compressionCount) == 9 * P);
static_assert(offsetof(QelFormatDesc, compressionName) == 10 * P);
static_assert(offsetof(QelFormatDesc, compressionCode) == 11 * P);

std::vector<std::size_t> Offsets(std::size_t (*fill)(std::size_t *))
{
    std::vector<std::size_t> out(32);
    out.resize(fill(out.data()));
    return out;
}
} // namespace

TEST(WordSizeLayout, CSeesTheSameFieldsAsCxx)
{
    const std::vector<std::size_t> io = {
        offsetof(QelIOFns, version),
        offsetof(QelIOFns, reserved),
        offsetof(QelIOFns, create),
        offsetof(QelIOFns, remove),
        offsetof(QelIOFns, open),
        offsetof(QelIOFns, close),
        offsetof(QelIOFns, write),
        offsetof(QelIOFns, read),
        offsetof(QelIOFns, seek),
        offsetof(QelIOFns, spare),
        sizeof(QelIOFns),
    };
    EXPECT_EQ(Offsets(CIOFnsOffsets), io);

    // Slots and words are consecutive pointer-width cells, the size last.
    std::vector<std::size_t> table, desc;
    for (std::size_t i = 0; i <= 23; ++i)
        table.push_back(i * P);
    for (std::size_t i = 0; i <= 12; ++i)
        desc.push_back(i * P);
    EXPECT_EQ(Offsets(CIFTableOffsets), table);
    EXPECT_EQ(Offsets(CFormatDescOffsets), desc);
}

TEST(WordSizeLayout, SetupFillsEverySlotOfTheTable)
{
    // Each slot holds a distinct operation, so no slot was skipped or
    // filled twice when the table was laid out.
    QelIFTable table{};
    int32_t number = 0;
    ASSERT_EQ(QelIFSetup(&number, &table), 0);
    EXPECT_EQ(number, QelInterfaceNumber);
    void *slots[23];
    static_assert(sizeof slots == sizeof table);
    std::memcpy(slots, &table, sizeof table);
    for (int i = 0; i < 23; ++i) {
        EXPECT_NE(slots[i], nullptr) << "slot " << i;
        for (int j = 0; j < i; ++j)
            EXPECT_NE(slots[i], slots[j]) << "slots " << j << " and " << i;
    }
    EXPECT_EQ(reinterpret_cast<void *>(table.pageRead), reinterpret_cast<void *>(&QelCalsPageRead));
    EXPECT_EQ(reinterpret_cast<void *>(table.getFormatName), reinterpret_cast<void *>(&QelCalsGetFormatName));
}
