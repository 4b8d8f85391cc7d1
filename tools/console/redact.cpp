// Redacting the user part of URLs; see redact.h.

#include "console/redact.h"

#include <cstring>
#include <strings.h>

namespace {

// The length of the scheme and colon at text[at] ("http:", "ftp:"), or 0.
std::size_t SchemeAt(std::string_view text, std::size_t at)
{
    if (at > 0) {
        const char before = text[at - 1];
        if ((before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z'))
            return 0; // inside a longer word
    }
    for (const char *scheme : {"https:", "http:", "ftp:"}) {
        const std::size_t n = std::strlen(scheme);
        if (text.size() - at >= n && strncasecmp(text.data() + at, scheme, n) == 0)
            return n;
    }
    return 0;
}

} // namespace

std::string RedactedUrls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t scheme = SchemeAt(text, i);
        if (scheme == 0) {
            out += text[i++];
            continue;
        }
        std::size_t start = i + scheme;
        while (start < text.size() && text[start] == '/')
            ++start;
        // The authority ends at the path, query or fragment, or at a blank.
        std::size_t end = start;
        while (end < text.size() && std::strchr("/?#\\ \t\r\n\"'", text[end]) == nullptr)
            ++end;
        const std::size_t at = text.substr(start, end - start).rfind('@');
        out.append(text.substr(i, start - i));
        if (at != std::string_view::npos) {
            out += "***";
            start += at;
        }
        out.append(text.substr(start, end - start));
        i = end;
    }
    return out;
}
