// The format enumeration against the real host services, in a process where
// the host library is linked in statically: the shared host library is not
// loaded, so the gate cannot find a version and lets every call through.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formatenum.h"
#include "hostversion.h"
#include "qelcals.h"
#include "qelhost.h"
#include "versioninfo.h"

namespace {
std::string warnings;
void Record(const char *caption, const char *text)
{
    warnings += std::string(caption) + "|" + text + "\n";
}

class FormatEnum : public testing::Test {
protected:
    void SetUp() override
    {
        warnings.clear();
        previous_ = HostSetWarningFn(Record);
        ASSERT_EQ(HostRegistryCreate(&registry_), 0);
    }
    void TearDown() override
    {
        HostRegistryDestroy(registry_);
        HostSetWarningFn(previous_);
        EXPECT_EQ(warnings, "");
    }
    intptr_t Host() const { return reinterpret_cast<intptr_t>(registry_); }

    QelFormatRegistry *registry_ = nullptr;
    QelWarningFn previous_ = nullptr;
};
} // namespace

TEST_F(FormatEnum, CountEntersTheDescriptorWithItsWords)
{
    int16_t count = -1;
    ASSERT_EQ(QelCalsGetFormatCount(Host(), 42, &count), 0);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(HostRegistryCount(registry_), 1);
    QelFormatEntry entry;
    ASSERT_EQ(HostRegistryFormat(registry_, 0, &entry), 0);
    EXPECT_EQ(entry.driver, 42);
    EXPECT_EQ(entry.tagCount, 0);

    const QelFormatDesc &d = *entry.desc;
    EXPECT_EQ(d.nameSize, 26);
    EXPECT_EQ(std::memcmp(d.names, "CALS Files (*.CAL)\0*.cal\0\0", 26), 0);
    EXPECT_EQ(d.formatCode, 0xC0000);
    EXPECT_EQ(d.attr1, 1);
    EXPECT_EQ(d.attr2, 0);
    EXPECT_EQ(d.attr3, 1);
    EXPECT_EQ(d.typeCount, 1);
    EXPECT_STREQ(d.typeName, "Binary");
    EXPECT_EQ(d.typeCode, 0x800000);
    EXPECT_EQ(d.compressionCount, 1);
    EXPECT_STREQ(d.compressionName, "CCITT Group 4");
    EXPECT_EQ(d.compressionCode, 4);
    // Zero bytes follow the descriptor, for a host that reads on.
    const auto *after = reinterpret_cast<const unsigned char *>(&d + 1);
    for (std::size_t i = 0; i < sizeof(QelFormatDesc); ++i)
        ASSERT_EQ(after[i], 0) << i;

    // Counting again enters nothing new; a null count is left alone.
    EXPECT_EQ(QelCalsGetFormatCount(Host(), 42, nullptr), 0);
    EXPECT_EQ(HostRegistryCount(registry_), 1);
}

TEST_F(FormatEnum, NameGivesDescriptionCodeAndImageTags)
{
    char name[HostFormatNameMax];
    std::memset(name, 'x', sizeof name);
    int32_t value = -1;
    ASSERT_EQ(QelCalsGetFormatName(Host(), 42, 0, name, &value), 0);
    EXPECT_STREQ(name, "CALS Files (*.CAL)");
    EXPECT_EQ(value, QelFormatCals);

    QelFormatEntry entry;
    ASSERT_EQ(HostRegistryFormat(registry_, 0, &entry), 0);
    const int32_t pairs[] = {259, 4, 1687, 1, 1688, 1, 1685, 1, 277, 1, 258, 1, 262, 0};
    ASSERT_EQ(entry.tagCount, 7);
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(entry.tags[i], pairs[i]) << i;
}

