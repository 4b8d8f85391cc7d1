// Finding and loading the tool's modules (codectable.h, pdftable.h), each
// the first time the tool needs one of its tables.
#ifndef QEL_TOOLS_CODECLOADER_H
#define QEL_TOOLS_CODECLOADER_H

#include <string>

#include "codectable.h"
#include "ocrtable.h"
#include "pdftable.h"

namespace raster::codecs {

// The codec module's tables, loaded once for the whole process whatever
// the thread that asks first; null with "cannot load the codec module
// PATH: why" in *error when it cannot be loaded (every later call gives
// the same answer).
const CodecModule *LoadCodecModule(std::string *error);

// The same for the PDF module, loaded on its own the first time a PDF is
// read or written: the codec module is not loaded with it, nor it with the
// codec module.
const PdfModule *LoadPdfModule(std::string *error);

// The same for the OCR module, loaded the first time a sheet's text is
// read.
const OcrModule *LoadOcrModule(std::string *error);

// Where a module (kCodecModuleName, kPdfModuleName) is looked for:
// <libdir>/qelcals/NAME from the installed tool's directory, else beside
// the tool (the build tree).  The first that exists; the installed place
// when neither does.
std::string DefaultModulePath(const char *name);

} // namespace raster::codecs

#endif
