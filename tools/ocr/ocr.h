// Reading the text of a sheet: words with their boxes, found by
// libtesseract in an upright grey image of the sheet.  Drawings carry text
// at a quarter turn (dimensions, vertical labels): the image is read as it
// stands and turned a quarter clockwise, and the words that text reading
// bottom to top gives in the second reading join those of the first where
// they are not already read.
//
// The recogniser lives in the OCR module (ocrtable.h), loaded only when
// text is asked for; recognisers are kept for reuse, their own threads
// off, so that sheets are read in parallel one per core.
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
    int threads = 1;           // 2: the two readings may run at once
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
