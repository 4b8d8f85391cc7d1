// Real HTTP and FTP servers on loopback for the URL tests, and the files
// they serve.
#ifndef QEL_TESTS_URLSERVERS_H
#define QEL_TESTS_URLSERVERS_H

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tempdir.h"
#include "urlaccess.h"

// A server script run with the system's Python, listening on a free port
// that it reports on its first line of output; stopped when destroyed.
class LoopbackServer {
public:
    LoopbackServer(const std::string &script, const std::vector<std::string> &args, const std::string &errorLog);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    // 0 when the server did not start.
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// A CALS file made by hand: a 2048-byte header of sixteen 128-byte records
// (width 100, length 72) followed by size - 2048 bytes of data.
std::vector<unsigned char> MakeCalsFile(std::size_t size);

// A served directory holding "sample.cal" and "dir/sample.cal" (the same
// bytes), with an HTTP and an FTP server over it.
class UrlWorld {
public:
    UrlWorld();

    bool running() const { return http_.port() != 0 && ftp_.port() != 0; }
    std::string httpUrl(const std::string &path) const;
    std::string ftpUrl(const std::string &path) const;
    // Local paths of the served files.
    std::string localPath(const std::string &path) const { return root_.file("docs/" + path); }
    const std::vector<unsigned char> &sample() const { return sample_; }
    // The user agents of the HTTP requests so far, with their paths.
    std::vector<std::string> agentsSeen() const;

private:
    TempDir root_;
    std::string docs_;
    std::vector<unsigned char> sample_;
    LoopbackServer http_;
    LoopbackServer ftp_;
};

// True when the client library can be loaded on this system.
bool ClientLibraryPresent();

// A suite whose tests share one UrlWorld, started before the first test and
// stopped after the last.  Each test runs with short limits, so that the
// stalled-server cases end quickly, and leaves the network seams as it
// found them.
class UrlServersTest : public testing::Test {
protected:
    static constexpr UrlLimits TestLimits{2, 1, 60, INT32_MAX};

    static void SetUpTestSuite() { world = new UrlWorld; }
    static void TearDownTestSuite()
    {
        delete world;
        world = nullptr;
    }
    void SetUp() override
    {
        if (!ClientLibraryPresent())
            GTEST_SKIP() << "libcurl.so.4 is not installed";
        ASSERT_TRUE(world->running()) << "the loopback servers did not start";
        UrlSetLimits(&TestLimits);
    }
    void TearDown() override
    {
        UrlSetLimits(nullptr);
        UrlSetLibraryName(nullptr);
    }

    static inline UrlWorld *world = nullptr;
};

#endif
