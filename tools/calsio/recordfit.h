// Texts made fit for a CALS header record, which holds printable ASCII
// only, up to the room its keyword leaves.  Texts that come from another
// format (a TIFF DocumentName, a PDF Title) are extras there and never
// fail a sheet: control characters become spaces, UTF-8 (or, for bytes
// that are not UTF-8, Latin-1) is transliterated to ASCII, what is still
// outside printable ASCII becomes '?', and a text too long is cut, each
// change said in words.  What a person types into a
// record (`cals set --figid`) is refused instead, in the words of
// RecordTextProblem.
#ifndef QEL_TOOLS_CALSIO_RECORDFIT_H
#define QEL_TOOLS_CALSIO_RECORDFIT_H

#include <string>
#include <string_view>
#include <vector>

#include "calsio/pagefacts.h"
#include "format/records.h"

// The text made fit for the row's record; *what gets what was done in
// words ("cut to 121 characters"; several joined with "; "), empty when
// the text was fit as it stood.
std::string FitRecordText(const CalsRecord &row, std::string_view text, std::string *what);

// Why a text cannot go into the row's record as it stands, naming the
// record and its limit ("figid: 135 characters; the record holds 121"),
// or empty when it can.
std::string RecordTextProblem(const CalsRecord &row, std::string_view text);

// Fits every text record of the facts; each record changed adds a line
// "keyword: what was done" to *notes.
void FitRecordTexts(PageFacts *facts, std::vector<std::string> *notes);

#endif
