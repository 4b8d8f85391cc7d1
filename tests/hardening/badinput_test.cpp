// Bad input of every kind must fail cleanly: a negative code, no crash, no
// hang, nothing left open, and never a byte handed out that is not the
// file's.  Truncations of a valid file, blank header records, binary junk,
// huge counts over a few bytes, names that are not regular files, a file
// that changes size under an open document, and the crash fixtures that
// fuzzing found.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <string>

#include "calsfiles.h"
#include "qeltags.h"
#include "tagfault.h"
#include "tempdir.h"

#ifndef QEL_CRASH_FIXTURES
#error QEL_CRASH_FIXTURES names the directory of crash fixtures
#endif

namespace {

constexpr int32_t ModeReadOnly = 0;
constexpr int32_t ModeDefault = QelOpenCreate | 0x0002; // a new document's own

// How far a read of a file got.
enum class Reached { DocRefused, PageRefused, DataRead };

struct Outcome {
    Reached reached = Reached::DocRefused;
    int32_t code = 0; // the refusal's code, or the reading's result
    int32_t width = -1;
    int32_t length = -1;
    Bytes data; // what the page handed out
};

// Opens path, its page and reads it all, twice with a reset between; every
// failure must be a negative code, and a close releases everything.
Outcome ReadFile(const std::string &path, int32_t mode = ModeReadOnly)
{
    Outcome out;
    QelCalsDoc *doc = nullptr;
    EXPECT_EQ(QelCalsNew(&doc), 0);
    EXPECT_EQ(SetDocText(doc, TagFileName, path), 0);
    EXPECT_EQ(SetDocLong(doc, TagOpenMode, mode), 0);
    out.code = QelCalsDocOpen(doc);
    if (out.code != 0) {
        EXPECT_LT(out.code, 0);
        EXPECT_EQ(QelCalsError(doc), out.code);
        EXPECT_EQ(QelCalsFree(doc), 0);
        return out;
    }
    out.reached = Reached::PageRefused;
    QelCalsPage *page = nullptr;
    out.code = QelCalsPageOpen(doc, &page, 0, 0);
    if (out.code != 0) {
        EXPECT_LT(out.code, 0);
        EXPECT_EQ(QelCalsError(doc), out.code);
        EXPECT_EQ(QelCalsFree(doc), 0);
        return out;
    }
    out.reached = Reached::DataRead;
    EXPECT_EQ(PageLong(page, TagImageWidth, &out.width), 0);
    EXPECT_EQ(PageLong(page, TagImageLength, &out.length), 0);
    out.code = ReadAll(doc, page, {1, 5000, 8192, 3}, out.data);
    EXPECT_LE(out.code, 0);
    if (QelCalsPageReset(page) == 0) {
        Bytes again;
        const int32_t second = ReadAll(doc, page, {8192}, again);
        EXPECT_LE(second, 0);
        if (out.code == 0 && second == 0) {
            EXPECT_TRUE(again == out.data) << "a reset page handed out other bytes";
        }
    }
    EXPECT_EQ(QelCalsFree(doc), 0);
    return out;
}

// Data handed out must be the file's bytes after the header, in order.
void ExpectFileData(const Outcome &out, const Bytes &file)
{
    if (out.reached != Reached::DataRead)
        return;
    ASSERT_GE(file.size(), 2048u);
    const Bytes after(file.begin() + 2048, file.end());
    ASSERT_LE(out.data.size(), after.size());
    EXPECT_TRUE(std::equal(out.data.begin(), out.data.end(), after.begin())) << "bytes not in the file";
}

class BadInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        tagBase_ = TagLiveObjects();
        fdBase_ = OpenDescriptors();
    }
    void TearDown() override
    {
        EXPECT_EQ(TagLiveObjects(), tagBase_) << "tag lists or entries left";
        EXPECT_EQ(OpenDescriptors(), fdBase_) << "descriptors left open";
    }
    // Writes bytes to a file of the test directory and reads it.
    Outcome ReadBytes(const Bytes &bytes)
    {
        const std::string path = dir_.file("input.cal");
        WriteFileBytes(path, bytes);
        Outcome out = ReadFile(path);
        EXPECT_TRUE(ReadFileBytes(path) == bytes) << "reading changed the file";
        ExpectFileData(out, bytes);
        return out;
    }
    TempDir dir_;
    long tagBase_ = 0;
    int fdBase_ = 0;
};

