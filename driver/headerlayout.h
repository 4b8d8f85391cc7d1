// Layout of the CALS Type 1 header, shared by its reader and its writer:
// sixteen 128-byte ASCII records, each a keyword (a lower-case name, a
// colon and one space) and its value, padded with spaces.
#ifndef QEL_DRIVER_HEADERLAYOUT_H
#define QEL_DRIVER_HEADERLAYOUT_H

#include <cstdint>
#include <string_view>

#include "header.h"

// The keywords the reader acts on, compared over their full length,
// trailing space included, and case-sensitively.  Their order is the
// reader's order of comparison.
enum HeaderKeyword : int32_t {
    HeaderKeyPelCount,  // "rpelcnt: " width "," length
    HeaderKeyDensity,   // "rdensty: " pels per inch
    HeaderKeyOrient,    // "rorient: " pel path "," line progression
    HeaderKeyType,      // "rtype: " raster type, 1 for Type 1
    HeaderKeyCount
};

inline constexpr std::string_view HeaderKeywords[HeaderKeyCount] = {
    "rpelcnt: ",
    "rdensty: ",
    "rorient: ",
    "rtype: ",
};

// The records as the writer lays them out, each text from column 0.  The
// three value records hold just their keyword; the writer puts the value
// right after it.  Records 11 to 15 are blank.
inline constexpr int32_t HeaderRecordOrient = 7;
inline constexpr int32_t HeaderRecordPelCount = 8;
inline constexpr int32_t HeaderRecordDensity = 9;

inline constexpr std::string_view HeaderRecordTexts[HeaderRecordCount] = {
    "srcdocid: NONE",
    "dstdocid: NONE",
    "txtfilid: NONE",
    "figid: NONE",
    "srcgph: NONE",
    "doccls: NONE",
    "rtype: 1",
    HeaderKeywords[HeaderKeyOrient],
    HeaderKeywords[HeaderKeyPelCount],
    HeaderKeywords[HeaderKeyDensity],
    "notes: NONE",
    "", "", "", "", "",
};

// Ranges of the values a header can carry: six digits for the pel counts,
// four for the density.
inline constexpr int32_t HeaderMaxPelCount = 999999;
inline constexpr int32_t HeaderMaxDensity = 9999;
// The density of a page whose header gives none that fits.
inline constexpr int32_t HeaderDefaultDensity = 300;

#endif
