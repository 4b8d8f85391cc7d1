// A decode-only pass over a Group 4 stream: whether it gives its rows, and
// where it does not, said as check says it.  Copies of Group 4 data are
// vouched for this way before their output is kept.
#ifndef QEL_TOOLS_G4SCAN_H
#define QEL_TOOLS_G4SCAN_H

#include <cstdint>
#include <string>

#include "raster/raster.h"

namespace raster {

// What decoding a Group 4 stream in full found, without keeping pels.
struct G4Scan {
    uint32_t rows = 0;               // rows decoded completely
    bool complete = false;           // exactly info.length rows decoded
    bool trailingData = false;       // stream bytes past the end of the image, as G4HasTrailingData says
    uint32_t firstZeroLengthRun = 0; // row (from 1) of the first zero-length run; 0 when none or not known
    std::string error;               // when !complete, check's reason: "data ends at row 185 of 1700"
};
// Decodes width x length rows of a Group 4 stream read through read,
// keeping no pels.  False when the stream does not give exactly its rows.
bool ScanG4(const Info &info, ByteReader read, G4Scan *out);

} // namespace raster

#endif
