// The 16 records of a CALS header as the driver hands them over: their
// text, and the two values the driver's page tags do not carry (density
// and rotation), read from their records for display and conversion.
#ifndef QEL_TOOLS_RECORDS_H
#define QEL_TOOLS_RECORDS_H

#include <cstdint>
#include <string>
#include <vector>

struct HeaderRecords {
    std::vector<std::string> texts; // non-blank records, trailing spaces trimmed
    uint32_t dpi = 0;               // from "rdensty: "; 0 when missing or not digits
    int32_t rotation = -1;          // pel path of "rorient: " in degrees, -1 when missing
    int32_t rasterType = -1;        // from "rtype: ", -1 when missing
    bool hasPelCount = false;       // an "rpelcnt: " record is present
    std::string pelCount;           // its value as written
};

// Splits the 2048 header bytes into records and reads the values above.
HeaderRecords ParseRecords(const std::string &header);

// Whether a pel-count value reads "dddddd,dddddd".
bool IsPelCounts(const std::string &value);

// Why a header that the driver refused was refused, in words; empty when
// the records show nothing wrong.
std::string WhyRefused(const HeaderRecords &records);

// TIFF Orientation (1 to 4) for a rotation of 0, 90, 180 or 270 degrees.
int32_t OrientationForRotation(int32_t degrees);

#endif
