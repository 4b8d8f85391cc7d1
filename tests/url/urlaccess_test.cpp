// The network seam of the default I/O functions, on zeroed records, against
// real servers on loopback.

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "allocator.h"
#include "curlapi.h"
#include "filerec.h"
#include "qelerror.h"
#include "qelfile.h"
#include "urlaccess.h"
#include "urlservers.h"

namespace {

// One resolved open; gives its network resources back when destroyed.
struct Resolved {
    QelFileRec rec{};
    char name[PATH_MAX]{};
    int32_t result = 0;
    // The destructor also runs for a Resolved that a test has already released by hand, so
    // UrlRelease has to accept a record whose resources are gone.
    ~Resolved() { UrlRelease(&rec); }
};

// Hands the result out by pointer because a copied Resolved would release the same network
// resources twice. In calls such as Resolve(...)->result the object dies at the end of the full
// expression, so the transfer is given back before the next statement.
std::unique_ptr<Resolved> Resolve(const std::string &name, const char *base)
{
    auto r = std::make_unique<Resolved>();
    // The result is 1 when a URL was opened, 0 when r->name now holds a name for the local file
    // system, and QelErrOpen when the name leads to a URL that could not be opened.
    r->result = UrlResolveOpen(&r->rec, name.c_str(), base, r->name, sizeof r->name);
    return r;
}

// Reads from the current position, so a record already read to its end gives an empty vector.
std::vector<unsigned char> ReadAll(QelFileRec *rec)
{
    std::vector<unsigned char> bytes;
    unsigned char chunk[1000];
    // An error (-1) ends the loop just as the end (0) does, so callers compare the bytes with what
    // they expect. The sample of 20000 bytes takes twenty full chunks and one more read that
    // returns 0.
    for (int32_t got; (got = UrlRead(rec, chunk, sizeof chunk)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + got);
    return bytes;
}

class UrlAccess : public UrlServersTest {
protected:
    // The hooks and the environment belong to the whole process, so whatever a test set is undone
    // here, even when an ASSERT left the test early.
    void TearDown() override
    {
        UrlServersTest::TearDown();
        AllocSetFaultHook(nullptr);
        CurlApiSetHiddenEntryPoint(nullptr);
        unsetenv("QELCALS_URL_TIMEOUT");
        unsetenv("QELCALS_URL_MAX_BYTES");
    }
};

// Libraries before 7.85 know the allowed protocols only as bit masks (and
// before 7.73 cannot say which options they know): URLs are still read,
// and redirects still kept to the allowed protocols.
TEST_F(UrlAccess, OlderLibrariesTakeTheProtocolsAsBitMasks)
{
    // The hidden entry point stays hidden for the four opens below, until TearDown clears it.
    CurlApiSetHiddenEntryPoint("curl_easy_option_by_name");
    auto r = Resolve(world->httpUrl("sample.cal"), nullptr);
    ASSERT_EQ(r->result, 1);
    EXPECT_EQ(ReadAll(&r->rec), world->sample());
    EXPECT_EQ(Resolve(world->ftpUrl("sample.cal"), nullptr)->result, 1);
    EXPECT_EQ(Resolve(world->httpUrl("goto?/sample.cal"), nullptr)->result, 1);
    // The redirect target is a file: URL, which must be refused even though the protocols are
    // restricted by the older means.
    EXPECT_EQ(Resolve(world->httpUrl("goto?file:///etc/passwd"), nullptr)->result, QelErrOpen);
}

// A library without the URL interface (before 7.62) is not used: a URL
// name fails to open, cleanly.
TEST_F(UrlAccess, LibrariesWithoutTheUrlInterfaceAreNotUsed)
{
    // Either entry point missing alone is enough to reject the library, so they are hidden one at
    // a time.
    for (const char *entry : {"curl_url", "curl_url_get"}) {
        SCOPED_TRACE(entry);
        CurlApiSetHiddenEntryPoint(entry);
        auto r = Resolve(world->httpUrl("sample.cal"), nullptr);
        EXPECT_EQ(r->result, QelErrOpen);
        // A rejected library leaves no handle in the record, unlike a fetch that failed with a
        // usable library, which keeps inetLib until the release.
        EXPECT_EQ(r->rec.inetLib, nullptr);
        // The same refusal seen through the public open: no handle is returned, so there is
        // nothing to close.
        EXPECT_EQ(QelFileOpen(world->httpUrl("sample.cal").c_str(), 0, 0, nullptr, 0), QelErrOpen);
    }
}

TEST_F(UrlAccess, EnvironmentSetsTheDeadlineAndTheSize)
{
    // Without explicit limits the environment decides, which is what the table below measures.
    UrlSetLimits(nullptr);
    // Only plain digits above zero count: "0", "-5", "1x", " 7", "+9" and the empty text all give
    // the defaults of 300 seconds and 256 << 20 = 268435456 bytes. Numbers too large are clamped
    // instead of dropped, even one of twenty digits: the deadline to 2147483, which is INT32_MAX /
    // 1000 rounded down, and the size to INT32_MAX.
    const struct {
        const char *timeout; // null: unset
        const char *maxBytes;
        long transferSeconds;
        int64_t limit;
    } cases[] = {
        {nullptr, nullptr, 300, int64_t{256} << 20},
        {"12", "5000", 12, 5000},
        {"0", "-5", 300, int64_t{256} << 20},
        {"1x", "", 300, int64_t{256} << 20},
        {" 7", "+9", 300, int64_t{256} << 20},
        {"99999999999999999999", "99999999999", 2147483, INT32_MAX},
        {"2147484", nullptr, 2147483, int64_t{256} << 20}, // the most the client library takes
        {"2147483", nullptr, 2147483, int64_t{256} << 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.timeout ? c.timeout : "(unset)") + ", " + (c.maxBytes ? c.maxBytes : "(unset)"));
        for (const auto &[variable, value] :
             {std::pair{"QELCALS_URL_TIMEOUT", c.timeout}, std::pair{"QELCALS_URL_MAX_BYTES", c.maxBytes}}) {
            // Setting "" would not do for null, as the table tells an unset variable from an empty
            // one.
            if (value == nullptr)
                unsetenv(variable);
            else
                setenv(variable, value, 1);
        }
        // Asked again for each row, so the answer has to follow variables changed since the
        // previous one.
        const UrlLimits limits = UrlCurrentLimits();
        EXPECT_EQ(limits.transferSeconds, c.transferSeconds);
        EXPECT_EQ(limits.maxBytes, c.limit);
        // Neither variable touches the connect and stall limits, so both stay at 30 in each row.
        EXPECT_EQ(limits.connectSeconds, 30);
        EXPECT_EQ(limits.stallSeconds, 30);
    }

    // The size bounds what a fetch may hold.
    const std::string size = std::to_string(world->sample().size());
    // The last row left a deadline in the environment; it is removed so that only the size matters
    // in the next opens.
    unsetenv("QELCALS_URL_TIMEOUT");
    // The limit is inclusive: the sample of 20000 bytes opens with a limit of 20000 and fails with
    // 19999.
    setenv("QELCALS_URL_MAX_BYTES", size.c_str(), 1);
    EXPECT_EQ(Resolve(world->httpUrl("sample.cal"), nullptr)->result, 1);
    setenv("QELCALS_URL_MAX_BYTES", std::to_string(world->sample().size() - 1).c_str(), 1);
    EXPECT_EQ(Resolve(world->httpUrl("sample.cal"), nullptr)->result, QelErrOpen);
    // Also when the server does not announce the length.
    EXPECT_EQ(Resolve(world->httpUrl("stream/" + size), nullptr)->result, QelErrOpen);

    // A deadline past what the client library takes still lets URLs open.
    unsetenv("QELCALS_URL_MAX_BYTES");
    // 3000000 is above the 2147483 seconds that the table shows as the ceiling, so this open works
    // only if the value is brought down first.
    setenv("QELCALS_URL_TIMEOUT", "3000000", 1);
    EXPECT_EQ(Resolve(world->httpUrl("sample.cal"), nullptr)->result, 1);
    // The same must hold for limits given by a caller instead of through the variables.
    const UrlLimits huge{LONG_MAX, LONG_MAX, LONG_MAX, INT32_MAX};
    UrlSetLimits(&huge);
    EXPECT_EQ(Resolve(world->httpUrl("sample.cal"), nullptr)->result, 1);
    // Back to the environment before huge goes out of scope.
    UrlSetLimits(nullptr);
}

// A server that trickles a byte a second never stalls, but the transfer is
// given up at its deadline; one that ends within it is read whole.
TEST_F(UrlAccess, TricklingServerIsGivenUpAtTheDeadline)
{
    UrlSetLimits(nullptr);
    setenv("QELCALS_URL_TIMEOUT", "2", 1);
    // At a byte a second this body would need well over a minute, so only the deadline of 2
    // seconds can end the open.
    EXPECT_EQ(Resolve(world->httpUrl("trickle/100"), nullptr)->result, QelErrOpen);

    // The variable still says 2 while these limits are set, and the open must now wait for all
    // three bytes.
    const UrlLimits patient{2, 600, 30, INT32_MAX};
    UrlSetLimits(&patient);
    auto r = Resolve(world->httpUrl("trickle/3"), nullptr);
    ASSERT_EQ(r->result, 1);
    EXPECT_EQ(ReadAll(&r->rec), std::vector<unsigned char>(3, 't'));
}

TEST_F(UrlAccess, FetchesTheWholeResourceAsQelFile)
{
    auto r = Resolve(world->httpUrl("sample.cal"), nullptr);
    ASSERT_EQ(r->result, 1);
    // A successful open fills all three fields, and the release further down must clear all three.
    EXPECT_NE(r->rec.inetLib, nullptr);
    EXPECT_NE(r->rec.inetRoot, nullptr);
    EXPECT_NE(r->rec.urlHandle, nullptr);
    EXPECT_EQ(ReadAll(&r->rec), world->sample());
    unsigned char byte;
    // Past the last byte a read reports 0, the end, and not an error; asking for no bytes gives 0
    // as well.
    EXPECT_EQ(UrlRead(&r->rec, &byte, 1), 0);
    EXPECT_EQ(UrlRead(&r->rec, &byte, 0), 0);
    // A log line is the requested path, a tab and the agent name. The last line belongs to this
    // test's own request.
    EXPECT_EQ(world->agentsSeen().back(), "/sample.cal\tQelFile");

    // Released by hand to look at the fields afterwards; the destructor then releases the same
    // record a second time.
    UrlRelease(&r->rec);
    EXPECT_EQ(r->rec.inetLib, nullptr);
    EXPECT_EQ(r->rec.inetRoot, nullptr);
    EXPECT_EQ(r->rec.urlHandle, nullptr);
}

TEST_F(UrlAccess, NamesThatLeadToUrlsAreFetched)
{
    const std::string port = std::to_string(std::stoi(world->httpUrl("").substr(17)));
    // A base counts only for a name without a scheme of its own: "../sample.cal" against dir/
    // becomes /sample.cal, and "/dir/sample.cal" replaces the whole path of elsewhere/. Schemes
    // match in any letter case, and a redirect may lead from HTTP to FTP. sample.cal and
    // dir/sample.cal hold the same bytes, so one comparison serves every row.
    const struct {
        std::string name;
        std::string base;
        // Tells a null base from an empty one, which a std::string cannot do.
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
    // Puts "https" in place of the four characters of "http" and keeps the rest from "://" on.
    const std::string secure = "https" + world->httpUrl("sample.cal").substr(4);
    const struct {
        std::string name;
        std::string base;
        bool nullBase;
        std::string local;
        // The client library is loaded once an http base is involved, even if the name then turns
        // out to be local, as in the last row.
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
        // With result 0 this is the name that the caller has to open locally.
        EXPECT_STREQ(r->name, c.local.c_str());
        EXPECT_EQ(r->rec.urlHandle, nullptr);
        EXPECT_EQ(r->rec.inetLib != nullptr, c.libraryLoaded);
    }
}

// A URL that cannot be fetched fails the open: it is never tried as a
// local name (which "http:/host/x" also is).
TEST_F(UrlAccess, UrlsThatCannotBeOpenedFailSilentlyWithoutALocalTry)
{
    const struct {
        std::string name;
        std::string base;
    } cases[] = {
        {world->httpUrl("status/404/x"), ""},
        {world->httpUrl("status/500/x"), ""},
        {"missing.cal", world->httpUrl("dir/")},
        {world->ftpUrl("missing.cal"), ""},
        {world->httpUrl("loop"), ""},
        {world->httpUrl("goto?file:///etc/passwd"), ""},
        {world->httpUrl("stall/x"), ""},
        {world->httpUrl("stallbody/x"), ""},
        {"http://127.0.0.1:1/x", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name + " against base '" + c.base + "'");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Resolve runs between starting and collecting the captures, so anything it prints is
        // caught.
        auto r = Resolve(c.name, c.base.c_str());
        // Collected before the expectations, so that the message of a failing check is not
        // swallowed by the capture.
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r->result, QelErrOpen);
        // The reason is available as text although nothing is printed.
        EXPECT_STRNE(UrlLastFailure(), "");
        EXPECT_EQ(r->rec.urlHandle, nullptr);
        // What the attempt acquired stays until the record is released.
        EXPECT_NE(r->rec.inetLib, nullptr);
        EXPECT_NE(r->rec.inetRoot, nullptr);
        // Reading after a failed open is refused with -1; a 0 would look like an empty resource.
        // r->name is just a spare buffer here.
        EXPECT_EQ(UrlRead(&r->rec, r->name, 1), -1);
        EXPECT_EQ(out + err, "");
    }
}

TEST_F(UrlAccess, ResourcesBeyondTheSizeLimitFailTheOpen)
{
    const std::size_t size = world->sample().size();
    // The limit is inclusive whether the length is announced or found only by counting: 20000
    // streamed bytes pass a limit of 20000 and fail one of 19999.
    const struct {
        std::string path;
        int64_t limit;
        int32_t result;
    } cases[] = {
        {"sample.cal", static_cast<int64_t>(size), 1},
        {"sample.cal", static_cast<int64_t>(size) - 1, QelErrOpen}, // length announced
        {"stream/20000", 20000, 1},
        {"stream/20000", 19999, QelErrOpen}, // length unknown
        {"stream/300000", INT32_MAX, 1},     // grows past the first block
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path + " limited to " + std::to_string(c.limit));
        const UrlLimits limits{2, 1, 60, c.limit};
        UrlSetLimits(&limits);
        auto r = Resolve(world->httpUrl(c.path), nullptr);
        EXPECT_EQ(r->result, c.result);
        if (r->result == 1) {
            // "stream/" is seven characters, so "stream/300000" gives 300000.
            const int32_t expected = c.path == "sample.cal" ? static_cast<int32_t>(size) : std::stoi(c.path.substr(7));
            // Seeking to offset 0 from the end returns the size of the resource without reading
            // it.
            EXPECT_EQ(UrlSeek(&r->rec, 0, 2), expected);
        }
    }
}

