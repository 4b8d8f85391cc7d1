// The text of a sheet for --ocr and the text formats: its Group 4 data
// decoded, turned upright, reduced by area averaging where its density is
// above what the recogniser reads best, and read (ocr/ocr.h); the words'
// boxes given back in the upright sheet's pels.
#ifndef QEL_TOOLS_FORMATS_SHEETTEXT_H
#define QEL_TOOLS_FORMATS_SHEETTEXT_H

#include <cstdint>
#include <string>
#include <vector>

#include "ocr/ocr.h"
#include "raster/sheetmeta.h"

// --ocr and --ocr-lang.
struct OcrOptions {
    bool on = false;
    std::string language = "eng";
};

// The density text is read at: sheets above it are reduced to it.
constexpr double OcrDpi = 300;

struct SheetImage {
    raster::SheetMeta meta; // read at its density across, turned by its orientation
    const std::vector<uint8_t> *g4 = nullptr;
};

// The words of the sheet, boxes in upright sheet pels; false with a
// message when it cannot be decoded or read.
bool ReadSheetText(const SheetImage &sheet, const std::string &language, std::vector<raster::OcrWord> *words,
                   std::string *error);

// At most one recogniser a core at a time, whatever asks (a batch's
// workers, a joined document's sheets): a sheet's reading takes a slot for
// its length.
class OcrSlot {
public:
    // extra: take a second slot as well if one is free (extra() says).
    explicit OcrSlot(bool extra = false);
    bool extra() const { return extra_; }
    ~OcrSlot();
    OcrSlot(const OcrSlot &) = delete;
    OcrSlot &operator=(const OcrSlot &) = delete;

private:
    bool extra_ = false;
};

#endif