TEST_F(BadInput, EveryTruncationOfAValidFileFailsCleanly)
{
    const Bytes full = Concat(CalsHeader(2544, 3300, 300), PatternBytes(52, 1));
    ASSERT_EQ(full.size(), 2100u);
    for (std::size_t size = 0; size <= full.size(); ++size) {
        SCOPED_TRACE("size " + std::to_string(size));
        const Outcome out = ReadBytes(Bytes(full.begin(), full.begin() + static_cast<long>(size)));
        if (size < 9) {
            EXPECT_EQ(out.reached, Reached::DocRefused);
        } else if (size < 2048) {
            EXPECT_EQ(out.reached, Reached::PageRefused); // the header is cut
        } else {
            ASSERT_EQ(out.reached, Reached::DataRead);
            EXPECT_EQ(out.code, 0);
            EXPECT_EQ(out.data.size(), size - 2048);
        }
        if (HasFailure())
            break;
    }
}

TEST_F(BadInput, BlankHeaderRecords)
{
    const std::vector<std::string> good = {
        "srcdocid: NONE", "dstdocid: NONE",   "txtfilid: NONE",         "figid: NONE",   "srcgph: NONE", "doccls: NONE",
        "rtype: 1",       "rorient: 000,270", "rpelcnt: 000100,000200", "rdensty: 0300", "notes: NONE"};
    // Record k blank, one at a time: the raster type and the pel counts
    // cannot be done without; the rest can, the signature too (a header of
    // printable records with both is read as archives hold it).
    for (std::size_t k = 0; k < 16; ++k) {
        SCOPED_TRACE("record " + std::to_string(k) + " blank");
        std::vector<std::string> texts = good;
        texts.resize(16);
        texts[k] = "";
        const Outcome out = ReadBytes(Concat(CalsHeaderOf(texts), PatternBytes(10, 2)));
        if (k == 6 || k == 8)
            EXPECT_EQ(out.reached, Reached::PageRefused);
        else
            EXPECT_EQ(out.reached, Reached::DataRead);
    }
    // Every record blank, and everything blank but the signature.
    EXPECT_EQ(ReadBytes(Bytes(2048 + 10, ' ')).reached, Reached::DocRefused);
    EXPECT_EQ(ReadBytes(Concat(CalsHeaderOf({"srcdocid:"}), PatternBytes(10, 3))).reached, Reached::PageRefused);
}

TEST_F(BadInput, BinaryJunkFailsCleanly)
{
    std::mt19937 random(8);
    const Bytes signature = {'s', 'r', 'c', 'd', 'o', 'c', 'i', 'd', ':'};
    for (const std::size_t size : {1u, 9u, 127u, 128u, 2047u, 2048u, 2049u, 8192u, 8193u, 30000u}) {
        Bytes junk(size);
        for (unsigned char &b : junk)
            b = static_cast<unsigned char>(random());
        SCOPED_TRACE("junk of " + std::to_string(size) + " bytes");
        EXPECT_NE(ReadBytes(junk).reached, Reached::DataRead);
        // Behind the signature, too: junk records hold no pel count.
        std::copy(signature.begin(), signature.begin() + static_cast<long>(std::min(size, signature.size())),
                  junk.begin());
        EXPECT_NE(ReadBytes(junk).reached, Reached::DataRead);
        // A valid header over junk data: the junk is the data.
        const Bytes overJunk = Concat(CalsHeader(1, 1, 300), junk);
        const Outcome out = ReadBytes(overJunk);
        ASSERT_EQ(out.reached, Reached::DataRead);
        EXPECT_TRUE(out.data == junk);
    }
    // Zero bytes and control characters in the records: a NUL ends a value
    // as a space does, and a record that is not read is passed over.
    Bytes header = CalsHeader(100, 200, 300);
    header[9 * 128 + 12] = 0;
    EXPECT_EQ(ReadBytes(header).reached, Reached::DataRead);
    header = CalsHeader(100, 200, 300);
    header[8 * 128 + 12] = 0; // inside the width: the count stops short of the comma
    EXPECT_EQ(ReadBytes(header).reached, Reached::PageRefused);
    header = CalsHeader(100, 200, 300);
    header[3 * 128 + 100] = '\n';
    EXPECT_NE(ReadBytes(header).reached, Reached::DocRefused);
}

