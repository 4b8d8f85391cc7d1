// Passwords never leave the tool: a URL's user part ("user:password@")
// is replaced by "***@" in whatever is printed or reported, so that a
// message, a JSON line or a report made from a URL given on the command
// line or in a list can be shared as it is.
#ifndef QEL_TOOLS_CONSOLE_REDACT_H
#define QEL_TOOLS_CONSOLE_REDACT_H

#include <string>
#include <string_view>

// text with the user part of every http, https and ftp URL in it (any
// letter case, any number of slashes after the colon) replaced by "***".
std::string RedactedUrls(std::string_view text);

#endif
