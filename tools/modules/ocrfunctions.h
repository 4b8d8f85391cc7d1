// The functions of the OCR module, cals-ocr.so, one row each (the kinds
// of row are moduleseam.h's): the table's fields (ocrtable.h), the
// module's fenced functions (ocrmodule.cpp) and the tool's forwarders
// (ocrforward.cpp) are all made from this list.
#ifndef QEL_TOOLS_OCRFUNCTIONS_H
#define QEL_TOOLS_OCRFUNCTIONS_H

// clang-format off
#define QEL_OCR_FUNCTIONS(HANDLE, LAZY, OPEN, METHOD, CALL)                                                            \
    /* a sheet's words (ocr.h) */                                                                                     \
    CALL(readWords, bool, false, ReadWords,                                                                            \
         (const OcrImage &image, const std::string &language, std::vector<OcrWord> *words, std::string *error),       \
         (image, language, words, error), error)
// clang-format on

#endif
