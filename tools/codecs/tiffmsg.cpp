// Routing of libtiff's messages; see tiffmsg.h.
#include "tiffmsg.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace raster {
namespace {

// Largest block libtiff may allocate at once: far above what a row, a
// codec's state or a directory needs, far below a whole large page.
constexpr tmsize_t kMaxSingleAlloc = tmsize_t{256} << 20;

void Record(TiffMessages *sink, bool isError, const char *fmt, va_list ap)
{
    if (sink == nullptr)
        return;
    if (sink->count++ == 0) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        sink->first = text;
    }
    sink->error = sink->error || isError;
}

int OnError(TIFF *, void *user, const char *, const char *fmt, va_list ap)
{
    Record(static_cast<TiffMessages *>(user), true, fmt, ap);
    return 1; // handled: nothing reaches the process-wide handlers
}

int OnWarning(TIFF *, void *user, const char *, const char *fmt, va_list ap)
{
    Record(static_cast<TiffMessages *>(user), false, fmt, ap);
    return 1;
}

// Messages raised before a handle exists have no sink; they are dropped
// rather than printed.
void Silence()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandlerExt(nullptr);
        TIFFSetWarningHandlerExt(nullptr);
    });
}

} // namespace

TiffOptions MakeTiffOptions(TiffMessages *sink)
{
    Silence();
    TiffOptions opts(TIFFOpenOptionsAlloc());
    if (opts) {
        TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), OnError, sink);
        TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), OnWarning, sink);
        TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), kMaxSingleAlloc);
    }
    return opts;
}

std::string Explain(const std::string &what, const TiffMessages &messages)
{
    return messages.first.empty() ? what : what + ": " + messages.first;
}

} // namespace raster
