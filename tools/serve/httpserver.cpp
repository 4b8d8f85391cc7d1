// The HTTP server: libmicrohttpd's connection threads, our workers, the
// route table and the access log.

#include "serve/httpserver.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <microhttpd.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace serve {

// Runs an HTTP server in which libmicrohttpd's threads handle the sockets and a separate pool of
// workers runs the route handlers. Answer gathers a request into an Exchange; Begin then replies
// at once, or suspends the connection and submits a job. The worker stores the response, sets
// ready and resumes the connection, upon which Answer is called again and Queue sends the result.
// Completed logs and frees the Exchange. Stop lets the workers empty their queue before it stops
// the daemon, since a suspended connection waits for its worker to resume it.
std::string HttpRequest::Header(const std::string &lowerName) const
{
    const auto found = headers.find(lowerName);
    return found == headers.end() ? std::string() : found->second;
}

HttpResponse HttpResponse::Text(int status, std::string text)
{
    HttpResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    response.body = std::move(text) + "\n";
    return response;
}

// A space is escaped as well, because spaces separate the fields of a log line: "a b" becomes
// a\x20b. A newline becomes \x0a, so one request stays on one line.
std::string EscapeForLog(std::string_view text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u > 0x20 && u < 0x7f && u != '\\' && u != '"') {
            out.push_back(c);
        } else {
            out += "\\x";
            out.push_back(digits[u >> 4]);
            out.push_back(digits[u & 15]);
        }
    }
    return out;
}

bool ParseListen(std::string_view text, std::string *host, uint16_t *port)
{
    std::string_view portText = text;
    *host = "127.0.0.1";
    if (text.starts_with("[")) {
        // In "[::1]:8182" the "]:" is found at 4, which gives the host "::1" and the port text
        // from 6 on. The brackets keep the address's own colons apart from the port's.
        const std::size_t close = text.find("]:");
        if (close == std::string_view::npos)
            return false;
        *host = std::string(text.substr(1, close - 1));
        portText = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        // In ":8182" the colon is at 0 and the loopback host set above stays.
        if (colon > 0)
            *host = std::string(text.substr(0, colon));
        portText = text.substr(colon + 1);
    }
    // At most five digits keep value at 99999 or below, so it cannot overflow before the range
    // check.
    if (portText.empty() || portText.size() > 5)
        return false;
    unsigned value = 0;
    for (const char c : portText) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535)
        return false;
    *port = static_cast<uint16_t>(value);
    in6_addr v6;
    in_addr v4;
    // The host must be a numeric IPv4 or IPv6 address; a name such as "localhost" gives false. By
    // this point *host and *port have been written even if the answer is false.
    return inet_pton(AF_INET, host->c_str(), &v4) == 1 || inet_pton(AF_INET6, host->c_str(), &v6) == 1;
}

namespace {

using Clock = std::chrono::steady_clock;

// One request, from its first call to its completion.
struct Exchange {
    HttpRequest request;
    HttpResponse response;
    std::string client;
    Clock::time_point start = Clock::now();
    MHD_Connection *connection = nullptr;
    // Set by the worker after response is complete and read by a connection thread, so a thread
    // that sees true also sees the whole response.
    std::atomic<bool> ready{false};
    bool started = false;
    // Set once a response is handed over: it prevents a second Queue for the same request and
    // tells Completed that there is something to log.
    bool queued = false;
    int status = 0;
    uint64_t bytes = 0;
};

} // namespace

// Shared by the connection threads, which get it as the callbacks' cls, and by the workers. The
// route table must not change while serving, because submitted jobs keep pointers into it.
struct HttpServer::State {
    ServerOptions options;
    std::vector<Route> routes;
    MHD_Daemon *daemon = nullptr;
    std::mutex logMutex;

    // The workers and their queue.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::vector<std::thread> workers;
    bool stopping = false;
    // Bounds the waiting jobs; beyond it Submit refuses and the client gets a 503.
    static constexpr std::size_t MaxQueued = 8192;

    // False means the job was dropped without running, so the caller must resume the connection it
    // suspended.
    bool Submit(std::function<void()> job)
    {
        std::lock_guard lock(mutex);
        if (jobs.size() >= MaxQueued || stopping)
            return false;
        jobs.push_back(std::move(job));
        wake.notify_one();
        return true;
    }

