// Converting one file: CALS to TIFF, PNG, PBM or CALS, and TIFF, PNG or
// PBM to CALS (or to PNG and PBM).  Group 4 data move unchanged wherever
// they can; everything else goes row by row.
#ifndef QEL_TOOLS_CONVERT_H
#define QEL_TOOLS_CONVERT_H

#include <cstdint>
#include <string>

#include "driverhost.h"
#include "formats.h"
#include "input.h"
#include "messages.h"

struct ConvertOptions {
    uint32_t dpi = 0;   // --dpi: the density written; 0 keeps the source's
    int threshold = -1; // --threshold: grey below it becomes black; -1 none
    uint16_t page = 0;  // --page, from 0
    bool force = false; // replace an existing output
};

// Converts input into output ("-": standard output) in the given format.
// The output appears complete or not at all.
bool ConvertOne(const DriverModule &driver, const InputFile &input, const std::string &output,
                Format format, const ConvertOptions &options, Failure *failure);

#endif
