// CALS sheets as a PDF document, the Group 4 data carried over untouched.
//
// Each sheet becomes one page whose only content draws one image: the
// sheet's Group 4 bytes as they stand, under /CCITTFaxDecode (K -1,
// BlackIs1 false, so that the coded black runs paint black), never
// decoded.  The page is the sheet's size at its density; the orientation
// is carried by the page's /Rotate and, for the mirrored ones, by the
// matrix the image is drawn with.  The PDF structure is libqpdf's, and
// the output is deterministic: the same sheets and document information
// always give the same bytes.
//
// By default the document is PDF/A-1b (ISO 19005-1, level B), for
// archives: XMP metadata that agrees with the document information, an
// sRGB output intent whose ICC profile is made at run time, only PDF 1.4
// features.  A sheet over 200 inches on a side needs /UserUnit (PDF 1.6),
// so a document holding one is written as plain PDF 1.6
// (PdfNeedsUserUnit says which sheets, for a warning).
#ifndef QEL_TOOLS_PDFWRITER_H
#define QEL_TOOLS_PDFWRITER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "raster/sheetmeta.h"

namespace raster {

// A sheet's Group 4 data given when the document is written rather than
// held until then: each block to put in turn, true once all are given;
// false with a message when they cannot be (the document then fails).
using PdfG4Put = std::function<void(const uint8_t *data, std::size_t count)>;
using PdfG4Supplier = std::function<bool(const PdfG4Put &put, std::string *error)>;

// A word read on the sheet, laid over the image as invisible text (render
// mode 3, in a glyphless font of our own with a ToUnicode map) where it
// stands, so that it is found and selected in place.
struct PdfWord {
    std::string text;      // UTF-8
    double x0 = 0, y0 = 0; // its box in the upright sheet's pels, top left,
    double x1 = 0, y1 = 0; // and bottom right
    bool upward = false;   // reads bottom to top
};

struct PdfSheet {
    // Its size, its density (both > 0), its orientation (how the stored
    // raster is turned to be seen upright) and its CALS text records.
    SheetMeta meta;
    std::vector<uint8_t> g4; // Group 4 (T.6) data, 1 = black runs as coded
    // The sheet's entry in the document outline; empty: its figid record,
    // else "Sheet N".
    std::string label;
    std::vector<PdfWord> words; // the sheet's text, if read
    // With g4 empty: the data, asked for while the document is written,
    // so that a document of any number of sheets holds one at a time.
    PdfG4Supplier supply;
};

// What belongs to the whole document rather than to a sheet.
struct PdfDocument {
    bool archival = true; // PDF/A-1b; false: plain PDF, as small as it comes
    // The information dictionary's standard entries; an empty title or
    // subject falls back to the first sheet's figid or srcdocid record.
    std::string title, author, subject, keywords;
    int64_t created = -1; // CreationDate, seconds since 1970 (UTC); -1: none
    std::string creator;  // the program that made the document (Creator)
    std::string producer; // what wrote the PDF (Producer)
};

// The longest side a page of PDF 1.4 may have: 14400 points, 200 inches.
inline constexpr double kPdfMaxPoints = 14400;

// Whether the sheet is too large for a page without /UserUnit.
inline bool PdfNeedsUserUnit(uint32_t width, uint32_t length, double dpiX, double dpiY)
{
    return width * 72.0 / dpiX > kPdfMaxPoints || length * 72.0 / dpiY > kPdfMaxPoints;
}

// Builds a document sheet by sheet; only the compressed data is held, or
// none when each sheet's is supplied at write time.
class PdfWriter {
public:
    PdfWriter();
    ~PdfWriter();
    PdfWriter(const PdfWriter &) = delete;
    PdfWriter &operator=(const PdfWriter &) = delete;

    // Appends a page for the sheet (its g4 and supply are moved from).  The first
    // sheet's records fill the document information dictionary.  False
    // with a message when the sheet cannot be a page ("sheet 2: density
    // missing").
    bool AddSheet(PdfSheet &&sheet, std::string *error);
    int sheets() const;
    // Writes the document through fd (which stays open), at least one
    // sheet added, asking each supplied sheet for its data in page order
    // (once, as a rule).  False with a message on failure (a supplier's
    // own when it failed), part of the document possibly written.
    bool Write(int fd, const PdfDocument &document, std::string *error);
    bool Write(int fd, std::string *error) { return Write(fd, PdfDocument{}, error); }

private:
    struct State;
    std::unique_ptr<State> state_;
};

// All sheets at once: a PdfWriter given each sheet in turn (copied).
bool WritePdf(int fd, const std::vector<PdfSheet> &sheets, std::string *error,
              const PdfDocument &document = PdfDocument{});

} // namespace raster

#endif