TEST_F(FormatEnum, NameClearsWhatItIsGivenAndPassesTheHostsResultOn)
{
    // A format index beyond the driver's table: the host refuses, after the
    // driver has emptied the name and zeroed the value.
    char name[HostFormatNameMax] = "old";
    int32_t value = 99;
    EXPECT_EQ(QelCalsGetFormatName(Host(), 42, 1, name, &value), HostErrIndex);
    EXPECT_EQ(name[0], '\0');
    EXPECT_EQ(value, 0);
    // Null name and value reach the host as null and are not written.
    EXPECT_EQ(QelCalsGetFormatName(Host(), 42, 0, nullptr, nullptr), 0);
    EXPECT_EQ(QelCalsGetFormatName(0, 0, 0, nullptr, nullptr), 0);
}

TEST(FormatTags, CallbackFillsFifteenWordsTakingCompressionFromTheRecord)
{
    int32_t record[8] = {-1, -2, -3, -4, -5, -6, 0x1234, -8};
    int32_t words[17];
    for (int32_t &w : words)
        w = 0x7F7F7F7F;
    EXPECT_EQ(FormatTagsCallback(reinterpret_cast<intptr_t>(record), 12345, reinterpret_cast<intptr_t>(words)), 0);
    const int32_t expected[15] = {7, 259, 0x1234, 1687, 1, 1688, 1, 1685, 1, 277, 1, 258, 1, 262, 0};
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(words[i], expected[i]) << i;
    EXPECT_EQ(words[15], 0x7F7F7F7F);
}

TEST(VersionText, ParsesTwoWholeNumbersWithinTheText)
{
    struct Case {
        const char *text;
        uint32_t length;
        int32_t major, minor;
    };
    const Case cases[] = {
        {"1.110", 5, 1, 110},
        {"1.1100", 6, 1, 1100},
        {"0.500", 5, 0, 500},
        {"2.0", 3, 2, 0},
        {"0.0", 3, 0, 0},
        {"", 0, 0, 0},
        {"7", 1, 7, 0},
        {"1.110.0.0", 9, 1, 110},
        {"1.1109", 5, 1, 110}, // the length ends the scan
        {"1.1\0"
         "99",
         6, 1, 1}, // and so does a zero byte within it
        {"99999999999.4294967296", 22, INT32_MAX, INT32_MAX},
        {"v1.2", 4, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int32_t major = -1, minor = -1;
        HostVersionParse(c.text, c.length, &major, &minor);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
    }
}

TEST(VersionBlock, QueriesResolveTheHostsTree)
{
    uint32_t size = 0;
    const void *block = HostVersionInfo(&size);
    ASSERT_NE(block, nullptr);
    ASSERT_GT(size, 0u);
    const void *value = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(VersionQueryValue(block, size, "\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u);
    uint16_t pair[2];
    std::memcpy(pair, value, sizeof pair);
    EXPECT_EQ(pair[0], 0x0409);
    EXPECT_EQ(pair[1], 0x04e4);
    ASSERT_TRUE(VersionQueryValue(block, size, "\\StringFileInfo\\040904E4\\FileVersion", &value, &length));
    EXPECT_EQ(length, 5u);
    EXPECT_STREQ(static_cast<const char *>(value), "1.110");
    EXPECT_FALSE(VersionQueryValue(block, size, "\\StringFileInfo\\04090000\\FileVersion", &value, &length));
    EXPECT_FALSE(VersionQueryValue(block, size, "\\VarFileInfo\\Translation\\More", &value, &length));
}

TEST(VersionBlock, MalformedNodesAreRefusedNotOverrun)
{
    uint32_t size = 0;
    const auto *block = static_cast<const unsigned char *>(HostVersionInfo(&size));
    ASSERT_NE(block, nullptr);
    const void *value = nullptr;
    uint32_t length = 0;
    const char *path = "\\StringFileInfo\\040904e4\\FileVersion";
    // Damage each length word of the tree in turn: a query either fails or
    // still lands inside the block.
    for (uint32_t at = 0; at + 2 <= size; at += 2) {
        std::basic_string<unsigned char> copy(block, size);
        copy[at] = 0xFF;
        copy[at + 1] = 0x7F;
        if (VersionQueryValue(copy.data(), size, path, &value, &length)) {
            const auto *v = static_cast<const unsigned char *>(value);
            EXPECT_GE(v, copy.data());
            EXPECT_LE(v + length, copy.data() + size) << at;
        }
    }
}
