// `cals serve`: a tree of sheets as a IIIF image service, read-only, until
// SIGINT or SIGTERM.  This is the serve module's one export: the tool
// loads the module (and with it libmicrohttpd and libjpeg) only when it
// serves, so that its other commands start without them.

#include <atomic>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "commands/options.h"
#include "commands/command.h"
#include "console/escape.h"
#include "engine/workerpool.h"
#include "catalogue/catalogue.h"
#include "catalogue/indexer.h"
#include "serve/archiveservice.h"
#include "serve/httpserver.h"
#include "serve/iiifservice.h"
#include "serve/sheetcache.h"
#include "serve/sheetpath.h"

namespace {

const CommandSyntax &ServeSyntax()
{
    // A function-local static: the text and options are put together at the first call, and later
    // calls get the same object.
    static const CommandSyntax syntax{
        "serve",
        "Usage: cals serve [OPTIONS] ROOT",
        "Serves the sheets below ROOT (every format the tool reads) as a IIIF\n"
        "Image API 3.0 service: /iiif/3/{id}/info.json and\n"
        "/iiif/3/{id}/{region}/{size}/{rotation}/{quality}.{format}, where {id}\n"
        "is the file's path below ROOT with '/' written '%2F'.  Sheets are\n"
        "shown upright, grey by area averaging when scaled down; decoded\n"
        "sheets are held in memory.  Read-only; links are not followed.\n\n"
        "The archive's page is at /: its folders, a search over the catalogue and\n"
        "each sheet in a viewer, with IIIF Presentation 3.0 manifests of the\n"
        "folders (/iiif/manifest/{folder}) and collections (/iiif/collection/top).\n"
        "The catalogue is the one --catalogue names (made by `cals index`), or one\n"
        "built in memory at start while the server already serves, and brought up\n"
        "to date every --rescan seconds.",
        {
            Option(OptionId::Listen),
            Option(OptionId::BaseUrl),
            Option(OptionId::CacheMb),
            Option(OptionId::Jobs, "requests worked on at once (default: one per core)"),
            Option(OptionId::AccessLog),
            Option(OptionId::Timeout),
            Option(OptionId::Catalogue,
                   "the catalogue `cals index` made, read as it is (default: one built in memory)"),
            Option(OptionId::Rescan),
            Option(OptionId::MaxPels),
            Option(OptionId::Driver),
            Option(OptionId::Help),
        },
        "Stops on SIGINT or SIGTERM.  Exit status: 0 stopped, 1 could not start,\n"
        "2 bad usage.",
    };
    return syntax;
}

// An empty name, which is what Serve passes when no log is asked for, means stdout just as "-"
// does. On failure the result is null with errno left for the caller's message.
std::FILE *OpenLog(const std::string &name)
{
    if (name.empty() || name == "-")
        return stdout;
    // O_APPEND keeps what earlier runs logged, and O_NOFOLLOW makes the open fail when the last
    // part of the name is a symbolic link.
    const int fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    return fd < 0 ? nullptr : fdopen(fd, "a");
}

// Connections are descriptors: as many as the hard limit allows.
void RaiseDescriptorLimit()
{
    rlimit limit;
    // A process may raise its soft limit up to the hard one without privileges. A failure is
    // passed over: the server then runs with the limit it had.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

namespace {

int Serve(const std::string &driverPath, int argc, char **argv)
{
    ParsedOptions args;
    int status = ExitOk;
    // On false the status to exit with is the one the parser stored, not necessarily a failure.
    if (!ParseCommandLine(ServeSyntax(), argc, argv, &args, &status))
        return status;
    if (args.operands().size() != 1)
        return UsageError("serve", "give one ROOT directory");
    serve::ServerOptions server;
    if (args.has(OptionId::Listen) && !serve::ParseListen(args.text(OptionId::Listen), &server.host, &server.port))
        return UsageError("serve", "--listen takes ADDRESS:PORT, such as 127.0.0.1:8182 or [::1]:8182");
    std::string baseUrl = args.text(OptionId::BaseUrl);
    while (!baseUrl.empty() && baseUrl.back() == '/')
        baseUrl.pop_back();
    if (args.has(OptionId::BaseUrl) && !baseUrl.starts_with("http://") && !baseUrl.starts_with("https://"))
        return UsageError("serve", "--base-url takes an http:// or https:// URL");
    server.workers = static_cast<int>(args.number(OptionId::Jobs, DefaultJobs()));
    server.timeoutSeconds = static_cast<unsigned>(args.number(OptionId::Timeout, 30));
    const std::string &root = args.operands()[0];

    DriverModule driver;
    if (!LoadDriver(DriverPathOf(args, driverPath), &driver))
        return ExitFailed;
    // Declared ahead of the cache, the services and the HTTP server, which hold or reach it by
    // reference: locals are destroyed in reverse order, so it outlives them.
    serve::SheetRoot sheets;
    std::string error;
    if (!sheets.Open(root, &error)) {
        std::fprintf(stderr, "cals serve: %s: %s\n", Escaped(root).c_str(), error.c_str());
        return ExitFailed;
    }
    server.accessLog = OpenLog(args.text(OptionId::AccessLog));
    if (!server.accessLog) {
        std::fprintf(stderr, "cals serve: %s: cannot open: %s\n", Escaped(args.text(OptionId::AccessLog)).c_str(),
                     std::strerror(errno));
        return ExitFailed;
    }
    RaiseDescriptorLimit();
    // Signals are taken below by sigwait, so every thread started from
    // here on has them blocked; a client gone is an error, not a signal.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // MiB to bytes, widened before the shift: the default 512 becomes 536870912.
    const uint64_t cacheBytes = static_cast<uint64_t>(args.number(OptionId::CacheMb, 512)) << 20;
    serve::SheetCache cache(sheets, driver, cacheBytes, MaxPelsOf(args));
    // Only an IPv6 address has a colon in the host, since ParseListen puts the port elsewhere. It
    // needs its brackets back when an authority is written.
    const bool v6 = server.host.find(':') != std::string::npos;
    serve::IiifOptions iiif;
    iiif.baseUrl = baseUrl;
    serve::IiifService service(cache, iiif);
    // The catalogue: the one given, read as it is, or one of the server's
    // own in memory, kept up to date on a thread of its own.
    std::unique_ptr<catalogue::Catalogue> catalogue;
    const bool given = args.has(OptionId::Catalogue);
    // A catalogue named on the command line is opened with the flag false and is not scanned
    // below; the one in memory gets true, as the scanner has to write to it.
    catalogue = catalogue::Catalogue::Open(given ? CatalogueOf(args) : ":memory:", !given, &error);
    if (!catalogue) {
        std::fprintf(stderr, "cals serve: %s\n", Escaped(error).c_str());
        return ExitFailed;
    }
    // The archive asks the image service for the base URL at each request, so both give out the
    // same one, including the listen authority that is set only after the start.
    serve::ArchiveService archive(
        *catalogue, sheets, driver, [&service](const serve::HttpRequest &r) { return service.BaseUrl(r); },
        MaxPelsOf(args));
    std::vector<serve::Route> routes = service.Routes();
    for (serve::Route &route : archive.Routes())
        routes.push_back(std::move(route));
    serve::HttpServer http;
    if (!http.Start(server, std::move(routes), &error)) {
        std::fprintf(stderr, "cals serve: %s\n", error.c_str());
        return ExitFailed;
    }
    // Only this process knows an ephemeral port until it is printed below.
    const std::string authority = (v6 ? "[" + server.host + "]" : server.host) + ":" + std::to_string(http.port());
    service.SetListenAuthority(authority);
    std::fprintf(stderr, "cals serve: serving %s at http://%s/iiif/3/\n", Escaped(root).c_str(), authority.c_str());
    std::fflush(stderr);
    std::mutex scanLock;
    std::condition_variable scanWake;
    // Guarded by scanLock and used for the scanner's sleep; stopScan is atomic because a running
    // scan looks at it without that lock.
    bool stopping = false;
    std::atomic<bool> stopScan{false};
    std::thread scanner;
    char resolvedRoot[PATH_MAX];
    // Without a resolved root there is no scanner thread, and the sheets are served all the same.
    if (!given && ::realpath(root.c_str(), resolvedRoot) != nullptr) {
        const long rescan = args.number(OptionId::Rescan, 60);
        // The rescan interval is copied because it ends with this block while the thread runs on.
        // The rest is taken by reference, which holds because Serve joins the thread before it
        // returns.
        scanner = std::thread([&, rescan] {
            catalogue::IndexOptions index;
            // Half the request workers, so that a scan leaves cores for requests: 8 workers give 4
            // jobs, and 1 worker gives 0, raised to 1.
            index.jobs = std::max(1, server.workers / 2);
            index.entry.maxPels = MaxPelsOf(args);
            index.stop = &stopScan;
            for (;;) {
                catalogue::IndexCounts counts;
                std::string why;
                // A failed pass is reported and not fatal: the loop goes on to its wait and tries
                // again at the next interval.
                if (!catalogue::UpdateCatalogue(*catalogue, driver, resolvedRoot, index, &counts, &why))
                    std::fprintf(stderr, "cals serve: the catalogue: %s\n", Escaped(why).c_str());
                else if (counts.added + counts.changed + counts.removed > 0)
                    std::fprintf(stderr, "cals serve: catalogue: %zu sheets (%zu added, %zu changed, %zu removed)\n",
                                 catalogue->Count(), counts.added, counts.changed, counts.removed);
                // Taken only after the pass, so that the stopping thread never waits for a whole
                // scan to get the lock.
                std::unique_lock<std::mutex> hold(scanLock);
                // With 0 the catalogue is built once and the thread then sleeps until the stop.
                // Both waits test the flag before sleeping, so a stop that came during the scan is
                // seen at once.
                if (rescan == 0)
                    scanWake.wait(hold, [&] { return stopping; });
                else
                    scanWake.wait_for(hold, std::chrono::seconds(rescan), [&] { return stopping; });
                // The timed wait also ends when its interval is over, so the flag decides between
                // leaving and scanning again.
                if (stopping)
                    return;
            }
        });
    }
    int signal = 0;
    // The signals have been blocked since before the threads started, so one that arrived during
    // the start is still pending and is taken here.
    sigwait(&stop, &signal);
    {
        // Setting the flag under the lock closes the gap between the scanner's test of it and its
        // sleep, in which the notification would be lost.
        std::lock_guard<std::mutex> hold(scanLock);
        stopping = true;
    }
    // Cuts short a pass that is under way, which the condition variable cannot reach.
    stopScan = true;
    scanWake.notify_all();
    http.Stop();
    // The join has to come before the return: destroying a joinable std::thread ends the process,
    // and the scanner uses locals of this function.
    if (scanner.joinable())
        scanner.join();
    std::fprintf(stderr, "cals serve: stopped\n");
    if (server.accessLog != stdout)
        std::fclose(server.accessLog);
    return ExitOk;
}

} // namespace

// C linkage keeps the exported name unmangled, so that it can be looked up in the loaded module.
// No exception may cross this boundary, hence the catch-all below.
extern "C" __attribute__((visibility("default"))) int QelCalsServe(const char *driverPath, int argc,
                                                                   char **argv) noexcept
{
    try {
        // A std::string must not be built from a null pointer, so a missing driver path becomes an
        // empty one.
        return Serve(driverPath ? driverPath : "", argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "cals serve: %s\n", Escaped(e.what()).c_str());
    } catch (...) {
        std::fprintf(stderr, "cals serve: failed\n");
    }
    return ExitFailed;
}