    void Work()
    {
        for (;;) {
            std::function<void()> job;
            {
                // The lock covers taking the job but not running it, so a long handler does not
                // hold up Submit or the other workers.
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || !jobs.empty(); });
                // Reached with an empty queue only when stopping, so jobs queued before a stop are
                // still run.
                if (jobs.empty())
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }

    // The first matching row wins, so a longer prefix has to stand before a shorter one that
    // covers it. A prefix row "/view/" takes "/view/a%2Fb"; an exact row "/" takes "/" alone.
    const Route *Match(const std::string &path) const
    {
        for (const Route &route : routes) {
            if (route.exact ? path == route.prefix : path.starts_with(route.prefix))
                return &route;
        }
        return nullptr;
    }

    void Log(const Exchange &exchange)
    {
        if (!options.accessLog)
            return;
        // The duration comes from the steady clock, which clock changes do not disturb; the
        // printed time is the wall clock in UTC when the request ended, not when it began.
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - exchange.start).count();
        char when[32];
        const std::time_t now = std::time(nullptr);
        std::tm tm;
        gmtime_r(&now, &tm);
        std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
        std::lock_guard lock(logMutex);
        std::fprintf(options.accessLog, "%s %s %s %s %d %llu %.1f\n", when, EscapeForLog(exchange.client).c_str(),
                     EscapeForLog(exchange.request.method).c_str(), EscapeForLog(exchange.request.path).c_str(),
                     exchange.status, static_cast<unsigned long long>(exchange.bytes), ms);
        std::fflush(options.accessLog);
    }
};

