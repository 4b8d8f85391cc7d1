// The HTTP layer in process: its route table, queries, methods, a handler
// that throws, and the bound on waiting work.

#include <gtest/gtest.h>

#include <stdexcept>

#include "serve/httpserver.h"
#include "servefixture.h"

namespace {

// Starts a real server on a loopback port and checks its answers over HTTP, then checks two string
// helpers without a server. In the first test the true rows match a whole path, while the false
// row takes every path that begins with its text. Handlers see the path still escaped, and a
// handler's exception becomes a 500 carrying its message. The base address can be built only after
// Start, because the port is chosen there.
TEST(HttpServer, RoutesAreRowsMatchedInOrder)
{
    serve::HttpServer server;
    std::vector<serve::Route> routes = {
        {"/", true, [](const serve::HttpRequest &) { return serve::HttpResponse::Text(200, "the page"); }},
        {"/search", true,
         [](const serve::HttpRequest &r) {
             const auto q = r.query.find("q");
             return serve::HttpResponse::Text(200, q == r.query.end() ? "none" : q->second);
         }},
        {"/iiif/", false,
         [](const serve::HttpRequest &r) {
             return serve::HttpResponse::Text(200, "iiif " + r.path + " " + r.Header("x-test"));
         }},
        {"/throws", true, [](const serve::HttpRequest &) -> serve::HttpResponse { throw std::runtime_error("boom"); }},
    };
    serve::ServerOptions options;
    // Port 0 lets the system pick a free port, so parallel runs don't collide.
    options.port = 0;
    options.workers = 2;
    std::string error;
    ASSERT_TRUE(server.Start(options, routes, &error)) << error;
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());

    EXPECT_EQ(Fetch(base + "/").body, "the page\n");
    EXPECT_EQ(Fetch(base + "/search?q=a%20b+c%2B").body, "a%20b c%2B\n");
    EXPECT_EQ(Fetch(base + "/iiif/3/x%2Fy", {"X-Test: yes"}).body, "iiif /iiif/3/x%2Fy yes\n");
    EXPECT_EQ(Fetch(base + "/other").status, 404);
    EXPECT_EQ(Fetch(base + "/search/more").status, 404);
    const Reply thrown = Fetch(base + "/throws");
    EXPECT_EQ(thrown.status, 500);
    EXPECT_NE(thrown.body.find("boom"), std::string::npos);
    const Reply head = Fetch(base + "/", {}, true);
    EXPECT_EQ(head.status, 200);
    // "the page" is 8 bytes and Text adds a newline: 9, the length a GET would have.
    EXPECT_EQ(head.Header("content-length"), "9");
    EXPECT_TRUE(head.body.empty());
    // The 204 comes from the server itself; the row's handler would have answered 200.
    EXPECT_EQ(RawStatusLine(server.port(), "OPTIONS /iiif/3/x HTTP/1.1\r\nHost: h\r\n\r\n"), "HTTP/1.1 204 No Content");
    EXPECT_EQ(RawStatusLine(server.port(), "DELETE /iiif/3/x HTTP/1.1\r\nHost: h\r\n\r\n"),
              "HTTP/1.1 405 Method Not Allowed");
    server.Stop();
    EXPECT_EQ(Fetch(base + "/").status, 0); // gone
}

TEST(HttpServer, ListenAddressesAndLogEscapes)
{
    std::string host;
    uint16_t port = 0;
    EXPECT_TRUE(serve::ParseListen("127.0.0.1:8182", &host, &port));
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, 8182);
    EXPECT_TRUE(serve::ParseListen("[::1]:0", &host, &port));
    EXPECT_EQ(host, "::1");
    // An empty host means loopback, and it must overwrite the "::1" left by the call before.
    EXPECT_TRUE(serve::ParseListen(":9000", &host, &port));
    EXPECT_EQ(host, "127.0.0.1");
    for (const char *bad : {"localhost:80", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:x", "[::1]80", "1.2.3.4:-1"})
        EXPECT_FALSE(serve::ParseListen(bad, &host, &port)) << bad;
    // Space, quote, backslash, newline and non-ASCII bytes become \xNN, so one request cannot
    // spread over several log lines or fields.
    EXPECT_EQ(serve::EscapeForLog("/a b\"\\\n\xff"), "/a\\x20b\\x22\\x5c\\x0a\\xff");
}

} // namespace
