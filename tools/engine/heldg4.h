// A sheet's Group 4 data held whole and scanned before they are copied,
// for an output whose readers take zero-length runs otherwise than this
// tool does (ours and libtiff's one way, the common PDF viewers another):
// where the data hold such runs, the output gets them coded again from
// the rows as this tool decodes them, and the copy says so.  Outputs that
// keep the bytes are decoded beside the copy instead (copycheck.h), and
// say the same from that decoding.
#ifndef QEL_TOOLS_ENGINE_HELDG4_H
#define QEL_TOOLS_ENGINE_HELDG4_H

#include <cstdint>
#include <string>
#include <vector>

#include "calsio/pagefacts.h"
#include "codecs/g4scan.h"
#include "raster/raster.h"

struct HeldG4 {
    std::vector<uint8_t> bytes;
    raster::G4Scan scan;
    bool recoded = false; // bytes are our coding of the decoded rows
};

// Reads every byte pull gives into held->bytes and scans them; false when
// reading fails (*error set).  Data that do not decode are held as they
// are, the scan saying why.
bool HoldG4(const raster::ByteReader &pull, const PageFacts &facts, HeldG4 *held, std::string *error);

// For an output whose readers take zero-length runs otherwise: replaces
// data that decode whole and hold such runs with our coding of their
// rows.  False when decoding or coding fails (*error set).
bool RecodeZeroLengthRuns(const PageFacts &facts, HeldG4 *held, std::string *error);

// A reader serving the held bytes from the start.
raster::ByteReader ServeHeld(const HeldG4 &held);

// The warning for data with zero-length runs from row firstRow (from 1;
// "" for 0, none), coded again or kept as they are.
std::string ZeroLengthRunWarning(uint32_t firstRow, bool recoded);
inline std::string ZeroLengthRunWarning(const HeldG4 &held)
{
    return ZeroLengthRunWarning(held.scan.firstZeroLengthRun, held.recoded);
}

#endif