TEST_F(UrlAccess, CombinedNamesMustFitTheNameBuffer)
{
    const std::string base = world->httpUrl("");
    // Fills the combined name up to exactly 1023 characters. With a port of five digits the base
    // has 23, which leaves 1000 for the name.
    const std::string fits(1023 - base.size(), 'a');
    auto r = Resolve(fits, base.c_str());
    EXPECT_EQ(r->result, QelErrOpen); // combined whole, then not found there
    // The result alone cannot tell a missing resource from a name that did not fit; the full
    // length shows that nothing was cut off.
    EXPECT_EQ(std::strlen(r->name), 1023u);

    EXPECT_EQ(Resolve(fits + "a", base.c_str())->result, QelErrOpen);

    // A name that is not combined is bounded by the caller's buffer only.
    const std::string local(2000, 'b');
    // 2000 characters are well past 1023, yet without a base there is nothing to combine and the
    // name stays local.
    EXPECT_EQ(Resolve(local, nullptr)->result, 0);
}

TEST_F(UrlAccess, SeeksCountFromTheOriginAndStayInsideTheResource)
{
    auto r = Resolve(world->httpUrl("sample.cal"), nullptr);
    ASSERT_EQ(r->result, 1);
    const int32_t size = static_cast<int32_t>(world->sample().size());
    // Each step starts where the last successful one ended: 10, then 5 further to 15, then 4
    // before the end at 19996. Origins other than 1 and 2 count from the start. The end itself,
    // 20000, is a valid position, but one byte beyond it or one before the start gives -1.
    const struct {
        int32_t offset, origin, result;
    } steps[] = {
        {10, 0, 10}, {5, 1, 15}, {-4, 2, size - 4},  {3, 7, 3},       {4, -1, 4},    {0, 2, size},
        {-1, 0, -1}, {1, 2, -1}, {-size - 1, 1, -1}, {size, 0, size}, {-size, 1, 0}, {2048, 0, 2048},
    };
    int32_t position = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(std::to_string(s.offset) + " from origin " + std::to_string(s.origin));
        EXPECT_EQ(UrlSeek(&r->rec, s.offset, s.origin), s.result);
        if (s.result >= 0)
            position = s.result;
        // A move of 0 from the current position reports where the record stands without changing
        // it.
        EXPECT_EQ(UrlSeek(&r->rec, 0, 1), position); // a failed seek moves nothing
    }
    unsigned char bytes[16];
    // The last step left the position at 2048, so the bytes must match the sample from there on.
    ASSERT_EQ(UrlRead(&r->rec, bytes, sizeof bytes), 16);
    EXPECT_EQ(std::memcmp(bytes, world->sample().data() + 2048, 16), 0);
    UrlSeek(&r->rec, -3, 2);
    // Three bytes before the end a request for 16 is answered with those three, and the next one
    // with 0.
    EXPECT_EQ(UrlRead(&r->rec, bytes, sizeof bytes), 3);
    EXPECT_EQ(UrlRead(&r->rec, bytes, sizeof bytes), 0);
    // A negative count is an error even at the end, where any other count gives 0.
    EXPECT_EQ(UrlRead(&r->rec, bytes, -1), -1);
}

