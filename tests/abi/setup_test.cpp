/*
 * Checks the table and interface number that setup hands a host, and the exact bytes of the name
 * record.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "qelcals.h"

TEST(Setup, FillsEverySlotInOrderAndReportsTheInterface)
{
    // The second round shows that setup can be repeated with the same result.
    for (int call = 0; call < 2; ++call) {
        QelIFTable table;
        std::memset(&table, 0, sizeof table);
        int32_t number = 0;
        EXPECT_EQ(QelIFSetup(&number, &table), 0);
        EXPECT_EQ(number, 199);
        EXPECT_EQ(table.calsNew, &QelCalsNew);
        EXPECT_EQ(table.calsNew2, &QelCalsNew2);
        EXPECT_EQ(table.docPageCount, &QelCalsDocPageCount);
        EXPECT_EQ(table.docPageCheck, &QelCalsDocPageCheck);
        EXPECT_EQ(table.getFormatName, &QelCalsGetFormatName);
        // Views the table's start as 23 plain pointers, so slots not named above are checked too.
        void *slots[23];
        std::memcpy(slots, &table, sizeof slots);
        for (void *slot : slots)
            EXPECT_NE(slot, nullptr);
    }
}

TEST(Setup, NameRecordIsTwentySixBytes)
{
    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(QelCalsGetName(buffer), 0);
    // 18 characters, a NUL, 5 characters and two NULs make 26; the next byte must keep its filler.
    EXPECT_EQ(std::memcmp(buffer, "CALS Files (*.CAL)\0*.cal\0\0", 26), 0);
    EXPECT_EQ(buffer[26], 'x');
}
