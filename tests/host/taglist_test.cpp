// The host library's tag services, as drivers and hosts rely on them.

#include <gtest/gtest.h>

#include <cstring>

#include "qeltags.h"
#include "tagfault.h"

namespace {
// Gives each test an empty list of its own. Entries added to it belong to the list, so tests do
// not destroy them one by one.
class TagListTest : public ::testing::Test {
protected:
    // A fatal assertion here keeps the test body from running with a null list.
    void SetUp() override { ASSERT_EQ(TagListCreate(&list), 0); }
    void TearDown() override { EXPECT_EQ(TagListDestroy(list), 0); }

    // Returns the handle after handing the entry to the list. It may be used until TearDown
    // destroys the list.
    TagEntry Add(int32_t tag, int32_t type, int32_t flag = 0)
    {
        TagEntry entry = TagCreate(tag, type, flag);
        EXPECT_EQ(TagListAdd(list, entry), 0);
        return entry;
    }

    TagList list = nullptr;
};
} // namespace

TEST_F(TagListTest, FindReturnsTheEntryAddedLast)
{
    TagEntry first = Add(TagImageWidth, TagLong);
    Add(TagImageLength, TagLong);
    EXPECT_EQ(TagListFind(list, TagImageWidth), first);
    // The same tag again, with another type: a list accepts duplicates, and the newer entry hides
    // the older from a search without removing it.
    TagEntry second = Add(TagImageWidth, TagShort, 1);
    EXPECT_EQ(TagListFind(list, TagImageWidth), second);
    EXPECT_EQ(TagListFind(list, TagSoftware), nullptr);
    // Iteration keeps both, in the order of adding.
    EXPECT_EQ(TagListFirst(list), first);
    // Two steps from the first entry pass over the length entry and reach the second width entry.
    EXPECT_EQ(TagListNext(list, TagListNext(list, first)), second);
    EXPECT_EQ(TagListNext(list, second), nullptr);
    EXPECT_EQ(TagListCount(list), 3);
}

TEST_F(TagListTest, IntegersThroughSetLongAndGetLong)
{
    TagEntry shortEntry = Add(TagOrientation, TagShort);
    TagEntry longEntry = Add(TagImageWidth, TagLong);
    int32_t value = 123;
    // An entry starts without a value. Asking for one is an error that leaves the caller's
    // variable alone, hence the 123 checked next.
    EXPECT_EQ(TagGetLong(longEntry, &value), TagErrNoValue);
    EXPECT_EQ(value, 123);
    EXPECT_EQ(TagSetLong(longEntry, 1234567), 0);
    EXPECT_EQ(TagGetLong(longEntry, &value), 0);
    EXPECT_EQ(value, 1234567);
    EXPECT_EQ(TagSetLong(shortEntry, 0x14949), 0); // a SHORT keeps 16 bits
    // The bit above the low sixteen is gone: 84297 - 65536 = 18761, which is 0x4949.
    EXPECT_EQ(TagGetLong(shortEntry, &value), 0);
    EXPECT_EQ(value, 0x4949);
    // Text and rationals are not integers.
    EXPECT_EQ(TagSetLong(Add(TagSoftware, TagAscii), 1), TagErrType);
    EXPECT_EQ(TagGetLong(Add(TagXResolution, TagRational), &value), TagErrType);
}

