// The network side of the default I/O functions: names that begin "http:"
// or "ftp:" (in any letter case), alone or resolved against such a base,
// are fetched whole with the HTTP and FTP client library and then read and
// positioned in memory.  The library is loaded by each open that needs it
// and looked up by name; it is never linked.  Libraries from 7.62 on serve
// (the URL interface); before 7.85 the allowed protocols are given as bit
// masks.  Every transfer is bounded in time and size (UrlCurrentLimits).
//
// What the record's network fields hold in this design:
//   inetLib    the client library, loaded (and initialised) by this open;
//              null when the open did not need it or could not load it.
//   inetRoot   the transfer handle (CURL *), made with the agent name
//              "QelFile"; it stays until the record is released, also when
//              the open went on to the local route.
//   urlHandle  the fetched resource held in memory (UrlResource); non-null
//              exactly when the record is a URL handle.
//   readFn     the reader of the resource (ResourceReadFn), taken by the
//              first URL read.
//   seekFn     the seeker of the resource (ResourceSeekFn), taken by the
//              first URL seek.

#include "urlaccess.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "allocator.h"
#include "curlapi.h"
#include "qelerror.h"
#include "urlsettings.h"

namespace {

constexpr const char *DefaultLibrary = "libcurl.so.4";
constexpr const char *AgentName = "QelFile";
constexpr const char *FilePrefix = "file://";

// The longest name a combination may yield (the name buffer of 1024).
constexpr std::size_t CombinedMax = 1023;
// Positions are 32-bit and non-negative, so a resource ends by this size.
constexpr int64_t PositionMax = INT32_MAX;
constexpr long SecondsMax = UrlSecondsMax;
constexpr long DefaultConnectSeconds = 30;
constexpr long DefaultStallSeconds = 30;
// A server that trickles bytes just fast enough never stalls: the whole
// transfer has a deadline too.
constexpr long DefaultTransferSeconds = UrlTimeoutSetting.fallback;
// A document is held whole in memory; larger ones are refused.
constexpr int64_t DefaultMaxBytes = UrlMaxBytesSetting.fallback;
constexpr long MaxRedirects = 5;

std::atomic<const char *> libraryName{DefaultLibrary};
// Limits fixed by UrlSetLimits, used while limitsFixed is set.
std::atomic<bool> limitsFixed{false};
std::atomic<long> connectSeconds{DefaultConnectSeconds};
std::atomic<long> stallSeconds{DefaultStallSeconds};
std::atomic<long> transferSeconds{DefaultTransferSeconds};
std::atomic<int64_t> maxBytes{DefaultMaxBytes};

// A setting from the environment (urlsettings.h).
int64_t EnvironmentNumber(const UrlSetting &setting) noexcept
{
    UrlSettingState state;
    return ReadUrlSetting(setting, std::getenv(setting.variable), &state);
}

// A fetched resource, served from memory.
struct UrlResource {
    unsigned char *data; // HeapAlloc block; null while empty
    std::size_t size;
    std::size_t capacity;
    std::size_t position;
    std::size_t limit; // the size receiving may not pass
};

using ResourceReadFn = int32_t (*)(UrlResource *res, void *buffer, int32_t count);
using ResourceSeekFn = int32_t (*)(UrlResource *res, int32_t offset, int32_t origin);

// Options set on every transfer.  Only names that begin "http:" or "ftp:"
// reach a transfer, so the first request is one of those two; https is in
// the allowed list only because the library checks the target of a
// redirect against both lists, and redirects may lead there.
struct LongOption {
    CURLoption option;
    long value;
};
const LongOption fixedLongOptions[] = {
    {CURLOPT_NOSIGNAL, 1},                                  // no signals: the host may have threads
    {CURLOPT_NOPROGRESS, 1},      {CURLOPT_FAILONERROR, 1}, // an HTTP error page is never data
    {CURLOPT_FOLLOWLOCATION, 1},  {CURLOPT_MAXREDIRS, MaxRedirects},
    {CURLOPT_LOW_SPEED_LIMIT, 1}, // bytes a second, see stallSeconds
};
constexpr const char *AllowedProtocols = "http,https,ftp";
constexpr long AllowedProtocolBits = CURLPROTO_HTTP | CURLPROTO_HTTPS | CURLPROTO_FTP;

char AsciiLower(char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when text begins with prefix, letter case aside.
bool HasPrefix(const char *text, const char *prefix) noexcept
{
    for (; *prefix != '\0'; ++text, ++prefix)
        if (AsciiLower(*text) != *prefix)
            return false;
    return true;
}

bool IsUrl(const char *text) noexcept
{
    return HasPrefix(text, "http:") || HasPrefix(text, "ftp:");
}

// Loads and initialises the client library into rec->inetLib.  A library
// that is missing, lacks the URL interface (before 7.62) or cannot start
// leaves the field null, silently: URL names then fail to open.
void LoadLibrary(QelFileRec *rec) noexcept
{
    void *lib = dlopen(libraryName.load(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr)
        return;
    const CurlApi api = CurlApiLookup(lib);
    const bool urlInterface = api.url != nullptr && api.urlSet != nullptr && api.urlGet != nullptr &&
                              api.urlCleanup != nullptr && api.free != nullptr;
    if (!urlInterface || api.globalInit == nullptr || api.globalCleanup == nullptr ||
        api.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        dlclose(lib);
        return;
    }
    rec->inetLib = lib;
}

// Copies text into out (outSize bytes) when it has at most max characters.
bool CopyName(const char *text, char *out, std::size_t outSize, std::size_t max) noexcept
{
    const std::size_t length = std::strlen(text);
    if (length > max || length >= outSize)
        return false;
    std::memcpy(out, text, length + 1);
    return true;
}

// Resolves name against base with the library's URL parser into a string
// of the library (curl_free), or null when the combination fails.
char *Combine(const CurlApi &api, const char *base, const char *name) noexcept
{
    if (api.url == nullptr || api.urlSet == nullptr || api.urlGet == nullptr || api.urlCleanup == nullptr ||
        api.free == nullptr)
        return nullptr;
    CURLU *url = api.url();
    if (url == nullptr)
        return nullptr;
    char *combined = nullptr;
    if ((*base == '\0' || api.urlSet(url, CURLUPART_URL, base, 0) == CURLUE_OK) &&
        api.urlSet(url, CURLUPART_URL, name, 0) == CURLUE_OK &&
        api.urlGet(url, CURLUPART_URL, &combined, 0) != CURLUE_OK)
        combined = nullptr;
    api.urlCleanup(url);
    return combined;
}

// Forms the name to open in out: base and name combined when the library is
// loaded, else (or when the combination fails) the name itself.  Returns
// false when it does not fit.
bool FormName(QelFileRec *rec, const char *base, const char *name, char *out, std::size_t outSize) noexcept
{
    if (rec->inetLib == nullptr)
        return CopyName(name, out, outSize, SIZE_MAX);
    const CurlApi api = CurlApiLookup(rec->inetLib);
    char *combined = Combine(api, base, name);
    if (combined == nullptr)
        return CopyName(name, out, outSize, SIZE_MAX);
    const bool fits = CopyName(combined, out, outSize, CombinedMax);
    api.free(combined);
    return fits;
}

// Takes the bytes of a transfer into the resource; a refusal (0) ends the
// transfer with an error.
std::size_t Receive(char *bytes, std::size_t one, std::size_t count, void *context) noexcept
{
    auto *res = static_cast<UrlResource *>(context);
    const std::size_t length = one * count;
    if (length > res->limit - res->size)
        return 0;
    if (length > res->capacity - res->size) {
        // Doubling, but never past the limit (which size + length is not).
        std::size_t capacity = res->capacity == 0 ? 65536 : res->capacity;
        while (capacity - res->size < length && capacity < res->limit)
            capacity *= 2;
        if (capacity > res->limit)
            capacity = res->limit;
        void *grown = HeapResize(res->data, capacity);
        if (grown == nullptr)
            return 0;
        res->data = static_cast<unsigned char *>(grown);
        res->capacity = capacity;
    }
    if (length != 0)
        std::memcpy(res->data + res->size, bytes, length);
    res->size += length;
    return length;
}

void ResourceFree(UrlResource *res) noexcept
{
    HeapRelease(res->data);
    LocalRelease(res);
}

int32_t ResourceRead(UrlResource *res, void *buffer, int32_t count)
{
    if (count < 0 || (buffer == nullptr && count > 0))
        return -1;
    std::size_t length = res->size - res->position;
    if (length > static_cast<std::size_t>(count))
        length = static_cast<std::size_t>(count);
    if (length != 0)
        std::memcpy(buffer, res->data + res->position, length);
    res->position += length;
    return static_cast<int32_t>(length);
}

// Origin 1 counts from the current position, 2 from the end, any other
// value from the start; a position outside the resource fails.
int32_t ResourceSeek(UrlResource *res, int32_t offset, int32_t origin)
{
    const int64_t from = origin == 1   ? static_cast<int64_t>(res->position)
                         : origin == 2 ? static_cast<int64_t>(res->size)
                                       : 0;
    const int64_t target = from + offset;
    if (target < 0 || target > static_cast<int64_t>(res->size))
        return -1;
    res->position = static_cast<std::size_t>(target);
    return static_cast<int32_t>(target);
}

// Limits the transfer and its redirects to the allowed protocols: by name
// where the library knows the options for it (7.85 on), else by the bit
// masks that older libraries take.
bool RestrictProtocols(const CurlApi &api, CURL *easy) noexcept
{
    const bool byName = api.optionByName != nullptr && api.optionByName("PROTOCOLS_STR") != nullptr &&
                        api.optionByName("REDIR_PROTOCOLS_STR") != nullptr;
    if (byName && api.easySetopt(easy, CURLOPT_PROTOCOLS_STR, AllowedProtocols) == CURLE_OK &&
        api.easySetopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, AllowedProtocols) == CURLE_OK)
        return true;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return api.easySetopt(easy, CURLOPT_PROTOCOLS, AllowedProtocolBits) == CURLE_OK &&
           api.easySetopt(easy, CURLOPT_REDIR_PROTOCOLS, AllowedProtocolBits) == CURLE_OK;
#pragma GCC diagnostic pop
}

// A time limit as the library takes it: 1 to SecondsMax.
long ClampSeconds(long seconds) noexcept
{
    return seconds < 1 ? 1 : seconds > SecondsMax ? SecondsMax : seconds;
}

bool Configure(const CurlApi &api, CURL *easy, const char *url, UrlResource *res, const UrlLimits &limits) noexcept
{
    for (const LongOption &o : fixedLongOptions)
        if (api.easySetopt(easy, o.option, o.value) != CURLE_OK)
            return false;
    if (api.easySetopt(easy, CURLOPT_USERAGENT, AgentName) != CURLE_OK || !RestrictProtocols(api, easy))
        return false;
    const curl_write_callback receive = &Receive;
    return api.easySetopt(easy, CURLOPT_CONNECTTIMEOUT, ClampSeconds(limits.connectSeconds)) == CURLE_OK &&
           api.easySetopt(easy, CURLOPT_LOW_SPEED_TIME, ClampSeconds(limits.stallSeconds)) == CURLE_OK &&
           api.easySetopt(easy, CURLOPT_TIMEOUT, ClampSeconds(limits.transferSeconds)) == CURLE_OK &&
           api.easySetopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(res->limit)) == CURLE_OK &&
           api.easySetopt(easy, CURLOPT_WRITEFUNCTION, receive) == CURLE_OK &&
           api.easySetopt(easy, CURLOPT_WRITEDATA, static_cast<void *>(res)) == CURLE_OK &&
           api.easySetopt(easy, CURLOPT_URL, url) == CURLE_OK;
}

// Why the last URL open of this thread failed, in words; empty when it
// did not (see UrlLastFailure).
thread_local char lastFailure[160];

void NoteFailure(const char *text) noexcept
{
    std::snprintf(lastFailure, sizeof lastFailure, "%s", text);
}

// The words for a transfer that failed with code (and status, for HTTP).
void NoteTransferFailure(CURLcode code, long status, const UrlLimits &limits, std::size_t limit) noexcept
{
    char text[sizeof lastFailure];
    switch (code) {
    case CURLE_OK:
    case CURLE_HTTP_RETURNED_ERROR:
        std::snprintf(text, sizeof text, "the server answered HTTP %ld", status);
        break;
    case CURLE_COULDNT_CONNECT:
        std::snprintf(text, sizeof text, "the server refused the connection or could not be reached");
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
        std::snprintf(text, sizeof text, "the host name is not known");
        break;
    case CURLE_OPERATION_TIMEDOUT:
        std::snprintf(text, sizeof text, "timed out (deadline %ld s, QELCALS_URL_TIMEOUT)",
                      static_cast<long>(limits.transferSeconds));
        break;
    case CURLE_FILESIZE_EXCEEDED:
    case CURLE_WRITE_ERROR:
        std::snprintf(text, sizeof text, "larger than %zu bytes (QELCALS_URL_MAX_BYTES)", limit);
        break;
    case CURLE_REMOTE_FILE_NOT_FOUND:
        std::snprintf(text, sizeof text, "the server has no such file");
        break;
    case CURLE_LOGIN_DENIED:
    case CURLE_REMOTE_ACCESS_DENIED:
        std::snprintf(text, sizeof text, "the server denied access");
        break;
    case CURLE_UNSUPPORTED_PROTOCOL:
        std::snprintf(text, sizeof text, "a redirect to a protocol that is not followed");
        break;
    default:
        std::snprintf(text, sizeof text, "the transfer failed (client library code %d)", static_cast<int>(code));
        break;
    }
    NoteFailure(text);
}

// Fetches url whole into a resource.  The transfer handle goes into
// rec->inetRoot as soon as it exists, so that release gives it back however
// the fetch ends; the resource becomes rec->urlHandle only on success.
bool OpenUrl(QelFileRec *rec, const char *url) noexcept
{
    const CurlApi api = CurlApiLookup(rec->inetLib);
    if (api.easyInit == nullptr || api.easySetopt == nullptr || api.easyPerform == nullptr ||
        api.easyGetinfo == nullptr || api.easyCleanup == nullptr)
        return false;
    CURL *easy = api.easyInit();
    if (easy == nullptr)
        return false;
    rec->inetRoot = easy;

    auto *res = static_cast<UrlResource *>(LocalAllocZero(sizeof(UrlResource)));
    if (res == nullptr)
        return false;
    const UrlLimits limits = UrlCurrentLimits();
    const int64_t wanted = limits.maxBytes;
    res->limit = static_cast<std::size_t>(wanted < 0 ? 0 : wanted > PositionMax ? PositionMax : wanted);

    long status = 0;
    if (!Configure(api, easy, url, res, limits)) {
        NoteFailure("the transfer could not be set up");
        ResourceFree(res);
        return false;
    }
    const CURLcode performed = api.easyPerform(easy);
    api.easyGetinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    const bool fetched = performed == CURLE_OK && status < 400;
    if (!fetched)
        NoteTransferFailure(performed, status, limits, res->limit);
    // The handle must not call back into a resource that may be freed.
    api.easySetopt(easy, CURLOPT_WRITEDATA, static_cast<void *>(nullptr));
    if (!fetched) {
        ResourceFree(res);
        return false;
    }
    rec->urlHandle = res;
    return true;
}

} // namespace

