// Layout of the CALS Type 1 header, shared by its reader and its writer:
// sixteen 128-byte ASCII records, each a keyword (a name and a colon, a
// space after it as written) and its value, padded with spaces.  Which
// record holds what is the table of header records (headerrecords.h).
#ifndef QEL_DRIVER_HEADERLAYOUT_H
#define QEL_DRIVER_HEADERLAYOUT_H

#include <cstdint>

#include "header.h"

// Ranges of the values a header can carry: six digits for the pel counts,
// four for the density.
inline constexpr int32_t HeaderMaxPelCount = 999999;
inline constexpr int32_t HeaderMaxDensity = 9999;
// The density of a page whose header gives none that fits.
inline constexpr int32_t HeaderDefaultDensity = 300;
// What the writer puts in a text record that the page gives no text for.
inline constexpr char HeaderNoText[] = "NONE";

#endif
