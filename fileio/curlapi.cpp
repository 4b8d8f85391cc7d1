// Looks up the client library's entry points by name.

#include "curlapi.h"

#include <dlfcn.h>

namespace {
// Finds one entry point, typed as the member that keeps it.
template <class Fn>
void Find(void *lib, const char *name, Fn &slot) noexcept
{
    slot = reinterpret_cast<Fn>(dlsym(lib, name));
}
} // namespace

CurlApi CurlApiLookup(void *lib) noexcept
{
    CurlApi api{};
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
    return api;
}
