// Grey previews: `--fit PIXELS` scales a sheet so that its longer side is
// PIXELS, by area averaging (each preview pel the share of white in the
// sheet's pels it covers), turned upright by its orientation, and written
// as 8-bit grey PNG.  The sheet streams through in rows; only the preview
// is held whole, and only for orientations that turn or flip it.
#ifndef QEL_TOOLS_ENGINE_PREVIEWFILE_H
#define QEL_TOOLS_ENGINE_PREVIEWFILE_H

#include <cstdint>
#include <string>

#include "formats/sheet.h"

// Writes the preview of reader's sheet (of these facts; the input named
// inLabel in messages) to target.  maxPels limits the preview held whole
// for turned orientations (0: none).
bool WritePreview(SheetReader &reader, const PageFacts &facts, const std::string &inLabel, const OutputTarget &target,
                  uint32_t pixels, uint64_t maxPels, Failure *failure);

#endif
