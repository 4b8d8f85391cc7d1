// A sheet's words as documents: ALTO XML version 4 (the Library of
// Congress schema digitisation projects index: Page, PrintSpace,
// TextBlock, TextLine and String, boxes in the upright sheet's pels) and
// plain text (a line a text line, a blank line between blocks).
#ifndef QEL_TOOLS_FORMATS_WORDTEXT_H
#define QEL_TOOLS_FORMATS_WORDTEXT_H

#include <cstdint>
#include <string>
#include <vector>

#include "ocr/ocr.h"

inline constexpr const char *AltoNamespace = "http://www.loc.gov/standards/alto/ns-v4#";

// words as ReadSheetText gives them, on an upright sheet of width x length
// pels read from the file named source.
std::string AltoXml(const std::vector<raster::OcrWord> &words, uint32_t width, uint32_t length,
                    const std::string &source);
std::string PlainText(const std::vector<raster::OcrWord> &words);

#endif
