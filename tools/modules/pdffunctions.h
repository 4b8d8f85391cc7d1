// The functions of the PDF module, cals-pdf.so, one row each (the kinds
// of row are moduleseam.h's): the table's fields (pdftable.h), the
// module's fenced functions (pdfmodule.cpp) and the tool's forwarders
// (pdfforward.cpp) are all made from this list.
#ifndef QEL_TOOLS_PDFFUNCTIONS_H
#define QEL_TOOLS_PDFFUNCTIONS_H

// clang-format off
#define QEL_PDF_FUNCTIONS(HANDLE, LAZY, OPEN, METHOD, CALL)                                                            \
    /* PDF documents in (pdfreader.h) */                                                                              \
    HANDLE(PdfReaderHandle, PdfReader, freeReader)                                                                     \
    OPEN(openReader, PdfReaderHandle, PdfReader, Open, (int fd, std::string *error, PdfPageTree tree),                 \
         (fd, error, tree))                                                                                            \
    METHOD(pages, PdfReaderHandle, PdfReader, pages, int, 0, const, (), (), nullptr)                                   \
    METHOD(hasPage, PdfReaderHandle, PdfReader, HasPage, bool, false, , (int page, bool *has, std::string *error),    \
           (page, has, error), error)                                                                                  \
    METHOD(dropAnnotations, PdfReaderHandle, PdfReader, SetDropAnnotations, void, , , (bool drop), (drop), nullptr)    \
    METHOD(setThreshold, PdfReaderHandle, PdfReader, SetThreshold, void, , , (int threshold), (threshold), nullptr)    \
    METHOD(probe, PdfReaderHandle, PdfReader, Probe, bool, false, , (int page, PdfPage *out, std::string *error),     \
           (page, out, error), error)                                                                                  \
    METHOD(readG4, PdfReaderHandle, PdfReader, ReadG4, bool, false, ,                                                  \
           (int page, std::vector<uint8_t> *g4, std::string *error), (page, g4, error), error)                         \
    METHOD(openRows, PdfReaderHandle, PdfReader, OpenRows, std::unique_ptr<RowSource>, nullptr, ,                     \
           (int page, std::string *error), (page, error), error)                                                       \
    /* empty when the records could not be gathered */                                                                \
    METHOD(records, PdfReaderHandle, PdfReader, Records, TextRecords, {}, , (int page), (page), nullptr)                \
    /* PDF documents out (pdfwriter.h) */                                                                             \
    LAZY(PdfWriterHandle, PdfWriter, freeWriter, newWriter)                                                            \
    METHOD(addSheet, PdfWriterHandle, PdfWriter, AddSheet, bool, false, , (PdfSheet &&sheet, std::string *error),     \
           (std::move(sheet), error), error)                                                                           \
    METHOD(sheets, PdfWriterHandle, PdfWriter, sheets, int, 0, const, (), (), nullptr)                                 \
    METHOD(write, PdfWriterHandle, PdfWriter, Write, bool, false, ,                                                    \
           (int fd, const PdfDocument &document, std::string *error), (fd, document, error), error)
// clang-format on

#endif