int32_t UrlResolveOpen(QelFileRec *rec, const char *name, const char *base, char *localName,
                       std::size_t localSize) noexcept
{
    if (base == nullptr)
        base = "";
    if (name == nullptr || localName == nullptr || localSize == 0)
        return QelErrOpen;
    lastFailure[0] = '\0';
    if (IsUrl(base) || IsUrl(name))
        LoadLibrary(rec);
    if (!FormName(rec, base, name, localName, localSize))
        return QelErrOpen;
    if (IsUrl(localName) && rec->inetLib == nullptr)
        NoteFailure("the network client library (libcurl) cannot be loaded");
    if (IsUrl(localName)) {
        if (rec->inetLib != nullptr && OpenUrl(rec, localName))
            return 1;
        // Never the local route: "http:/host/x" is also a relative path,
        // and a folder named "http:" must not answer for a server.
        if (lastFailure[0] == '\0')
            NoteFailure("the transfer could not be started");
        return QelErrOpen;
    }
    // The local route: the formed name, less a leading "file://".
    if (HasPrefix(localName, FilePrefix)) {
        const std::size_t skip = std::strlen(FilePrefix);
        std::memmove(localName, localName + skip, std::strlen(localName + skip) + 1);
    }
    return 0;
}

const char *UrlLastFailure() noexcept
{
    return lastFailure;
}

