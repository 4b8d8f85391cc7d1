// Names the PDF writer and reader agree on, so that what one writes the
// other finds again.
#ifndef QEL_TOOLS_PDFNAMES_H
#define QEL_TOOLS_PDFNAMES_H

#include <string>

namespace raster {

// A CALS text record "keyword: value" is kept in the document information
// dictionary as /CALSkeyword, and in its page's dictionary under
// kPdfPageRecords, a dictionary with one /keyword entry per record: the
// information dictionary belongs to the whole document, the page's own
// copy to its sheet when several are joined.
inline constexpr const char *kPdfInfoPrefix = "/CALS";
inline constexpr const char *kPdfPageRecords = "/CALSRecords";

// The records that also fill the standard entries of the information
// dictionary.
struct PdfStandardEntry {
    const char *keyword; // CALS record keyword
    const char *key;     // information dictionary key
};
inline constexpr PdfStandardEntry kPdfStandardEntries[] = {
    {"figid", "/Title"},
    {"srcdocid", "/Subject"},
};

} // namespace raster

#endif
