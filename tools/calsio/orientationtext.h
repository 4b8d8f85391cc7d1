// A page's orientation as people and the header read it: the rorient
// record's two numbers for a TIFF Orientation, and in words what a viewer
// must do to the stored raster to see the sheet upright.  The table is the
// format's own (format/orientation.h), shared with the driver.
#ifndef QEL_TOOLS_CALSIO_ORIENTATIONTEXT_H
#define QEL_TOOLS_CALSIO_ORIENTATIONTEXT_H

#include <cstdint>
#include <string>
#include <string_view>

struct OrientationFacts {
    int32_t orientation = 1;       // TIFF Orientation, 1 to 8
    int32_t pelPath = 0;           // rorient's first number, degrees
    int32_t lineProgression = 270; // its second, degrees from the pel path
    std::string record;            // "000,270"
    std::string view;              // "shown as stored", "turned 90 degrees counterclockwise to view"
};

// The facts of a TIFF Orientation; a value outside 1 to 8 is the normal page's.
OrientationFacts DescribeOrientation(int32_t orientation);

// The TIFF Orientation of an rorient value as files hold it, by the
// driver's lenient reading; 0 when the value is none of the eight.
int32_t OrientationOfRecord(std::string_view value);

#endif
