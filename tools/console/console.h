// Standard error as the tool's commands and workers share it: failure
// lines and one progress line redrawn in place, kept apart by one lock so
// that threads never interleave them.
#ifndef QEL_TOOLS_CONSOLE_CONSOLE_H
#define QEL_TOOLS_CONSOLE_CONSOLE_H

#include <string>

#include "console/messages.h"

// "cals: FILE: what [code]" on standard error.  Safe from any thread; the
// progress line is cleared first and drawn again after.
void ReportFailure(const Failure &failure);

// "cals: text" on standard error, a line of its own (summaries, warnings),
// escaped (escape.h).
void ReportLine(const std::string &text);

// A progress line on standard error, redrawn in place; EndProgress clears it.
void ShowProgress(const std::string &line);
void EndProgress();

// Returns status, or 1 after reporting it when what was printed on
// standard output did not all reach it (a full disk, a closed pipe): for
// info and check, the output is the result.
int EndOutput(int status);

#endif