namespace {

// The path as sent: libmicrohttpd decodes nothing, so an id's "%2F" stays
// apart from the path's own slashes.
size_t KeepEscapes(void *, MHD_Connection *, char *text)
{
    return std::strlen(text);
}

// Names are lowered here because HttpRequest::Header looks them up as given. When a header is
// repeated, the value visited last stays. MHD_YES keeps the iteration going.
MHD_Result TakeHeader(void *cls, MHD_ValueKind, const char *key, const char *value)
{
    auto *exchange = static_cast<Exchange *>(cls);
    std::string name(key ? key : "");
    for (char &c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    exchange->request.headers[name] = value ? value : "";
    return MHD_YES;
}

// An argument without a value, as in "?q", is stored as an empty string.
MHD_Result TakeArgument(void *cls, MHD_ValueKind, const char *key, const char *value)
{
    static_cast<Exchange *>(cls)->request.query[key ? key : ""] = value ? value : "";
    return MHD_YES;
}

MHD_Result Queue(Exchange *exchange, MHD_Connection *connection)
{
    HttpResponse &r = exchange->response;
    MHD_Response *response = nullptr;
    if (r.fd >= 0) {
        // On success the response owns the descriptor and closes it when destroyed; on failure it
        // is closed here. Either way r.fd is then cleared, so that Completed does not close it a
        // second time.
        response = MHD_create_response_from_fd(static_cast<size_t>(r.fileSize), r.fd);
        exchange->bytes = r.fileSize;
        if (!response)
            close(r.fd);
        r.fd = -1;
    } else {
        // libmicrohttpd takes its own copy, so the bytes it sends do not depend on the life of the
        // Exchange.
        response = MHD_create_response_from_buffer(r.body.size(), r.body.data(), MHD_RESPMEM_MUST_COPY);
        exchange->bytes = r.body.size();
    }
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, "Access-Control-Allow-Origin", "*");
    for (const auto &[name, value] : r.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    // A HEAD reply carries headers but no body, so the log shows 0 bytes.
    if (exchange->request.method == "HEAD")
        exchange->bytes = 0;
    exchange->status = r.status;
    exchange->queued = true;
    const MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(r.status), response);
    // Gives up this function's reference; a queued response is kept alive by the connection until
    // it has been sent.
    MHD_destroy_response(response);
    return result;
}

// Starts the work of a request once all of it has arrived: an answer at
// once, or the route's handler on a worker with the connection suspended.
MHD_Result Begin(HttpServer::State *state, Exchange *exchange, MHD_Connection *connection)
{
    // Set before anything else, so that a later call of Answer does not start the same request
    // twice.
    exchange->started = true;
    const std::string &m = exchange->request.method;
    // Answered before the route table is looked at, so a preflight gets 204 whatever its path.
    if (m == "OPTIONS") {
        exchange->response.status = 204;
        exchange->response.headers = {{"Access-Control-Allow-Methods", "GET, HEAD, OPTIONS"},
                                      {"Access-Control-Allow-Headers", "*"},
                                      {"Access-Control-Max-Age", "86400"}};
        return Queue(exchange, connection);
    }
    if (m != "GET" && m != "HEAD") {
        exchange->response = HttpResponse::Text(405, "only GET and HEAD are served");
        exchange->response.headers.emplace_back("Allow", "GET, HEAD, OPTIONS");
        return Queue(exchange, connection);
    }
    const Route *route = state->Match(exchange->request.path);
    if (!route) {
        exchange->response = HttpResponse::Text(404, "nothing is served at that path");
        return Queue(exchange, connection);
    }
    exchange->connection = connection;
    // Suspended before the worker may resume it.
    MHD_suspend_connection(connection);
    // Once the job is taken, the worker owns the exchange and this thread must not touch it again.
    // Exceptions are turned into a 500 inside the job, because one leaving a worker's thread
    // function would end the process.
    const bool taken = state->Submit([exchange, route] {
        try {
            exchange->response = route->handle(exchange->request);
        } catch (const std::exception &e) {
            exchange->response = HttpResponse::Text(500, std::string("internal error: ") + e.what());
        } catch (...) {
            exchange->response = HttpResponse::Text(500, "internal error");
        }
        // The pointer is copied out first: after the resume a connection thread may send the
        // response and Completed may delete the exchange, so nothing in it is used from there on.
        MHD_Connection *c = exchange->connection;
        exchange->ready = true;
        MHD_resume_connection(c);
    });
    // The refused job will never run, so the exchange is still this thread's. It takes the
    // worker's part: store a response, set ready, resume.
    if (!taken) {
        exchange->response = HttpResponse::Text(503, "too many requests waiting; try again");
        exchange->response.headers.emplace_back("Retry-After", "1");
        exchange->ready = true;
        MHD_resume_connection(connection);
    }
    return MHD_YES;
}

// Called with the headers first, then with each piece of a body, then
// once more when the request is complete; answering before that would
// cost the connection its keep-alive.
MHD_Result Answer(void *cls, MHD_Connection *connection, const char *url, const char *method, const char *,
                  const char *, size_t *uploadSize, void **context)
{
    auto *state = static_cast<HttpServer::State *>(cls);
    auto *exchange = static_cast<Exchange *>(*context);
    // A null context marks the first call for a request. The Exchange made here is kept through
    // *context for the later calls and deleted in Completed.
    if (!exchange) {
        exchange = new Exchange;
        *context = exchange;
        exchange->request.method = method;
        exchange->request.path = url;
        MHD_get_connection_values(connection, MHD_HEADER_KIND, TakeHeader, exchange);
        MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, TakeArgument, exchange);
        if (const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
            char text[INET6_ADDRSTRLEN] = "";
            const sockaddr *address = info->client_addr;
            if (address->sa_family == AF_INET)
                inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, text, sizeof text);
            else if (address->sa_family == AF_INET6)
                inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr, text, sizeof text);
            exchange->client = text;
        }
        // A body is not read: a method that may carry one is refused now,
        // and the connection closed rather than drained.
        const std::string &m = exchange->request.method;
        if (m != "GET" && m != "HEAD" && m != "OPTIONS")
            return Begin(state, exchange, connection);
        return MHD_YES;
    }
    // Setting the size to 0 tells libmicrohttpd that the piece was consumed; the bytes are
    // dropped.
    if (*uploadSize) {
        *uploadSize = 0; // bodies are not read
        return MHD_YES;
    }
    if (!exchange->started)
        return Begin(state, exchange, connection);
    // The call that follows a resume. If the response is not ready or is already queued, there is
    // nothing to do and the request simply goes on.
    if (exchange->ready && !exchange->queued)
        return Queue(exchange, connection);
    return MHD_YES;
}

