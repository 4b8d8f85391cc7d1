// Finding and loading the codec module (codectable.h) the first time the
// tool needs it.
#ifndef QEL_TOOLS_CODECLOADER_H
#define QEL_TOOLS_CODECLOADER_H

#include <string>

#include "codectable.h"

namespace raster::codecs {

// The module's tables, loaded once for the whole process whatever the
// thread that asks first; null with "cannot load the codec module PATH:
// why" in *error when it cannot be loaded (every later call gives the same
// answer).
const CodecModule *LoadCodecModule(std::string *error);

// Where the module is looked for: <libdir>/qelcals/cals-codecs.so from
// the installed tool's directory, else beside the tool (the build tree).
// The first that exists; the installed place when neither does.
std::string DefaultCodecModulePath();

} // namespace raster::codecs

#endif
