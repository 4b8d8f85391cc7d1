// The functions of the codec module, cals-codecs.so, one row each (the
// kinds of row are moduleseam.h's): the table's fields (codectable.h),
// the module's fenced functions (codecmodule.cpp) and the tool's
// forwarders (codecforward.cpp) are all made from this list.
#ifndef QEL_TOOLS_CODECFUNCTIONS_H
#define QEL_TOOLS_CODECFUNCTIONS_H

// clang-format off
#define QEL_CODEC_FUNCTIONS(HANDLE, LAZY, OPEN, METHOD, CALL)                                                          \
    /* TIFF files in and out (tiffpages.h) */                                                                         \
    HANDLE(TiffInputHandle, TiffInput, freeInput)                                                                      \
    OPEN(openInput, TiffInputHandle, TiffInput, Open, (int fd, const std::string &name, std::string *error),          \
         (fd, name, error))                                                                                            \
    METHOD(pages, TiffInputHandle, TiffInput, pages, uint32_t, 0, const, (), (), nullptr)                              \
    METHOD(probe, TiffInputHandle, TiffInput, Probe, bool, false, ,                                                    \
           (uint32_t page, TiffPageInfo *out, std::string *error), (page, out, error), error)                          \
    METHOD(readG4, TiffInputHandle, TiffInput, ReadG4, bool, false, ,                                                  \
           (uint32_t page, std::vector<uint8_t> *bytes, std::string *error), (page, bytes, error), error)              \
    CALL(openRows, std::unique_ptr<RowSource>, nullptr, TiffInput::OpenRows,                                           \
         (int fd, const std::string &name, uint32_t page, int threshold, uint64_t maxPels, std::string *error),        \
         (fd, name, page, threshold, maxPels, error), error)                                                           \
    HANDLE(TiffOutputHandle, TiffG4Output, freeOutput)                                                                 \
    OPEN(openOutput, TiffOutputHandle, TiffG4Output, Open, (int fd, uint32_t pageCount, std::string *error),          \
         (fd, pageCount, error))                                                                                       \
    METHOD(beginPage, TiffOutputHandle, TiffG4Output, BeginPage, bool, false, ,                                        \
           (const SheetMeta &meta, std::string *error), (meta, error), error)                                         \
    METHOD(append, TiffOutputHandle, TiffG4Output, Append, bool, false, ,                                              \
           (const void *data, std::size_t count, std::string *error), (data, count, error), error)                     \
    METHOD(endPage, TiffOutputHandle, TiffG4Output, EndPage, bool, false, , (std::string *error), (error), error)      \
    METHOD(close, TiffOutputHandle, TiffG4Output, Close, bool, false, , (std::string *error), (error), error)          \
    /* PNG files in and out (raster.h, pngwriter.h) */                                                                \
    CALL(openPngReader, std::unique_ptr<RowSource>, nullptr, OpenPngReaderFd,                                          \
         (int fd, int threshold, uint64_t maxPels, TextRecords *records, std::string *error),                          \
         (fd, threshold, maxPels, records, error), error)                                                              \
    CALL(openPngWriter, std::unique_ptr<RowSink>, nullptr, OpenPngWriterFd,                                            \
         (int fd, const Info &info, const PngWriteOptions &options, std::string *error), (fd, info, options, error),   \
         error)
// clang-format on

#endif
