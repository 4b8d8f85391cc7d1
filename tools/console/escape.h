// Text from outside (file names, header records) as the tool prints it:
// control characters never reach the terminal raw.  They are written the
// C way ("\n", "\t", "\033"), as are a backslash ("\\"), bytes that are
// not UTF-8 and the C1 controls ("\351", "\302\233"), so that a name with
// a newline cannot forge a line of output.  Valid UTF-8 text passes as it
// is.  A URL's user and password are redacted first (redact.h).
#ifndef QEL_TOOLS_CONSOLE_ESCAPE_H
#define QEL_TOOLS_CONSOLE_ESCAPE_H

#include <cstddef>
#include <string>
#include <string_view>

std::string Escaped(std::string_view text);

// The length of the valid UTF-8 sequence at text[at], 0 when the byte
// there does not begin one (shared with the JSON output).
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at);

#endif
