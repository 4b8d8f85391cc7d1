// The network seam of the default I/O functions, on zeroed records, against
// real servers on loopback.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "allocator.h"
#include "filerec.h"
#include "qelerror.h"
#include "urlaccess.h"
#include "urlservers.h"

namespace {

// One resolved open; gives its network resources back when destroyed.
struct Resolved {
    QelFileRec rec{};
    char name[PATH_MAX]{};
    int32_t result = 0;
    ~Resolved() { UrlRelease(&rec); }
};

std::unique_ptr<Resolved> Resolve(const std::string &name, const char *base)
{
    auto r = std::make_unique<Resolved>();
    r->result = UrlResolveOpen(&r->rec, name.c_str(), base, r->name, sizeof r->name);
    return r;
}

std::vector<unsigned char> ReadAll(QelFileRec *rec)
{
    std::vector<unsigned char> bytes;
    unsigned char chunk[1000];
    for (int32_t got; (got = UrlRead(rec, chunk, sizeof chunk)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + got);
    return bytes;
}

class UrlAccess : public UrlServersTest {
protected:
    void TearDown() override
    {
        UrlServersTest::TearDown();
        AllocSetFaultHook(nullptr);
    }
};

TEST_F(UrlAccess, FetchesTheWholeResourceAsQelFile)
{
    auto r = Resolve(world->httpUrl("sample.cal"), nullptr);
    ASSERT_EQ(r->result, 1);
    EXPECT_NE(r->rec.inetLib, nullptr);
    EXPECT_NE(r->rec.inetRoot, nullptr);
    EXPECT_NE(r->rec.urlHandle, nullptr);
    EXPECT_EQ(ReadAll(&r->rec), world->sample());
    unsigned char byte;
    EXPECT_EQ(UrlRead(&r->rec, &byte, 1), 0);
    EXPECT_EQ(UrlRead(&r->rec, &byte, 0), 0);
    EXPECT_EQ(world->agentsSeen().back(), "/sample.cal\tQelFile");

    UrlRelease(&r->rec);
    EXPECT_EQ(r->rec.inetLib, nullptr);
    EXPECT_EQ(r->rec.inetRoot, nullptr);
    EXPECT_EQ(r->rec.urlHandle, nullptr);
}

TEST_F(UrlAccess, NamesThatLeadToUrlsAreFetched)
{
    const std::string port = std::to_string(std::stoi(world->httpUrl("").substr(17)));
    const struct {
        std::string name;
        std::string base;
        bool nullBase;
    } cases[] = {
        {world->httpUrl("sample.cal"), "", true},
        {world->httpUrl("sample.cal"), "", false},
        {"HtTp://127.0.0.1:" + port + "/sample.cal", "", false},
        {world->ftpUrl("sample.cal"), "", true},
        {"fTP" + world->ftpUrl("sample.cal").substr(3), "", true},
        {"sample.cal", world->httpUrl(""), false},
        {"sample.cal", world->httpUrl("dir/"), false},
        {"../sample.cal", world->httpUrl("dir/"), false},
        {"/dir/sample.cal", world->httpUrl("elsewhere/"), false},
        {"sample.cal", "HTTP://127.0.0.1:" + port + "/dir/", false},
        {"sample.cal", world->ftpUrl("dir/"), false},
        {world->httpUrl("sample.cal"), world->ftpUrl("elsewhere/"), false},
        {world->httpUrl("goto?/dir/sample.cal"), "", false},
        {world->httpUrl("goto?" + world->httpUrl("goto?/sample.cal")), "", false},
        {world->httpUrl("goto?" + world->ftpUrl("sample.cal")), "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name + " against base '" + c.base + "'");
        auto r = Resolve(c.name, c.nullBase ? nullptr : c.base.c_str());
        ASSERT_EQ(r->result, 1);
        EXPECT_EQ(ReadAll(&r->rec), world->sample());
    }
}

TEST_F(UrlAccess, OtherNamesAreLocal)
{
    const std::string secure = "https" + world->httpUrl("sample.cal").substr(4);
    const struct {
        std::string name;
        std::string base;
        bool nullBase;
        std::string local;
        bool libraryLoaded;
    } cases[] = {
        {secure, "", true, secure, false},
        {secure, "", false, secure, false},
        {"sample.cal", "https://127.0.0.1/dir/", false, "sample.cal", false},
        {"plain.cal", "", true, "plain.cal", false},
        {"plain.cal", "/some/dir/", false, "plain.cal", false},
        {"file:///tmp/dir/a.cal", "", true, "/tmp/dir/a.cal", false},
        {"FiLe://dir/a.cal", "", false, "dir/a.cal", false},
        {"file:///tmp/dir/a.cal", world->httpUrl("dir/"), false, "/tmp/dir/a.cal", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name + " against base '" + c.base + "'");
        auto r = Resolve(c.name, c.nullBase ? nullptr : c.base.c_str());
        EXPECT_EQ(r->result, 0);
        EXPECT_STREQ(r->name, c.local.c_str());
        EXPECT_EQ(r->rec.urlHandle, nullptr);
        EXPECT_EQ(r->rec.inetLib != nullptr, c.libraryLoaded);
    }
}

TEST_F(UrlAccess, UrlsThatCannotBeOpenedFallBackToTheirNameSilently)
{
    const struct {
        std::string name;
        std::string base;
        std::string local;
    } cases[] = {
        {world->httpUrl("status/404/x"), "", world->httpUrl("status/404/x")},
        {world->httpUrl("status/500/x"), "", world->httpUrl("status/500/x")},
        {"missing.cal", world->httpUrl("dir/"), world->httpUrl("dir/missing.cal")},
        {world->ftpUrl("missing.cal"), "", world->ftpUrl("missing.cal")},
        {world->httpUrl("loop"), "", world->httpUrl("loop")},
        {world->httpUrl("goto?file:///etc/passwd"), "", world->httpUrl("goto?file:///etc/passwd")},
        {world->httpUrl("stall/x"), "", world->httpUrl("stall/x")},
        {world->httpUrl("stallbody/x"), "", world->httpUrl("stallbody/x")},
        {"http://127.0.0.1:1/x", "", "http://127.0.0.1:1/x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name + " against base '" + c.base + "'");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        auto r = Resolve(c.name, c.base.c_str());
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r->result, 0);
        EXPECT_STREQ(r->name, c.local.c_str());
        EXPECT_EQ(r->rec.urlHandle, nullptr);
        // What the attempt acquired stays until the record is released.
        EXPECT_NE(r->rec.inetLib, nullptr);
        EXPECT_NE(r->rec.inetRoot, nullptr);
        EXPECT_EQ(UrlRead(&r->rec, r->name, 1), -1);
        EXPECT_EQ(out + err, "");
    }
}

TEST_F(UrlAccess, ResourcesBeyondTheSizeLimitFailTheOpen)
{
    const std::size_t size = world->sample().size();
    const struct {
        std::string path;
        int64_t limit;
        int32_t result;
    } cases[] = {
        {"sample.cal", static_cast<int64_t>(size), 1},
        {"sample.cal", static_cast<int64_t>(size) - 1, 0}, // length announced
        {"stream/20000", 20000, 1},
        {"stream/20000", 19999, 0},                         // length unknown
        {"stream/300000", INT32_MAX, 1},                    // grows past the first block
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path + " limited to " + std::to_string(c.limit));
        const UrlLimits limits{2, 1, c.limit};
        UrlSetLimits(&limits);
        auto r = Resolve(world->httpUrl(c.path), nullptr);
        EXPECT_EQ(r->result, c.result);
        if (r->result == 1) {
            const int32_t expected = c.path == "sample.cal" ? static_cast<int32_t>(size)
                                                            : std::stoi(c.path.substr(7));
            EXPECT_EQ(UrlSeek(&r->rec, 0, 2), expected);
        }
    }
}

TEST_F(UrlAccess, CombinedNamesMustFitTheNameBuffer)
{
    const std::string base = world->httpUrl("");
    const std::string fits(1023 - base.size(), 'a');
    auto r = Resolve(fits, base.c_str());
    EXPECT_EQ(r->result, 0); // not found there, so local, whole
    EXPECT_EQ(std::strlen(r->name), 1023u);

    EXPECT_EQ(Resolve(fits + "a", base.c_str())->result, QelErrOpen);

    // A name that is not combined is bounded by the caller's buffer only.
    const std::string local(2000, 'b');
    EXPECT_EQ(Resolve(local, nullptr)->result, 0);
}

TEST_F(UrlAccess, SeeksCountFromTheOriginAndStayInsideTheResource)
{
    auto r = Resolve(world->httpUrl("sample.cal"), nullptr);
    ASSERT_EQ(r->result, 1);
    const int32_t size = static_cast<int32_t>(world->sample().size());
    const struct {
        int32_t offset, origin, result;
    } steps[] = {
        {10, 0, 10},   {5, 1, 15},       {-4, 2, size - 4}, {3, 7, 3},
        {4, -1, 4},    {0, 2, size},     {-1, 0, -1},       {1, 2, -1},
        {-size - 1, 1, -1}, {size, 0, size}, {-size, 1, 0},  {2048, 0, 2048},
    };
    int32_t position = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(std::to_string(s.offset) + " from origin " + std::to_string(s.origin));
        EXPECT_EQ(UrlSeek(&r->rec, s.offset, s.origin), s.result);
        if (s.result >= 0)
            position = s.result;
        EXPECT_EQ(UrlSeek(&r->rec, 0, 1), position); // a failed seek moves nothing
    }
    unsigned char bytes[16];
    ASSERT_EQ(UrlRead(&r->rec, bytes, sizeof bytes), 16);
    EXPECT_EQ(std::memcmp(bytes, world->sample().data() + 2048, 16), 0);
    UrlSeek(&r->rec, -3, 2);
    EXPECT_EQ(UrlRead(&r->rec, bytes, sizeof bytes), 3);
    EXPECT_EQ(UrlRead(&r->rec, bytes, sizeof bytes), 0);
    EXPECT_EQ(UrlRead(&r->rec, bytes, -1), -1);
}

TEST_F(UrlAccess, AMissingOrForeignLibraryLeavesTheNameLocalSilently)
{
    for (const char *library : {"libqel-no-such-client.so.4", "libm.so.6"}) {
        SCOPED_TRACE(library);
        UrlSetLibraryName(library);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        auto r = Resolve("sample.cal", world->httpUrl("dir/").c_str());
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r->result, 0);
        EXPECT_STREQ(r->name, "sample.cal"); // nothing to combine with
        EXPECT_EQ(r->rec.inetLib, nullptr);
        EXPECT_EQ(r->rec.inetRoot, nullptr);
        EXPECT_EQ(out + err, "");
    }
}

TEST_F(UrlAccess, RefusedMemoryFailsTheUrlOpenOnly)
{
    AllocSetFaultHook([](std::size_t) { return true; });
    auto r = Resolve(world->httpUrl("sample.cal"), nullptr);
    AllocSetFaultHook(nullptr);
    EXPECT_EQ(r->result, 0);
    EXPECT_EQ(r->rec.urlHandle, nullptr);
    EXPECT_STREQ(r->name, world->httpUrl("sample.cal").c_str());
}

TEST(UrlRecord, WithoutNetworkResourcesIsReleasedAndRefusesReads)
{
    QelFileRec rec{};
    char byte;
    EXPECT_EQ(UrlRead(&rec, &byte, 1), -1);
    EXPECT_EQ(UrlSeek(&rec, 0, 0), -1);
    UrlRelease(&rec);
    UrlRelease(&rec);
    EXPECT_EQ(rec.inetLib, nullptr);
}

} // namespace
