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

#include "pdfreader.h"
#include "pdfwriter.h"
#include "raster.h"

namespace raster::codecs {

// Changed whenever the table changes its entries or their meaning.
inline constexpr uint32_t kPdfVersion = 3;
inline constexpr char kPdfEntry[] = "QelCalsPdf";
inline constexpr char kPdfModuleName[] = "cals-pdf.so";

// Objects of the module, opaque to the tool.
struct PdfReaderHandle;
struct PdfWriterHandle;

// PDF documents in and out (pdfreader.h, pdfwriter.h).
struct PdfTable {
    uint32_t size;
    PdfReaderHandle *(*openReader)(int fd, std::string *error) noexcept;
    void (*freeReader)(PdfReaderHandle *reader) noexcept;
    int (*pages)(const PdfReaderHandle *reader) noexcept;
    bool (*probe)(PdfReaderHandle *reader, int page, PdfPage *out, std::string *error) noexcept;
    bool (*readG4)(PdfReaderHandle *reader, int page, std::vector<uint8_t> *g4, std::string *error) noexcept;
    RowSource *(*openRows)(PdfReaderHandle *reader, int page, std::string *error) noexcept;
    // False (and *out empty) only when the records could not be gathered.
    bool (*records)(PdfReaderHandle *reader, int page, PdfRecords *out) noexcept;
    PdfWriterHandle *(*newWriter)(std::string *error) noexcept;
    void (*freeWriter)(PdfWriterHandle *writer) noexcept;
    bool (*addSheet)(PdfWriterHandle *writer, PdfSheet *sheet, std::string *error) noexcept; // moves from *sheet
    int (*sheets)(const PdfWriterHandle *writer) noexcept;
    bool (*write)(PdfWriterHandle *writer, int fd, const PdfDocument *document, std::string *error) noexcept;
    void (*dropAnnotations)(PdfReaderHandle *reader, bool drop) noexcept;
    void (*setThreshold)(PdfReaderHandle *reader, int threshold) noexcept;
};

struct PdfModule {
    uint32_t version; // kPdfVersion
    uint32_t size;    // sizeof(PdfModule)
    const PdfTable *pdf;
};

using PdfEntry = const PdfModule *(*)() noexcept;

} // namespace raster::codecs

#endif
