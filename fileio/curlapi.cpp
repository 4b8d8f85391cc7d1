// Looks up the client library's entry points by name.

#include "curlapi.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>

namespace {
// Fills a table of function pointers from an already loaded library with dlsym, one name at a
// time, and gives null for the single name, if any, that the atomic pointer here holds, so that a
// missing function can be simulated without another library.
std::atomic<const char *> hiddenEntryPoint{nullptr};

// Finds one entry point, typed as the member that keeps it.
template <class Fn> void Find(void *lib, const char *name, Fn &slot) noexcept
{
    const char *hidden = hiddenEntryPoint.load();
    slot = hidden != nullptr && std::strcmp(hidden, name) == 0 ? nullptr : reinterpret_cast<Fn>(dlsym(lib, name));
}
} // namespace

void CurlApiSetHiddenEntryPoint(const char *name) noexcept
{
    hiddenEntryPoint.store(name);
}

CurlApi CurlApiLookup(void *lib) noexcept
{
    CurlApi api{};
    // With glibc a null handle means RTLD_DEFAULT, so dlsym would search the whole process;
    // returning the zeroed table instead leaves every member null.
    if (lib == nullptr)
        return api;
    Find(lib, "curl_global_init", api.globalInit);
    Find(lib, "curl_global_cleanup", api.globalCleanup);
    Find(lib, "curl_easy_init", api.easyInit);
    Find(lib, "curl_easy_setopt", api.easySetopt);
    Find(lib, "curl_easy_perform", api.easyPerform);
    Find(lib, "curl_easy_getinfo", api.easyGetinfo);
    Find(lib, "curl_easy_cleanup", api.easyCleanup);
    Find(lib, "curl_url", api.url);
    Find(lib, "curl_url_set", api.urlSet);
    Find(lib, "curl_url_get", api.urlGet);
    Find(lib, "curl_url_cleanup", api.urlCleanup);
    Find(lib, "curl_free", api.free);
    Find(lib, "curl_easy_option_by_name", api.optionByName);
    return api;
}