TEST_F(UrlAccess, AMissingOrForeignLibraryLeavesTheNameLocalSilently)
{
    // The first name cannot be loaded at all; the second loads but has none of the entry points
    // needed.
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
        // A library that loaded but proved unusable must not stay in the record either.
        EXPECT_EQ(r->rec.inetLib, nullptr);
        EXPECT_EQ(r->rec.inetRoot, nullptr);
        EXPECT_EQ(out + err, "");
    }
}

TEST_F(UrlAccess, RefusedMemoryFailsTheUrlOpenOnly)
{
    // Returning true refuses every allocation that asks the hook, whatever its size.
    AllocSetFaultHook([](std::size_t) { return true; });
    auto r = Resolve(world->httpUrl("sample.cal"), nullptr);
    // Removed before the checks, so that only the open itself runs short of memory.
    AllocSetFaultHook(nullptr);
    EXPECT_EQ(r->result, QelErrOpen);
    EXPECT_EQ(r->rec.urlHandle, nullptr);
}

// Uses no fixture, because a zeroed record must work without any server or client library.
TEST(UrlRecord, WithoutNetworkResourcesIsReleasedAndRefusesReads)
{
    QelFileRec rec{};
    char byte;
    EXPECT_EQ(UrlRead(&rec, &byte, 1), -1);
    EXPECT_EQ(UrlSeek(&rec, 0, 0), -1);
    // Released twice on purpose: the second call has to be harmless, as Resolved depends on it.
    UrlRelease(&rec);
    UrlRelease(&rec);
    EXPECT_EQ(rec.inetLib, nullptr);
}

} // namespace
