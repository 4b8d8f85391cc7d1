// The tables of the PDF module, cals-pdf.so: PDF documents read and written
// through libqpdf, JBIG2 images decoded through libjbig2dec, and the Group 3
// and Group 4 images of PDF pages decoded through libtiff (the module holds
// its own copy of that decoder, so that it needs no other module).  It is
// apart from the codec module (codectable.h) because loading libqpdf and
// what it pulls in costs more than a whole CALS to TIFF copy: the tool loads
// it only when it first reads or writes a PDF (codecloader.h).
//
// The module exports one function, QelCalsPdf, which returns a PdfModule:
// a version, its own size and its table, which starts with its size; the
// tool checks them all before the first call.  The rules are those of the
// codec module: C++ types across, never an exception; what the module
// makes it also destroys; it stays loaded for the life of the process.
#ifndef QEL_TOOLS_PDFTABLE_H
#define QEL_TOOLS_PDFTABLE_H

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/pdfreader.h"
#include "codecs/pdfwriter.h"
#include "modules/moduleseam.h"
#include "modules/pdffunctions.h"
#include "raster/raster.h"

namespace raster::codecs {

// Changed whenever the table changes its entries or their meaning.
inline constexpr uint32_t kPdfVersion = 4;
inline constexpr char kPdfEntry[] = "QelCalsPdf";
inline constexpr char kPdfModuleName[] = "cals-pdf.so";

// Objects of the module, opaque to the tool.
QEL_SEAM_DECLARE_HANDLES(QEL_PDF_FUNCTIONS)

// PDF documents in and out: a field per row of pdffunctions.h.
struct PdfTable {
    uint32_t size;
    QEL_SEAM_TABLE_FIELDS(QEL_PDF_FUNCTIONS)
};

struct PdfModule {
    uint32_t version; // kPdfVersion
    uint32_t size;    // sizeof(PdfModule)
    const PdfTable *table;
    // The module, loaded on first use (codecloader.h); the tool's alone.
    static const PdfModule *Load(std::string *error);
};

using PdfEntry = const PdfModule *(*)() noexcept;

} // namespace raster::codecs

#endif
