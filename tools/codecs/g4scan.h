// A decode-only pass over a Group 4 stream: whether it gives its rows, and
// where it does not, said as check says it.  Copies of Group 4 data are
// vouched for this way before their output is kept.
#ifndef QEL_TOOLS_G4SCAN_H
#define QEL_TOOLS_G4SCAN_H

#include <cstddef>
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
// The same over a stream held in data[0, size), decoded where it lies
// rather than read into a copy of its own.
bool ScanG4Over(const Info &info, const uint8_t *data, std::size_t size, G4Scan *out);

// What decoding one strip of a page in full found, for carrying its bits
// into the page's one stream: where its first row ends and where its last
// row ends, in bits from the strip's start, and whether its bits can be
// carried at all.
struct G4StripScan {
    uint64_t firstRowEnd = 0;
    uint64_t lastRowEnd = 0;
    // Every row coded as from its pels alone (no zero-length run, no run
    // past the row's end, no bit past the data, no code that reaches past
    // the end of the row above, where the decoder's lists hold what an
    // earlier row left), so that each decodes the same after any row of
    // the same pels: the rows after the first can be carried over
    // unchanged.
    bool plain = false;
    std::string error; // as the decoder words it, when a row does not decode
};
// Decodes every row of the Group 4 stream in data[0, size) of width x
// length rows, where it lies, painting only its first and its last row
// (RowBytes(width) bytes each; the same pels in both when length is 1).
// False when a row does not decode.
bool ScanG4Strip(const Info &info, const uint8_t *data, std::size_t size, uint8_t *firstRow, uint8_t *lastRow,
                 G4StripScan *out);

} // namespace raster

#endif
