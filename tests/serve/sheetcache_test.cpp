// The cache of decoded sheets in process: one decode however many ask at
// once, a bound in bytes, failures said to every waiter, and resolution
// below the root.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "serve/sheetcache.h"
#include "serve/sheetpath.h"
#include "servefixture.h"
#include "tempdir.h"

namespace {

// Checks that a sheet cache shares its decodes, keeps to its limits and reports failures, and that
// ids and their escapes are handled strictly. Before each cache test the fixture loads the driver,
// writes s0.cal to s3.cal from the same rows in orientation 6 and opens their directory as the
// root. Each test then builds its own SheetCache on that root and driver, so the counters start
// afresh, and judges it by decodes() and heldBytes(). The path test stands apart, with a directory
// tree of its own.
class Cache : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(driver.Load(QEL_DRIVER_PATH, &error)) << error;
        sheet = MarkedSheet(640, 480);
        for (int i = 0; i < 4; ++i) {
            const auto cals = CalsWithOrientation(sheet, 6, dir.file("scratch.tif"));
            WriteFileBytes(dir.file("s" + std::to_string(i) + ".cal"), {cals.begin(), cals.end()});
        }
        ASSERT_TRUE(root.Open(dir.path(), &error)) << error;
    }
    TempDir dir;
    DriverModule driver;
    serve::SheetRoot root;
    Bitmap sheet;
};