TEST_F(BadInput, HugeCountsOverAFewBytes)
{
    const Bytes data = PatternBytes(7, 4);
    const Outcome out = ReadBytes(Concat(CalsHeader(999999, 999999, 9999), data));
    ASSERT_EQ(out.reached, Reached::DataRead);
    EXPECT_EQ(out.width, 999999);
    EXPECT_EQ(out.length, 999999);
    EXPECT_TRUE(out.data == data);
    // Counts beyond the header's six digits are refused, not wrapped.
    Bytes header = CalsHeaderOf({"srcdocid: NONE", "rtype: 1", "rpelcnt: 9999999,9999999"});
    EXPECT_EQ(ReadBytes(Concat(header, data)).reached, Reached::PageRefused);
    header = CalsHeaderOf({"srcdocid: NONE", "rtype: 1", "rpelcnt: 4294967296,1"});
    EXPECT_EQ(ReadBytes(Concat(header, data)).reached, Reached::PageRefused);
}

// A name that is not a regular file fails in both open modes, and never
// waits for anything: each open runs against a deadline.
TEST_F(BadInput, NamesThatAreNotRegularFilesFailWithoutWaiting)
{
    const std::string fifo = dir_.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string subdir = dir_.file("folder");
    std::filesystem::create_directory(subdir);
    for (const std::string &name : {subdir, fifo, std::string("/dev/zero"), std::string("/dev/null")}) {
        for (const int32_t mode : {ModeReadOnly, ModeDefault}) {
            SCOPED_TRACE(name + (mode == ModeReadOnly ? " read-only" : " default mode"));
            auto opened = std::async(std::launch::async, [&] { return ReadFile(name, mode); });
            if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
                ADD_FAILURE() << "the open hangs";
                // Free a reader blocked on the FIFO so the test can end.
                const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                opened.wait();
                if (writer >= 0)
                    close(writer);
                continue;
            }
            EXPECT_EQ(opened.get().reached, Reached::DocRefused);
        }
    }
    EXPECT_TRUE(std::filesystem::is_directory(subdir));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// The document learns the file's size when it opens; a file cut or grown
// behind its back afterwards still gives a clean end and only its bytes.
TEST_F(BadInput, AFileThatChangesSizeAfterTheOpen)
{
    const Bytes data = PatternBytes(20000, 5);
    const Bytes full = Concat(CalsHeader(300, 400, 300), data);
    const std::string path = dir_.file("changing.cal");
    for (const std::size_t newSize : {0u, 100u, 2048u, 2100u, 10000u, 22048u + 5000u}) {
        SCOPED_TRACE("size after the open " + std::to_string(newSize));
        WriteFileBytes(path, full);
        QelCalsDoc *doc = nullptr;
        ASSERT_EQ(QelCalsNew(&doc), 0);
        ASSERT_EQ(SetDocText(doc, TagFileName, path), 0);
        ASSERT_EQ(SetDocLong(doc, TagOpenMode, ModeReadOnly), 0);
        ASSERT_EQ(QelCalsDocOpen(doc), 0);
        Bytes now = full;
        now.resize(newSize, 0x5a);
        WriteFileBytes(path, now);
        QelCalsPage *page = nullptr;
        const int32_t opened = QelCalsPageOpen(doc, &page, 0, 0);
        // A cut file may already fail the header's fill, which asks for
        // the bytes the open saw; a grown one reads as it was.
        if (newSize < 2048 || newSize >= full.size()) {
            EXPECT_EQ(opened < 0, newSize < 2048);
        }
        EXPECT_LE(opened, 0);
        if (opened == 0) {
            Bytes got;
            const int32_t read = ReadAll(doc, page, {4096}, got);
            EXPECT_LE(read, 0);
            const Bytes after(now.begin() + 2048, now.end());
            EXPECT_LE(got.size(), after.size());
            EXPECT_TRUE(got.size() <= after.size() && std::equal(got.begin(), got.end(), after.begin()))
                << "bytes not in the file";
            if (newSize >= full.size()) {
                EXPECT_TRUE(got == data) << "the size known at the open bounds the data";
            }
        }
        EXPECT_EQ(QelCalsFree(doc), 0);
    }
}

// Inputs that once crashed or hung something: each must read cleanly now.
TEST_F(BadInput, CrashFixturesFailCleanly)
{
    int ran = 0;
    for (const auto &entry : std::filesystem::directory_iterator(QEL_CRASH_FIXTURES)) {
        if (!entry.is_regular_file())
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        ReadBytes(ReadFileBytes(entry.path().string()));
        ++ran;
    }
    EXPECT_GT(ran, 0);
}

} // namespace
