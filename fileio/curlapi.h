// The entry points of the HTTP and FTP client library that URL access uses.
// The library is never linked: each open that needs it loads it by name and
// looks these up with dlsym.  The header supplies types and constants only.
#ifndef QEL_FILEIO_CURLAPI_H
#define QEL_FILEIO_CURLAPI_H

#include <curl/curl.h>

#include <type_traits>

// One lookup of the library's entry points; a member is null when the
// loaded library does not have it.  Each step checks the members it needs.
struct CurlApi {
    CURLcode (*globalInit)(long flags);
    void (*globalCleanup)();
    CURL *(*easyInit)();
    CURLcode (*easySetopt)(CURL *easy, CURLoption option, ...);
    CURLcode (*easyPerform)(CURL *easy);
    CURLcode (*easyGetinfo)(CURL *easy, CURLINFO info, ...);
    void (*easyCleanup)(CURL *easy);
    CURLU *(*url)();
    CURLUcode (*urlSet)(CURLU *url, CURLUPart part, const char *text, unsigned int flags);
    CURLUcode (*urlGet)(CURLU *url, CURLUPart part, char **text, unsigned int flags);
    void (*urlCleanup)(CURLU *url);
    void (*free)(void *block);
    // Since 7.73; tells which options the loaded library knows.
    const curl_easyoption *(*optionByName)(const char *name);
};

// The declarations above must stay those of the installed headers.
static_assert(std::is_same_v<decltype(CurlApi::globalInit), decltype(&curl_global_init)>);
static_assert(std::is_same_v<decltype(CurlApi::globalCleanup), decltype(&curl_global_cleanup)>);
static_assert(std::is_same_v<decltype(CurlApi::easyInit), decltype(&curl_easy_init)>);
static_assert(std::is_same_v<decltype(CurlApi::easySetopt), decltype(&curl_easy_setopt)>);
static_assert(std::is_same_v<decltype(CurlApi::easyPerform), decltype(&curl_easy_perform)>);
static_assert(std::is_same_v<decltype(CurlApi::easyGetinfo), decltype(&curl_easy_getinfo)>);
static_assert(std::is_same_v<decltype(CurlApi::easyCleanup), decltype(&curl_easy_cleanup)>);
static_assert(std::is_same_v<decltype(CurlApi::url), decltype(&curl_url)>);
static_assert(std::is_same_v<decltype(CurlApi::urlSet), decltype(&curl_url_set)>);
static_assert(std::is_same_v<decltype(CurlApi::urlGet), decltype(&curl_url_get)>);
static_assert(std::is_same_v<decltype(CurlApi::urlCleanup), decltype(&curl_url_cleanup)>);
static_assert(std::is_same_v<decltype(CurlApi::free), decltype(&curl_free)>);
static_assert(std::is_same_v<decltype(CurlApi::optionByName), decltype(&curl_easy_option_by_name)>);

// Looks every entry point up in the loaded library lib.
CurlApi CurlApiLookup(void *lib) noexcept;

// Test seam: the lookup reports the entry point of this name as missing,
// as an older library would; null (the default) hides nothing.  The text
// must outlive every later lookup.
void CurlApiSetHiddenEntryPoint(const char *name) noexcept;

#endif
