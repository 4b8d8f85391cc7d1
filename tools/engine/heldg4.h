// A sheet's Group 4 data held whole and scanned before they are copied:
// where they hold zero-length runs, which decoders read differently (ours
// and libtiff's one way, the common PDF viewers another), the copy says
// so, and an output read by such viewers gets the data coded again from
// the rows as this tool decodes them.
#ifndef QEL_TOOLS_ENGINE_HELDG4_H
#define QEL_TOOLS_ENGINE_HELDG4_H

#include <cstdint>
#include <string>
#include <vector>

#include "calsio/pagefacts.h"
#include "image/g4scan.h"
#include "image/raster.h"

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

// The warning for data with zero-length runs ("" when there are none).
std::string ZeroLengthRunWarning(const HeldG4 &held);

#endif