// The end of every Exchange, whether or not a response went out. A descriptor still held here
// belongs to a response that Queue never took over.
void Completed(void *cls, MHD_Connection *, void **context, MHD_RequestTerminationCode)
{
    auto *state = static_cast<HttpServer::State *>(cls);
    auto *exchange = static_cast<Exchange *>(*context);
    if (!exchange)
        return;
    if (exchange->queued)
        state->Log(*exchange);
    if (exchange->response.fd >= 0)
        close(exchange->response.fd);
    delete exchange;
    *context = nullptr;
}

} // namespace

HttpServer::HttpServer() : state_(std::make_unique<State>()) {}

HttpServer::~HttpServer()
{
    Stop();
}

bool HttpServer::Start(const ServerOptions &options, std::vector<Route> routes, std::string *error)
{
    State &s = *state_;
    s.options = options;
    s.routes = std::move(routes);
    sockaddr_storage address{};
    // MHD_suspend_connection, on which Begin relies, works only in a daemon started with
    // MHD_ALLOW_SUSPEND_RESUME.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    auto *v4 = reinterpret_cast<sockaddr_in *>(&address);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
    if (inet_pton(AF_INET, options.host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(options.port);
    } else if (inet_pton(AF_INET6, options.host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(options.port);
        flags |= MHD_USE_IPv6;
    } else {
        *error = "not an address to listen on: " + options.host;
        return false;
    }
    // The workers start before the daemon, which may call Answer as soon as it listens. They hold
    // a reference to the State, whose heap address stays the same.
    for (int i = 0; i < std::max(1, options.workers); ++i)
        s.workers.emplace_back([&s] { s.Work(); });
    // The options are variadic, so each value must have exactly the type libmicrohttpd reads:
    // unsigned for the counts and the timeout, size_t for the memory limit. The bound address
    // comes from MHD_OPTION_SOCK_ADDR.
    s.daemon = MHD_start_daemon(flags, options.port, nullptr, nullptr, &Answer, &s, MHD_OPTION_SOCK_ADDR,
                                reinterpret_cast<sockaddr *>(&address), MHD_OPTION_THREAD_POOL_SIZE,
                                static_cast<unsigned>(std::max(1, options.pollThreads)), MHD_OPTION_CONNECTION_LIMIT,
                                options.maxConnections, MHD_OPTION_CONNECTION_TIMEOUT, options.timeoutSeconds,
                                MHD_OPTION_CONNECTION_MEMORY_LIMIT, options.maxRequestBytes,
                                MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u, MHD_OPTION_UNESCAPE_CALLBACK, &KeepEscapes,
                                nullptr, MHD_OPTION_NOTIFY_COMPLETED, &Completed, &s, MHD_OPTION_END);
    if (!s.daemon) {
        *error = "cannot listen on " + options.host + ":" + std::to_string(options.port) + ": " +
                 std::strerror(errno ? errno : EADDRINUSE);
        // The workers are already running and have to be joined although no daemon started.
        Stop();
        return false;
    }
    return true;
}

// Asks the daemon rather than the options, so that a server started with port 0 reports the port
// it was given; 0 when not running.
uint16_t HttpServer::port() const
{
    if (!state_->daemon)
        return 0;
    const MHD_DaemonInfo *info = MHD_get_daemon_info(state_->daemon, MHD_DAEMON_INFO_BIND_PORT);
    return info ? info->port : 0;
}

// May be called again, as the destructor does: by then there is no daemon, no worker and no socket
// left to close.
void HttpServer::Stop()
{
    State &s = *state_;
    // No new connections from here on; the listening socket is ours to close.
    const int listening = s.daemon ? MHD_quiesce_daemon(s.daemon) : -1;
    // The workers finish what they hold, resuming its connections, so that
    // none is left suspended when the daemon stops.
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
        s.wake.notify_all();
    }
    // Joined outside the lock, since a worker needs the mutex to take its remaining jobs and to
    // see that it should leave.
    for (std::thread &worker : s.workers)
        worker.join();
    s.workers.clear();
    if (s.daemon) {
        MHD_stop_daemon(s.daemon);
        s.daemon = nullptr;
    }
    if (listening >= 0)
        close(listening);
}

} // namespace serve
