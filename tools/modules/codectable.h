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
// CodecModule: a version, its own size and its table, which starts with
// its size.  The tool checks them all before the first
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
#include "modules/codecfunctions.h"
#include "modules/moduleseam.h"
#include "raster/raster.h"
#include "raster/sheetmeta.h"
#include "codecs/tiffpages.h"

namespace raster::codecs {

// Changed whenever the table changes its entries or their meaning.
inline constexpr uint32_t kCodecVersion = 4;
inline constexpr char kCodecEntry[] = "QelCalsCodecs";
inline constexpr char kCodecModuleName[] = "cals-codecs.so";

// Objects of the module, opaque to the tool.
QEL_SEAM_DECLARE_HANDLES(QEL_CODEC_FUNCTIONS)

// TIFF and PNG files in and out: a field per row of codecfunctions.h.
struct CodecTable {
    uint32_t size;
    QEL_SEAM_TABLE_FIELDS(QEL_CODEC_FUNCTIONS)
};

struct CodecModule {
    uint32_t version; // kCodecVersion
    uint32_t size;    // sizeof(CodecModule)
    const CodecTable *table;
    // The module, loaded on first use (codecloader.h); the tool's alone.
    static const CodecModule *Load(std::string *error);
};

using CodecEntry = const CodecModule *(*)() noexcept;

} // namespace raster::codecs

#endif
