// The HTTP side of `cals serve`, over libmicrohttpd: its threads poll the
// connections (a pool over epoll), and each request is handed, with its
// connection suspended, to a pool of workers that run its route; so a
// slow client never holds a worker and a long decode never holds a
// connection thread.  Routes are rows of one table, matched in order.
//
// Read-only: GET and HEAD (OPTIONS for CORS); the request line and
// headers are bounded by the connection's memory (414, 431), idle
// connections time out, and every request is logged in one line.
#ifndef QEL_TOOLS_SERVE_HTTPSERVER_H
#define QEL_TOOLS_SERVE_HTTPSERVER_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace serve {

struct HttpRequest {
    std::string method;                         // GET or HEAD
    std::string path;                           // as sent, %-escapes and all, without the query
    std::map<std::string, std::string> headers; // by lower-case name
    // The query's arguments by name: "+" read as a space, %-escapes kept
    // (DecodeId them).
    std::map<std::string, std::string> query;
    std::string Header(const std::string &lowerName) const;
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // A body in a file instead (closed by the server), of fileSize bytes.
    int fd = -1;
    uint64_t fileSize = 0;

    static HttpResponse Text(int status, std::string text); // text/plain, a line
};

// A row of the route table: requests whose path starts with prefix (or,
// exact, is prefix) go to handle, which runs on a worker.
struct Route {
    std::string prefix;
    bool exact = false;
    std::function<HttpResponse(const HttpRequest &)> handle;
};

struct ServerOptions {
    std::string host = "127.0.0.1"; // an address, not a name
    uint16_t port = 8182;           // 0: any free port
    int workers = 4;                // threads that run the routes
    int pollThreads = 2;            // threads that poll the connections
    unsigned timeoutSeconds = 30;   // an idle or stalled connection is closed
    unsigned maxConnections = 4000;
    std::size_t maxRequestBytes = 16384; // request line and headers
    std::FILE *accessLog = nullptr;      // a line per request; null: none
};

class HttpServer {
public:
    HttpServer();
    ~HttpServer(); // stops
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;
    // Starts listening and serving; false with *error in words.
    bool Start(const ServerOptions &options, std::vector<Route> routes, std::string *error);
    uint16_t port() const; // the port bound
    void Stop();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// "host:port", "[v6]:port" or ":port"/"port" (loopback); false when malformed.
bool ParseListen(std::string_view text, std::string *host, uint16_t *port);

// A path or header as a log line may show it: printable ASCII but for
// backslash and double quote kept, the rest as \xHH.
std::string EscapeForLog(std::string_view text);

} // namespace serve

#endif
