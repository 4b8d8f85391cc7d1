// Sixteen threads each write and read back documents of their own, at the
// same time, through the shared libraries as a host loads them.  Documents
// share nothing but the cached host version, which the threads' first
// format-enumeration calls race to read; run under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "calsfiles.h"
#include "qeltags.h"
#include "tempdir.h"

namespace {

// With six documents a thread the run makes 16 * 6 = 96 files, the number the final count must
// reach.
constexpr int ThreadCount = 16;
constexpr int DocumentsPerThread = 6;

// Writes one page of the given values; 0 or the first failure's code.
int32_t WriteDocument(const std::string &path, int32_t width, int32_t length, const Bytes &data)
{
    QelCalsDoc *doc = nullptr;
    int32_t result = QelCalsNew(&doc);
    if (result != 0)
        return result;
    // Stays null unless the page opens, and is not used before that has succeeded.
    QelCalsPage *page = nullptr;
    result = SetDocText(doc, TagFileName, path);
    // Steps run while result is still 0, so the code of the first failure is kept and later calls
    // are skipped.
    if (result == 0)
        result = QelCalsDocOpen(doc);
    if (result == 0)
        result = QelCalsPageOpen(doc, &page, 0, 1);
    if (result == 0) {
        // The dimensions are set before the first write, while the page has no image data yet.
        SetPageLong(page, TagImageWidth, width);
        SetPageLong(page, TagImageLength, length);
        SetPageRational(page, TagXResolution, 200, 1);
        // An odd size splits unevenly: 3977 bytes become 1988 and 1989, which is why the second
        // call takes the remainder and not half again.
        const auto half = static_cast<int32_t>(data.size() / 2);
        // A short count is a failure even without an error return, and the second half is not
        // tried after a failed first one. The code is fetched here because doc is gone after the
        // free below.
        if (QelCalsPageWrite(page, data.data(), half) != half ||
            QelCalsPageWrite(page, data.data() + half, static_cast<int32_t>(data.size()) - half) !=
                static_cast<int32_t>(data.size()) - half)
            result = QelCalsError(doc);
    }
    QelCalsFree(doc); // closes the page and the document
    return result;
}

// The -1 defaults make a dimension that was never read differ from the expected one.
struct ReadBack {
    int32_t result = 0;
    int32_t width = -1;
    int32_t length = -1;
    Bytes data;
};

// Mirrors WriteDocument, with the last argument of the page open 0 instead of 1. The result is
// returned by value, so it outlives the document freed at the end.
ReadBack ReadDocument(const std::string &path)
{
    ReadBack back;
    QelCalsDoc *doc = nullptr;
    back.result = QelCalsNew(&doc);
    if (back.result != 0)
        return back;
    QelCalsPage *page = nullptr;
    back.result = SetDocText(doc, TagFileName, path);
    if (back.result == 0)
        back.result = QelCalsDocOpen(doc);
    if (back.result == 0)
        back.result = QelCalsPageOpen(doc, &page, 0, 0);
    if (back.result == 0) {
        PageLong(page, TagImageWidth, &back.width);
        PageLong(page, TagImageLength, &back.length);
        back.result = ReadAll(doc, page, {777, 8192, 1}, back.data);
    }
    QelCalsFree(doc);
    return back;
}

TEST(Threads, SixteenThreadsReadAndWriteTheirOwnDocuments)
{
    TempDir dir;
    // The latch counts all the threads, so none passes it until the last has started. That makes
    // the format calls right after it overlap.
    std::latch start(ThreadCount);
    std::atomic<int> formats{0};
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t) {
        // The loop variable is captured by value because it changes while threads run. The rest is
        // by reference, which holds because the threads are joined before those locals go away.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            int16_t count = -1;
            if (QelCalsGetFormatCount(0, 0, &count) == 0 && count == 1)
                ++formats;
            for (int n = 0; n < DocumentsPerThread; ++n) {
                // Thread and document number together make the name unique, so no two threads
                // touch the same file.
                const std::string path = dir.file("t" + std::to_string(t) + "-" + std::to_string(n) + ".cal");
                // Width follows the thread and length the document, so values leaking from another
                // document show up as a mismatch.
                const int32_t width = 100 + t;
                const int32_t length = 200 + n;
                // Sizes run from 3000 bytes to 3000 + 977 * 20 = 22540. The second argument
                // differs for every document, since n stays below 16.
                const Bytes data = PatternBytes(3000 + 977 * static_cast<std::size_t>(t + n), 16 * t + n);
                const int32_t written = WriteDocument(path, width, length, data);
                EXPECT_EQ(written, 0) << path;
                const ReadBack back = ReadDocument(path);
                EXPECT_EQ(back.result, 0) << path;
                EXPECT_EQ(back.width, width) << path;
                EXPECT_EQ(back.length, length) << path;
                EXPECT_TRUE(back.data == data) << path;
                if (written == 0 && back.result == 0 && back.data == data)
                    ++good;
            }
        });
    }
    // Joining comes before the counters are read and before the directory and latch are destroyed.
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(formats.load(), ThreadCount);
    EXPECT_EQ(good.load(), ThreadCount * DocumentsPerThread);
}

} // namespace
