// What a PDF/A-1b document carries beyond its pages: the XMP packet that
// restates the document information, and the ICC profile of its output
// intent, made here with liblcms2 rather than copied from a file.
#ifndef QEL_TOOLS_PDFARCHIVE_H
#define QEL_TOOLS_PDFARCHIVE_H

#include <cstdint>
#include <string>

namespace raster {

// The document information as both the information dictionary and the
// XMP packet state it; empty entries are left out of both.
struct PdfInfoText {
    std::string title, author, subject, keywords, creator, producer;
    int64_t created = -1; // seconds since 1970, UTC; -1: none
    bool archival = true; // the packet claims PDF/A-1b
};

// Text as both forms may hold it, UTF-8: characters XML cannot carry
// (controls other than tab and line feed, and carriage returns, which XML
// turns into line feeds) left out, bytes that are not UTF-8 taken as
// Latin-1, so that the two stay equal.
std::string InfoSafe(const std::string &text);

// "D:20261225050000Z" and "2026-12-25T05:00:00Z" for the same instant.
std::string PdfDate(int64_t seconds);
std::string XmpDate(int64_t seconds);

// The whole XMP packet (UTF-8, padded for editing in place).
std::string XmpPacket(const PdfInfoText &info);

// A grey ICC profile of gamma 2.2, version 2 (PDF 1.4 reads no later
// ones), for the bilevel pages; empty with *error set when liblcms2
// cannot make it.  Its header states created (seconds since 1970, UTC;
// -1: none, stated as 1970) as when it was made.
std::string GreyIccProfile(int64_t created, std::string *error);
inline constexpr const char *kGreyName = "Grey, gamma 2.2";

} // namespace raster

#endif
