// Finding and loading the tool's modules (codectable.h, pdftable.h,
// ocrtable.h), each the first time the tool needs one of its functions.
#ifndef QEL_TOOLS_CODECLOADER_H
#define QEL_TOOLS_CODECLOADER_H

#include <string>

#include "codectable.h"
#include "ocrtable.h"
#include "pdftable.h"

namespace raster::codecs {

// Each module's record is loaded by its static Load (CodecModule::Load,
// PdfModule::Load, OcrModule::Load): once for the whole process whatever
// the thread that asks first, each module on its own, the first time one
// of its functions is called; null with "cannot load the codec module
// PATH: why" in *error when it cannot be loaded (every later call gives
// the same answer).  A module whose version or record and table sizes are
// not this tool's is refused the same way.

// Where a module (kCodecModuleName, kPdfModuleName) is looked for:
// <libdir>/qelcals/NAME from the installed tool's directory, else beside
// the tool (the build tree).  The first that exists; the installed place
// when neither does.
std::string DefaultModulePath(const char *name);

} // namespace raster::codecs

#endif
