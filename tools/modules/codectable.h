// The tables of the codec module, cals-codecs.so: the part of the raster
// layer built on outside libraries (TIFF files through libtiff, PNG read
// through libpng and written with ISA-L's deflate).  PDF,
// on libqpdf and libjbig2dec, is a module of its own (pdftable.h), so that
// the commands that never touch a PDF do not pay for loading libqpdf.  The
// tool loads each module the first time it needs one of its tables
// (codecloader.h), so that reading headers, setting records and copying
// CALS files start without those libraries and what they pull in.
//
// The module exports one function, QelCalsCodecs, which returns a
// CodecModule: a version, its own size and one table per concept, each
// table starting with its size.  The tool checks them all before the first
// call.  Both sides are built together from these headers by the same
// compiler, so the tables pass C++ types; what never crosses is an
// exception: every function of the module catches all and reports through
// its error string, and the row sources and sinks it returns do the same.
// What the module makes it also destroys: row sources and sinks through
// their virtual destructors, the handles through the tables' Free
// functions.  The module stays loaded for the life of the process.
#ifndef QEL_TOOLS_CODECTABLE_H
#define QEL_TOOLS_CODECTABLE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/pngwriter.h"
#include "raster/raster.h"
#include "raster/sheetmeta.h"
#include "codecs/tiffpages.h"

namespace raster::codecs {

// Changed whenever a table changes its entries or their meaning.
inline constexpr uint32_t kCodecVersion = 3;
inline constexpr char kCodecEntry[] = "QelCalsCodecs";
inline constexpr char kCodecModuleName[] = "cals-codecs.so";

// Objects of the module, opaque to the tool.
struct TiffInputHandle;
struct TiffOutputHandle;

// TIFF files in and out (tiffpages.h).
struct TiffTable {
    uint32_t size;
    TiffInputHandle *(*openInput)(int fd, const std::string &name, std::string *error) noexcept;
    void (*freeInput)(TiffInputHandle *input) noexcept;
    uint32_t (*pages)(const TiffInputHandle *input) noexcept;
    bool (*probe)(TiffInputHandle *input, uint32_t page, TiffPageInfo *out, std::string *error) noexcept;
    bool (*readG4)(TiffInputHandle *input, uint32_t page, std::vector<uint8_t> *bytes, std::string *error) noexcept;
    RowSource *(*openRows)(int fd, const std::string &name, uint32_t page, int threshold, uint64_t maxPels,
                           std::string *error) noexcept;
    TiffOutputHandle *(*openOutput)(int fd, uint32_t pageCount, std::string *error) noexcept;
    void (*freeOutput)(TiffOutputHandle *output) noexcept;
    bool (*beginPage)(TiffOutputHandle *output, const Info &info, const SheetMeta &meta, std::string *error) noexcept;
    bool (*append)(TiffOutputHandle *output, const void *data, std::size_t count, std::string *error) noexcept;
    bool (*endPage)(TiffOutputHandle *output, std::string *error) noexcept;
    bool (*close)(TiffOutputHandle *output, std::string *error) noexcept;
};

// PNG files in and out (raster.h, pngwriter.h).
struct PngTable {
    uint32_t size;
    RowSource *(*openReader)(int fd, int threshold, uint64_t maxPels, TextRecords *records,
                             std::string *error) noexcept;
    RowSink *(*openWriter)(int fd, const Info &info, const PngWriteOptions &options, std::string *error) noexcept;
};

struct CodecModule {
    uint32_t version; // kCodecVersion
    uint32_t size;    // sizeof(CodecModule)
    const TiffTable *tiff;
    const PngTable *png;
};

using CodecEntry = const CodecModule *(*)() noexcept;

} // namespace raster::codecs

#endif
