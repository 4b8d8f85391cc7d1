// The image formats the tool reads and writes, by name, by file extension
// and by their first bytes.
#ifndef QEL_TOOLS_FORMATS_H
#define QEL_TOOLS_FORMATS_H

#include <cstddef>
#include <cstdint>
#include <string>

enum class Format { Unknown, Cals, Tiff, Png, Pbm };

// "cal", "tif", "png", "pbm": the name of --to and the extension of outputs.
const char *FormatName(Format format);
// "CALS", "TIFF", ...: the name in messages.
const char *FormatTitle(Format format);
// From a --to value ("cal", "cals", "tif", "tiff", "png", "pbm").
Format FormatFromName(const std::string &name);
// From the extension of a file name; Unknown when it has none the tool knows.
Format FormatFromExtension(const std::string &path);
// From the first bytes of a file: TIFF, PNG and PBM have magic numbers.
// Anything else is Unknown, which the tool hands to the driver as CALS:
// whether a file is CALS is the driver's to say.
Format FormatFromMagic(const uint8_t *bytes, std::size_t count);

#endif
