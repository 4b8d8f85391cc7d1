// CALS sheets as a PDF document, the Group 4 data carried over untouched.
//
// Each sheet becomes one page whose only content draws one image: the
// sheet's Group 4 bytes as they stand, under /CCITTFaxDecode (K -1,
// BlackIs1 false, so that the coded black runs paint black), never
// decoded.  The page is the sheet's size at its density; the orientation
// is carried by the page's /Rotate and, for the mirrored ones, by the
// matrix the image is drawn with.  The PDF structure is libqpdf's, and
// the output is deterministic: the same sheets always give the same bytes.
#ifndef QEL_TOOLS_PDFWRITER_H
#define QEL_TOOLS_PDFWRITER_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace raster {

using PdfRecords = std::vector<std::pair<std::string, std::string>>;

struct PdfSheet {
    uint32_t width = 0;  // pels per row
    uint32_t length = 0; // rows
    double dpiX = 0;     // pels per inch along a row, > 0
    double dpiY = 0;     // rows per inch, > 0
    // TIFF Orientation, 1 to 8: how the stored raster is turned to be
    // seen upright (6: turned 90 degrees clockwise, 2: mirrored left to
    // right, ...).
    int orientation = 1;
    std::vector<uint8_t> g4; // Group 4 (T.6) data, 1 = black runs as coded
    // CALS text records, keyword (without the colon) -> value, in order:
    // {"srcdocid", "..."}, {"figid", "..."}, ...
    PdfRecords records;
};

// Builds a document sheet by sheet; only the compressed data is held.
class PdfWriter {
public:
    PdfWriter();
    ~PdfWriter();
    PdfWriter(const PdfWriter &) = delete;
    PdfWriter &operator=(const PdfWriter &) = delete;

    // Appends a page for the sheet (its g4 is moved from).  The first
    // sheet's records fill the document information dictionary.  False
    // with a message when the sheet cannot be a page ("sheet 2: density
    // missing").
    bool AddSheet(PdfSheet &&sheet, std::string *error);
    int sheets() const;
    // Writes the document through fd (which stays open), at least one
    // sheet added.  False with a message on failure, part of the document
    // possibly written.
    bool Write(int fd, std::string *error);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// All sheets at once: a PdfWriter given each sheet in turn (copied).
bool WritePdf(int fd, const std::vector<PdfSheet> &sheets, std::string *error);

} // namespace raster

#endif
