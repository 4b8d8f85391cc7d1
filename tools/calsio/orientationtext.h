// A page's orientation as people and the header read it: the rorient
// record's two numbers for a TIFF Orientation, and in words what a viewer
// must do to the stored raster to see the sheet upright.  The table is the
// format's own (format/orientation.h), shared with the driver.
#ifndef QEL_TOOLS_CALSIO_ORIENTATIONTEXT_H
#define QEL_TOOLS_CALSIO_ORIENTATIONTEXT_H

#include <cstdint>
#include <string>
#include <optional>
#include <string_view>

#include "format/orientation.h"

struct OrientationFacts {
    Orientation orientation = CalsNormalOrientation;
    int32_t pelPath = 0;           // rorient's first number, degrees
    int32_t lineProgression = 270; // its second, degrees from the pel path
    std::string record;            // "000,270"
    std::string view;              // "shown as stored", "turned 90 degrees counterclockwise to view"
};

// The facts of an orientation.
OrientationFacts DescribeOrientation(Orientation orientation);

// The orientation of an rorient value as files hold it, by the format's
// definition alone; none when the value is none of the eight.
std::optional<Orientation> OrientationOfRecord(std::string_view value);

#endif
