// The table of the OCR module, cals-ocr.so: reading words through
// libtesseract (ocr.h).  Apart from the other modules because libtesseract
// and its language data are large and only --ocr and the text formats use
// them.  The rules are those of the other modules (pdftable.h): one
// export, QelCalsOcr, returning a version, its own size and its table, all
// checked on load; no exception leaves it.
#ifndef QEL_TOOLS_OCRTABLE_H
#define QEL_TOOLS_OCRTABLE_H

#include <cstdint>
#include <string>
#include <vector>

#include "modules/moduleseam.h"
#include "modules/ocrfunctions.h"
#include "ocr/ocr.h"

namespace raster::codecs {

inline constexpr uint32_t kOcrVersion = 2; // changed whenever the table or its types change
inline constexpr char kOcrEntry[] = "QelCalsOcr";
inline constexpr char kOcrModuleName[] = "cals-ocr.so";

// A field per row of ocrfunctions.h.
struct OcrTable {
    uint32_t size;
    QEL_SEAM_TABLE_FIELDS(QEL_OCR_FUNCTIONS)
};

struct OcrModule {
    uint32_t version; // kOcrVersion
    uint32_t size;    // sizeof(OcrModule)
    const OcrTable *table;
    // The module, loaded on first use (codecloader.h); the tool's alone.
    static const OcrModule *Load(std::string *error);
};

} // namespace raster::codecs

#endif
