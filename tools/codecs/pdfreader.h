// Scanned and published PDFs in: a page that draws a single bilevel image
// is a sheet.
//
// A Group 4 image as CALS holds it (CCITT K < 0, not byte-aligned, its
// black runs painting black) is handed over untouched; other bilevel
// images are decoded into rows (Flate, LZW, RunLength and the ASCII
// filters through libqpdf, Group 3 (1-D or 2-D) and Group 4 of the other
// polarity through libtiff, JBIG2 through libjbig2dec) for the caller to
// code; byte-aligned Group 4, and Group 3 2-D rows without end-of-line
// codes, are refused with a message (libtiff's codec does not read them).  A
// page with several images, a colour, grey, JPEG or JPEG 2000 image, or
// anything else painted, or visible annotations, is not a sheet.  Any input may be hostile: every
// size is checked before memory is taken for it and every libqpdf failure
// becomes a message.
#ifndef QEL_TOOLS_PDFREADER_H
#define QEL_TOOLS_PDFREADER_H

#include "pdfwriter.h"
#include "raster/raster.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace raster {

// What one page is.
struct PdfPage {
    // The image's size, density from its size on the page, orientation
    // from /Rotate and the placement, the records as Records gives them.
    SheetMeta meta;
    // ReadG4 gives the image's own bytes; otherwise OpenRows decodes.
    bool g4Untouched = false;
    std::string coding; // how the image is coded, for messages: "Group 4", "Flate", "JBIG2", ...
    // The visible annotations left out (SetDropAnnotations), as named in
    // messages ("Stamp, Square"); empty when there were none.
    std::string droppedAnnotations;
};

// How much of the page tree a reader reads when it opens: every page (the
// count known, a damaged tree refused at once), or only what the pages
// asked for need, so that a page of a long document is read without
// reading an object for every page (pages() then reads them all).
enum class PdfPageTree { Whole, AsNeeded };

class PdfReader {
public:
    // Reads the PDF from fd (a regular file; the descriptor stays the
    // caller's, the reader reading through a copy of its own only the
    // parts the pages read need, when they are needed) or takes it from
    // memory.  Null with a message when it is not a PDF that can
    // be read.
    static std::unique_ptr<PdfReader> Open(int fd, std::string *error, PdfPageTree tree = PdfPageTree::Whole);
    static std::unique_ptr<PdfReader> OpenMemory(std::vector<uint8_t> bytes, std::string *error,
                                                 PdfPageTree tree = PdfPageTree::Whole);
    ~PdfReader();
    PdfReader(const PdfReader &) = delete;
    PdfReader &operator=(const PdfReader &) = delete;

    // Pages in the document: every page is read (0 when the page tree
    // cannot be).
    int pages() const;
    // Whether the document has the page (from 1), found through the page
    // tree without reading every page where the tree allows.  False with
    // a message when the document's pages cannot be read.
    bool HasPage(int page, bool *has, std::string *error);
    // A page with visible annotations (redlines, stamps: not links, not
    // hidden ones) is not a sheet, unless they are dropped: then the image
    // alone is read and PdfPage names what was left out.
    void SetDropAnnotations(bool drop);
    // Grey and colour images are read at this threshold (a grey below it
    // is black; -1, the default: none, and grey images may then hold only
    // black and white).
    void SetThreshold(int threshold);
    // Pages are numbered from 1.  False with a message when the page is
    // not a sheet ("page 3 is not a single bilevel image: it paints
    // vector graphics").
    bool Probe(int page, PdfPage *out, std::string *error);
    // The Group 4 bytes of a g4Untouched page, as they stand in the file.
    bool ReadG4(int page, std::vector<uint8_t> *g4, std::string *error);
    // The page's rows (1 bit per pel, MSB first, 1 = black), for any page
    // Probe accepts; for a g4Untouched page it decodes the Group 4 data.
    std::unique_ptr<RowSource> OpenRows(int page, std::string *error);
    // The CALS records: the page's own when the writer left them there,
    // else those of the document information dictionary (/CALSkeyword).
    TextRecords Records(int page);

    // Largest PDF read, and largest decoded image (bytes of rows) held in
    // memory for the codings decoded whole (Flate, JBIG2, ...).
    static constexpr std::size_t kMaxFileBytes = std::size_t{1} << 31;
    static constexpr std::size_t kMaxDecodedBytes = std::size_t{1} << 30;
    // JBIG2 pages are decoded whole: the largest (an E-size sheet at 600
    // dpi fits), and the most bytes of JBIG2Globals (symbol dictionaries,
    // a few kilobytes in a scanned document).
    static constexpr std::size_t kMaxJbig2Bytes = std::size_t{72} << 20;
    static constexpr std::size_t kMaxJbig2Globals = std::size_t{4} << 20;

private:
    PdfReader();
    struct State;
    explicit PdfReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace raster

#endif
