// Reading the text of a sheet: words with their boxes, found by
// libtesseract in an upright grey image of the sheet.  Drawings are mostly
// line art with text scattered over them, and at a quarter turn in places
// (dimensions, vertical labels): the letter-sized parts of the image are
// found and grouped first, and only those regions are read, each alone,
// as it stands or turned a quarter clockwise as its shape tells (both ways
// where it does not, the surer reading kept).
//
// The recogniser lives in the OCR module (ocrtable.h), loaded only when
// text is asked for; recognisers are kept for reuse, their own threads
// off, and the regions of a sheet are shared among as many of them as
// there are cores free, over all sheets read at once one a core.
#ifndef QEL_TOOLS_OCR_H
#define QEL_TOOLS_OCR_H

#include <cstdint>
#include <string>
#include <vector>

namespace raster {

// An upright image of 8-bit grey pels, 0 black, row after row.
struct OcrImage {
    uint32_t width = 0;
    uint32_t length = 0;
    double dpi = 0;
    std::vector<uint8_t> grey; // width * length bytes
    int threads = 1;           // the most recognisers that may read it at once
};

struct OcrWord {
    std::string text;        // UTF-8
    uint32_t x0 = 0, y0 = 0; // the box in the image's pels, top left
    uint32_t x1 = 0, y1 = 0; // bottom right, exclusive
    bool upward = false;     // reads bottom to top (turned a quarter anticlockwise)
    float confidence = 0;    // 0 to 100
    int block = 0, line = 0; // the text block and line it is in, counted from 0 over the sheet
};

// The words of the image in reading order, blocks and lines numbered;
// language is Tesseract's ("eng", "deu+eng").  False with a message when
// the recogniser cannot start (no such language) or fails.
bool ReadWords(const OcrImage &image, const std::string &language, std::vector<OcrWord> *words, std::string *error);

} // namespace raster

#endif
