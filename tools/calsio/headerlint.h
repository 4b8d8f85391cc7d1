// What `cals check` finds wrong with a file: each finding a severity, the
// record it is about, words, and a stable name for scripts.
//
// LintHeader looks at a header the driver accepted.  It judges the form
// of the 16 records as the file holds them (keyword case, the space after
// the colon, padding, zero-padded numbers, where each record stands, which
// are missing) and the values the driver read from them (the page's
// facts): the header's text is never read for a value a second time.
// Whatever the driver reads is at worst a warning here; errors are what
// the driver or the decoder refuse, and come from check itself.
#ifndef QEL_TOOLS_CALSIO_HEADERLINT_H
#define QEL_TOOLS_CALSIO_HEADERLINT_H

#include <string>
#include <vector>

#include "calsio/pagefacts.h"

enum class Severity { Warning, Error };

struct Finding {
    Severity severity = Severity::Warning;
    std::string record;  // the keyword of the record concerned; empty for the file
    std::string message; // in words; header text in it as the file holds it (escape to print)
    std::string code;    // a stable name: "keyword-case", "data-short", ...
};

const char *SeverityName(Severity severity);

// The densities MIL-R-28002 allows, in pels per inch.
bool IsStandardDensity(uint32_t dpi);

// The conformance findings of an accepted header (all warnings).
std::vector<Finding> LintHeader(const std::string &header, const PageFacts &facts);

#endif
