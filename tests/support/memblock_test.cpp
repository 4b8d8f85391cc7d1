#include <gtest/gtest.h>

#include <cstring>

#include "allocator.h"
#include "memblock.h"

namespace {
bool AllZero(const void *p, std::size_t n)
{
    const auto *b = static_cast<const unsigned char *>(p);
    for (std::size_t i = 0; i < n; ++i)
        if (b[i] != 0)
            return false;
    return true;
}

bool RefuseAll(std::size_t)
{
    return true;
}

struct Family {
    const char *name;
    void *(*alloc)(uint32_t, uint32_t);
    void *(*realloc)(void *, uint32_t, uint32_t);
    int32_t (*release)(void *);
};
const Family families[] = {
    {"header-word", MemAlloc, MemRealloc, MemFree},
    {"shared", MemAllocShared, MemReallocShared, MemFreeShared},
};
} // namespace

TEST(MemBlock, SizeZeroYieldsAReleasableAddress)
{
    for (const Family &f : families) {
        SCOPED_TRACE(f.name);
        void *p = f.alloc(0, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(f.release(p), 0);
    }
}

TEST(MemBlock, ZeroInitAndUnknownOptionBitsAreIgnored)
{
    // Every options word with bit value 1 zero-fills, whatever else is set.
    const uint32_t options[] = {MemZeroInit, MemZeroInit | MemShare, MemZeroInit | 0xFFFFFFFC, 0xFFFFFFFF};
    for (const Family &f : families)
        for (uint32_t o : options) {
            SCOPED_TRACE(testing::Message() << f.name << " options " << std::hex << o);
            // Dirty the heap first, so that zeroes are not there by luck.
            void *dirty = f.alloc(4096, 0);
            ASSERT_NE(dirty, nullptr);
            std::memset(dirty, 0xA5, 4096);
            f.release(dirty);
            void *p = f.alloc(4096, o);
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(AllZero(p, 4096));
            f.release(p);
        }
}

TEST(MemBlock, GrowKeepsOldBytesAndZeroFillsAddedOnes)
{
    for (const Family &f : families) {
        SCOPED_TRACE(f.name);
        auto *p = static_cast<unsigned char *>(f.alloc(100, 0));
        ASSERT_NE(p, nullptr);
        for (int i = 0; i < 100; ++i)
            p[i] = static_cast<unsigned char>(i + 1);
        // Grow far enough that the block must move.
        auto *q = static_cast<unsigned char *>(f.realloc(p, 1 << 20, MemZeroInit | 0xF0));
        ASSERT_NE(q, nullptr);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(q[i], i + 1) << i;
        EXPECT_TRUE(AllZero(q + 100, (1 << 20) - 100));
        // Shrink, then grow again: the bytes cut off do not come back.
        q = static_cast<unsigned char *>(f.realloc(q, 10, 0));
        ASSERT_NE(q, nullptr);
        q = static_cast<unsigned char *>(f.realloc(q, 50, MemZeroInit));
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q[9], 10);
        EXPECT_TRUE(AllZero(q + 10, 40));
        EXPECT_EQ(f.release(q), 0);
    }
}

TEST(MemBlock, RefusedRequestsYieldNullAndKeepTheOldBlock)
{
    for (const Family &f : families) {
        SCOPED_TRACE(f.name);
        auto *p = static_cast<unsigned char *>(f.alloc(16, 0));
        ASSERT_NE(p, nullptr);
        std::memset(p, 0x5A, 16);
        AllocSetFaultHook(RefuseAll);
        void *none = f.alloc(16, 0);
        void *same = f.realloc(p, 4096, MemZeroInit);
        AllocSetFaultHook(nullptr);
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(same, nullptr);
        // Still locked in place, contents intact, and still resizable.
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ(p[i], 0x5A);
        p = static_cast<unsigned char *>(f.realloc(p, 32, MemZeroInit));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[15], 0x5A);
        EXPECT_TRUE(AllZero(p + 16, 16));
        EXPECT_EQ(f.release(p), 0);
    }
}

namespace {
bool RefuseHuge(std::size_t size)
{
    return size > (std::size_t{1} << 30);
}
} // namespace

TEST(MemBlock, LargestSizeNeverWrapsToAShortBlock)
{
    // The size and the hidden word together must not wrap on a 32-bit
    // build; here anything over 1 GiB is refused, so the request fails
    // rather than coming back as a block of a few bytes.
    AllocSetFaultHook(RefuseHuge);
    void *p = MemAlloc(UINT32_MAX, 0);
    void *small = MemAlloc(8, 0);
    void *q = small != nullptr ? MemRealloc(small, UINT32_MAX - 1, 0) : nullptr;
    AllocSetFaultHook(nullptr);
    EXPECT_EQ(p, nullptr);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(q, nullptr);
    MemFree(small);
}
