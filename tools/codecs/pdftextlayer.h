// The invisible text over a page's image: each word read on the sheet is
// drawn in render mode 3 (neither filled nor stroked) where it stands, in
// a Type 3 font of our own whose one glyph draws nothing, so that the
// image stays the only thing seen while viewers select the words in place
// and text extraction finds them.  The font is embedded by being a Type 3
// font (PDF/A-1b asks every font to be), and its ToUnicode map gives each
// code its character.  Codes are given out over the whole document, 255 a
// font.
#ifndef QEL_TOOLS_PDFTEXTLAYER_H
#define QEL_TOOLS_PDFTEXTLAYER_H

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <string>
#include <vector>

#include "pdfwriter.h"

namespace raster {

// Where a sheet lies on its page: the sheet (its stored size and
// orientation), the page's size in its units and whether the image is
// drawn mirrored.
struct PdfPagePlace {
    const SheetMeta &sheet;
    double pageWidth = 0, pageHeight = 0;
    bool mirror = false;
};

class PdfTextLayer {
public:
    // The content operators that draw words on a page so placed; the fonts
    // they use are put into fonts (a page's /Font resources).
    std::string Words(QPDF &pdf, const std::vector<PdfWord> &words, const PdfPagePlace &place, QPDFObjectHandle fonts);
    // Gives each font its widths, encoding and ToUnicode map; once, before
    // the document is written.
    void Finish(QPDF &pdf);

private:
    struct Font {
        QPDFObjectHandle object;
        std::vector<char32_t> characters; // code 1 + i shows characters[i]
    };
    struct Code {
        std::size_t font;
        uint8_t code;
    };
    Code CodeOf(QPDF &pdf, char32_t character);

    std::vector<Font> fonts_;
    std::map<char32_t, Code> codes_;
    QPDFObjectHandle glyph_;
};

} // namespace raster

#endif
