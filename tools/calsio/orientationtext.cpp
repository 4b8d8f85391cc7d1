// Orientation in numbers and words.

#include "calsio/orientationtext.h"

#include "format/orientation.h"

namespace {

// What a viewer does to the stored rows, by TIFF Orientation.
constexpr const char *ViewWords[9] = {
    "",
    "shown as stored",
    "mirrored left to right to view",
    "turned 180 degrees to view",
    "mirrored top to bottom to view",
    "turned 90 degrees clockwise and mirrored left to right to view",
    "turned 90 degrees clockwise to view",
    "turned 90 degrees counterclockwise and mirrored left to right to view",
    "turned 90 degrees counterclockwise to view",
};

} // namespace

// Gathers the numbers and record text from the format's row and adds the viewer's words, so the
// facts of one page all come from the same row.
OrientationFacts DescribeOrientation(Orientation orientation)
{
    const CalsOrientation &row = OrientationRow(orientation);
    OrientationFacts facts;
    facts.orientation = row.orientation;
    facts.pelPath = row.pelPath;
    facts.lineProgression = row.lineProgression;
    facts.record = std::string(row.text);
    // TIFF numbers orientations from 1 to 8 and entry 0 is a filler, so the number is the index: 8
    // gives "turned 90 degrees counterclockwise to view".
    facts.view = ViewWords[TiffNumber(row.orientation)];
    return facts;
}

std::optional<Orientation> OrientationOfRecord(std::string_view value)
{
    return CalsOrientationParse(value);
}