TEST_F(Cache, ManyRequestsAtOnceDecodeASheetOnce)
{
    serve::SheetCache cache(root, driver, 64 << 20, 0);
    std::vector<std::thread> threads;
    std::atomic<int> served{0};
    for (int i = 0; i < 32; ++i) {
        threads.emplace_back([&] {
            serve::SheetFacts facts;
            serve::SheetError error;
            const auto got = cache.Decoded("s0.cal", &facts, &error);
            // Stored as 640 x 480, the sheet must come back with its sides swapped, as orientation
            // 6 turns it by a quarter.
            if (got && got->width == 480 && got->height == 640)
                ++served;
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(served, 32);
    EXPECT_EQ(cache.decodes(), 1u);
    // Upright: the stored rows turned as orientation 6 says.
    serve::SheetFacts facts;
    serve::SheetError error;
    const auto got = cache.Decoded("s0.cal", &facts, &error);
    const Grey want = UprightGrey(sheet, 6);
    for (uint32_t y = 0; y < got->height; ++y)
        for (uint32_t x = 0; x < got->width; ++x)
            ASSERT_EQ(got->black(x, y), want.at(x, y) == 0) << x << "," << y;
    // The lookup for the comparison was answered from the cache too.
    EXPECT_EQ(cache.decodes(), 1u);
}

TEST_F(Cache, HeldBytesStayWithinTheBoundOldestGoFirst)
{
    // 480 x 640 at one bit a pel: 38,400 bytes a sheet; room for two.
    serve::SheetCache cache(root, driver, 80000, 0);
    serve::SheetFacts facts;
    serve::SheetError error;
    for (const char *id : {"s0.cal", "s1.cal", "s2.cal"})
        ASSERT_TRUE(cache.Decoded(id, &facts, &error));
    // Three sheets would take 115,200 bytes and two take 76,800, so the first had to go.
    EXPECT_LE(cache.heldBytes(), 80000u);
    EXPECT_EQ(cache.decodes(), 3u);
    ASSERT_TRUE(cache.Decoded("s2.cal", &facts, &error)); // held
    EXPECT_EQ(cache.decodes(), 3u);
    ASSERT_TRUE(cache.Decoded("s0.cal", &facts, &error)); // gone, decoded again
    EXPECT_EQ(cache.decodes(), 4u);
    // Pyramid levels count with their sheet.
    const auto held = cache.Decoded("s0.cal", &facts, &error);
    std::size_t made = 0;
    ASSERT_NE(held->LevelAtMost(16, &made), nullptr);
    EXPECT_GT(made, 0u);
    // The level was made on the sheet after the cache had counted it, so the bytes added are
    // reported here and the bound is checked again.
    cache.Grew(facts.identity, made);
    EXPECT_LE(cache.heldBytes(), 80000u);
    EXPECT_EQ(held->LevelAtMost(16, &made)->factor, 16u);
    EXPECT_EQ(made, 0u); // made once
}

TEST_F(Cache, FailuresReachEveryWaiterAndTheLimitHolds)
{
    auto cals = CalsWithOrientation(sheet, 1, dir.file("scratch.tif"));
    // Keeps the 2048 bytes of header and half of the image data, so the file still opens as a
    // sheet but its rows run out.
    cals.resize(2048 + (cals.size() - 2048) / 2);
    WriteFileBytes(dir.file("short.cal"), {cals.begin(), cals.end()});
    serve::SheetCache cache(root, driver, 64 << 20, 0);
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            serve::SheetFacts facts;
            serve::SheetError error;
            if (!cache.Decoded("short.cal", &facts, &error) && error.status == 500 &&
                error.reason.find("row") != std::string::npos)
                ++failed;
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failed, 8);
    // A request that comes after a failure may decode again, so how many share one attempt depends
    // on timing; only the upper bound is certain.
    EXPECT_LE(cache.decodes(), 8u);

    // The sheet has 640 x 480 = 307,200 pels, far above this limit.
    serve::SheetCache small(root, driver, 64 << 20, 1000); // --max-pels 1000
    serve::SheetFacts facts;
    serve::SheetError error;
    EXPECT_FALSE(small.Decoded("s1.cal", &facts, &error));
    EXPECT_EQ(error.status, 500);
    EXPECT_FALSE(error.reason.empty());
}

TEST(SheetPath, IdsAreOpenedBelowTheRootOnly)
{
    TempDir dir;
    mkdir(dir.file("a").c_str(), 0755);
    mkdir(dir.file("a/b").c_str(), 0755);
    WriteFileBytes(dir.file("a/b/c.cal"), {'x'});
    // The link leads to the directory that holds c.cal, so a/l/c.cal names an existing file and
    // its refusal below is due to the link.
    ASSERT_EQ(symlink("b", dir.file("a/l").c_str()), 0);
    serve::SheetRoot root;
    std::string error;
    ASSERT_TRUE(root.Open(dir.path(), &error));
    serve::FileIdentity identity;
    const int fd = root.OpenSheet("a/b/c.cal", &identity);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(identity.size, 1u);
    close(fd);
    // Several of these would reach c.cal by ordinary path lookup, so they must be refused for
    // their form: links, dot segments, a leading, doubled or trailing slash. The others are a
    // directory, the empty id and a name that starts with a dot.
    for (const char *id : {"a/l/c.cal", "a/b/../b/c.cal", "a/./b/c.cal", "/a/b/c.cal", "a//b/c.cal", "a/b/c.cal/",
                           "a/b", "", "a/b/.c.cal"})
        EXPECT_LT(root.OpenSheet(id, &identity), 0) << id;

    std::string decoded;
    EXPECT_TRUE(serve::DecodeId("a%2Fb%2fc.cal", &decoded));
    EXPECT_EQ(decoded, "a/b/c.cal");
    // An escape cut short, an encoded NUL and a digit that is not hexadecimal each make the whole
    // id fail.
    EXPECT_FALSE(serve::DecodeId("a%2", &decoded));
    EXPECT_FALSE(serve::DecodeId("a%00b", &decoded));
    EXPECT_FALSE(serve::DecodeId("a%g0", &decoded));
    // The slash is escaped as well, which keeps the id a single path segment, and the byte E9 is
    // escaped as it stands, with no change of character set.
    EXPECT_EQ(serve::IiifId("dwg 1/s\xe9.cal"), "dwg%201%2Fs%E9.cal");
}

} // namespace