int32_t UrlRead(QelFileRec *rec, void *buffer, int32_t count) noexcept
{
    if (rec->urlHandle == nullptr)
        return -1;
    if (rec->readFn == nullptr)
        rec->readFn = reinterpret_cast<void *>(static_cast<ResourceReadFn>(&ResourceRead));
    const auto read = reinterpret_cast<ResourceReadFn>(rec->readFn);
    return read(static_cast<UrlResource *>(rec->urlHandle), buffer, count);
}

int32_t UrlSeek(QelFileRec *rec, int32_t offset, int32_t origin) noexcept
{
    if (rec->urlHandle == nullptr)
        return -1;
    if (rec->seekFn == nullptr)
        rec->seekFn = reinterpret_cast<void *>(static_cast<ResourceSeekFn>(&ResourceSeek));
    const auto seek = reinterpret_cast<ResourceSeekFn>(rec->seekFn);
    return seek(static_cast<UrlResource *>(rec->urlHandle), offset, origin);
}

void UrlRelease(QelFileRec *rec) noexcept
{
    if (rec->urlHandle != nullptr)
        ResourceFree(static_cast<UrlResource *>(rec->urlHandle));
    rec->urlHandle = nullptr;
    rec->readFn = nullptr;
    rec->seekFn = nullptr;
    if (rec->inetLib != nullptr) {
        const CurlApi api = CurlApiLookup(rec->inetLib);
        if (rec->inetRoot != nullptr && api.easyCleanup != nullptr)
            api.easyCleanup(static_cast<CURL *>(rec->inetRoot));
        api.globalCleanup(); // found at load, or the library would not be held
        dlclose(rec->inetLib);
    }
    rec->inetRoot = nullptr;
    rec->inetLib = nullptr;
}

void UrlSetLibraryName(const char *name) noexcept
{
    libraryName.store(name != nullptr ? name : DefaultLibrary);
}

UrlLimits UrlCurrentLimits() noexcept
{
    if (limitsFixed.load())
        return {connectSeconds.load(), stallSeconds.load(), transferSeconds.load(), maxBytes.load()};
    return {DefaultConnectSeconds, DefaultStallSeconds, static_cast<long>(EnvironmentNumber(UrlTimeoutSetting)),
            EnvironmentNumber(UrlMaxBytesSetting)};
}

void UrlSetLimits(const UrlLimits *limits) noexcept
{
    if (limits == nullptr) {
        limitsFixed.store(false);
        return;
    }
    connectSeconds.store(limits->connectSeconds);
    stallSeconds.store(limits->stallSeconds);
    transferSeconds.store(limits->transferSeconds);
    maxBytes.store(limits->maxBytes);
    limitsFixed.store(true);
}