TEST_F(TagListTest, ValuesHonourIndexTypeAndCount)
{
    TagEntry rational = Add(TagXResolution, TagRational);
    // One rational is a pair of 32-bit integers, numerator then denominator, so a count of 1 moves
    // two array elements. The pair here is 2001/10, or 200.1.
    const int32_t dpi[2] = {2001, 10};
    EXPECT_EQ(TagSetValues(rational, 0, TagRational, 1, dpi), 0);
    int32_t back[2] = {};
    EXPECT_EQ(TagGetValues(rational, 0, TagRational, 1, back), 0);
    EXPECT_EQ(back[0], 2001);
    EXPECT_EQ(back[1], 10);

    TagEntry shorts = Add(TagBitsPerSample, TagShort);
    const uint16_t three[3] = {8, 8, 8};
    EXPECT_EQ(TagSetValues(shorts, 0, TagShort, 3, three), 0);
    const uint16_t sixteen = 16;
    // A write ends the value list at index + count. Writing one value at index 1 leaves 1 + 1 = 2
    // values, and the old third one is dropped.
    EXPECT_EQ(TagSetValues(shorts, 1, TagShort, 1, &sixteen), 0); // replaces the tail
    uint16_t got[3] = {0, 0, 0};
    // Asking for more values than exist succeeds and delivers those there are, so a caller needs
    // TagGetDesc to learn the true count.
    EXPECT_EQ(TagGetValues(shorts, 0, TagShort, 3, got), 0);
    EXPECT_EQ(got[0], 8);
    EXPECT_EQ(got[1], 16);
    EXPECT_EQ(got[2], 0); // only two values remain
    int32_t count = 0;
    // Outputs the caller does not want may be passed as null.
    EXPECT_EQ(TagGetDesc(shorts, nullptr, nullptr, &count, nullptr), 0);
    EXPECT_EQ(count, 2);

    // Refusals leave the values as they were.
    struct Refusal {
        int32_t index, type, count, expected;
    };
    // The entry holds two values at this point, so index 3 would leave index 2 undefined.
    const Refusal refusals[] = {
        {0, TagLong, 1, TagErrType},   // not the entry's type
        {3, TagShort, 1, TagErrCount}, // a gap before index
        {-1, TagShort, 1, TagErrCount}, {0, TagShort, -2, TagErrCount}, {0, 9, 1, TagErrType},
    };
    for (const Refusal &r : refusals) {
        // The source array is all 8s, so a refused call that still wrote at index 1 would replace
        // the 16 checked below.
        EXPECT_EQ(TagSetValues(shorts, r.index, r.type, r.count, three), r.expected);
        EXPECT_EQ(TagGetValues(shorts, 0, TagShort, 3, got), 0);
        EXPECT_EQ(got[1], 16);
    }
    // Valid start indexes are 0 and 1. Starting at the count is an error, unlike asking for too
    // many from a valid start.
    EXPECT_EQ(TagGetValues(shorts, 2, TagShort, 1, got), TagErrCount);
}

TEST_F(TagListTest, TextsAreTerminatedWithinTheCount)
{
    TagEntry text = Add(TagSoftware, TagAscii);
    // A count of 0 for text means the length is taken from the string's own terminator.
    EXPECT_EQ(TagSetValues(text, 0, TagAscii, 0, "drawing.cal"), 0);
    char buffer[32];
    // Filling with a visible character proves that the terminator was written by the call and was
    // not there already.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(TagGetValues(text, 0, TagAscii, sizeof buffer, buffer), 0);
    EXPECT_STREQ(buffer, "drawing.cal");
    std::memset(buffer, 'x', sizeof buffer);
    // The count covers the terminator, so 5 yields four characters and a zero in buffer[4]. The
    // next byte must keep its x.
    EXPECT_EQ(TagGetValues(text, 0, TagAscii, 5, buffer), 0);
    EXPECT_STREQ(buffer, "draw");
    EXPECT_EQ(buffer[5], 'x');
    // A shorter text replaces a longer one.
    EXPECT_EQ(TagSetValues(text, 0, TagAscii, 0, "a.cal"), 0);
    EXPECT_EQ(TagGetValues(text, 0, TagAscii, sizeof buffer, buffer), 0);
    EXPECT_STREQ(buffer, "a.cal");
}

TEST_F(TagListTest, FlagsAndDescription)
{
    // The third argument of creation is kept apart from the info flags: it comes back through
    // TagGetDesc as 1, while TagGetInfo starts at 0.
    TagEntry entry = Add(TagImageWidth, TagLong, 1);
    int32_t flags = -1;
    EXPECT_EQ(TagGetInfo(entry, &flags), 0);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(TagSetInfo(entry, TagFlagDataInFile), 0);
    EXPECT_EQ(TagGetInfo(entry, &flags), 0);
    EXPECT_EQ(flags, TagFlagDataInFile);
    int32_t tag = 0, type = 0, create = 0;
    EXPECT_EQ(TagGetDesc(entry, &tag, &type, nullptr, &create), 0);
    EXPECT_EQ(tag, TagImageWidth);
    EXPECT_EQ(type, TagLong);
    EXPECT_EQ(create, 1);
}

// Failures are tested as nonzero, or null for handles, without fixing the code. The shared
// variable must still be 7 after both getters that were given it.
TEST(TagServices, NullArgumentsFailWithoutEffect)
{
    int32_t value = 7;
    char text[4];
    EXPECT_NE(TagListCreate(nullptr), 0);
    EXPECT_NE(TagListDestroy(nullptr), 0);
    EXPECT_NE(TagListAdd(nullptr, nullptr), 0);
    EXPECT_EQ(TagListFind(nullptr, TagImageWidth), nullptr);
    EXPECT_NE(TagSetLong(nullptr, 1), 0);
    EXPECT_NE(TagSetValues(nullptr, 0, TagAscii, 0, "x"), 0);
    EXPECT_NE(TagGetLong(nullptr, &value), 0);
    EXPECT_NE(TagGetValues(nullptr, 0, TagAscii, 4, text), 0);
    EXPECT_NE(TagGetInfo(nullptr, &value), 0);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(TagCreate(TagImageWidth, 1, 0), nullptr); // BYTE is not a type here
    EXPECT_EQ(TagCreate(TagImageWidth, 6, 0), nullptr);
}

TEST(TagServices, AnAddThatFailsConsumesTheEntry)
{
    // Live objects are compared with a baseline and not with zero, so objects from elsewhere in
    // the process do not disturb the test.
    const long before = TagLiveObjects();
    // The entry is created inside the call, so no handle to it remains. The count can return to
    // the baseline only if the failed add destroyed it.
    EXPECT_EQ(TagListAdd(nullptr, TagCreate(TagImageWidth, TagLong, 0)), TagErrNull);
    EXPECT_EQ(TagLiveObjects(), before);

    TagList a = nullptr, b = nullptr;
    ASSERT_EQ(TagListCreate(&a), 0);
    ASSERT_EQ(TagListCreate(&b), 0);
    TagEntry entry = TagCreate(TagImageWidth, TagLong, 0);
    ASSERT_EQ(TagListAdd(a, entry), 0);
    // The exception to that rule: an entry that already has an owner is not consumed, or the first
    // list would be left pointing at a destroyed entry.
    EXPECT_EQ(TagListAdd(b, entry), TagErrOwned); // stays a's
    EXPECT_EQ(TagListFind(a, TagImageWidth), entry);
    EXPECT_EQ(TagDestroy(entry), TagErrOwned);
    // Destroying the owner releases the entry with it, and the second list must not release it
    // again.
    TagListDestroy(a);
    TagListDestroy(b);
    EXPECT_EQ(TagLiveObjects(), before);
}

TEST(TagServices, ListsHaveNoFixedCapacity)
{
    TagList list = nullptr;
    ASSERT_EQ(TagListCreate(&list), 0);
    // Values of three times the tag tell entries apart, so finding 12345 must give 37035 and not a
    // neighbour's number.
    for (int32_t i = 0; i < 20000; ++i) {
        TagEntry entry = TagCreate(i, TagLong, 0);
        ASSERT_EQ(TagListAdd(list, entry), 0);
        ASSERT_EQ(TagSetLong(entry, i * 3), 0);
    }
    int32_t value = 0;
    EXPECT_EQ(TagGetLong(TagListFind(list, 12345), &value), 0);
    EXPECT_EQ(value, 12345 * 3);
    EXPECT_EQ(TagListCount(list), 20000);
    TagListDestroy(list);
}
