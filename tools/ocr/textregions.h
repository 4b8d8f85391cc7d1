// Where the text of a drawing may be: the dark connected components of an
// upright grey image that have the size of letters, grouped by nearness
// into regions (a word, a line, a few close lines), each with a guess of
// how it reads from its shape.  Long lines, frames, hatching and other
// large parts of the drawing are left out, so that the recogniser reads
// only the regions, each without the line art around it.
#ifndef QEL_TOOLS_TEXTREGIONS_H
#define QEL_TOOLS_TEXTREGIONS_H

#include <cstdint>
#include <vector>

namespace raster {

enum class RegionReading : uint8_t {
    Across, // wider than tall: read as it stands
    Upward, // taller than wide: text reading bottom to top
    Either, // no telling from its shape: read both ways
};

struct TextRegion {
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0; // the box of its components, x1 and y1 exclusive
    RegionReading reading = RegionReading::Across;
    uint32_t tallest = 0, widest = 0; // its largest part's height and width: one line is at most about as tall
    // The region alone: width x length grey pels, the box with a white
    // margin around it, holding only the region's own components.
    int64_t left = 0, top = 0; // where pel (0, 0) of it is in the image (the margin may lie outside)
    uint32_t width = 0, length = 0;
    std::vector<uint8_t> grey;
};

// The regions of width x length grey pels (0 black) at dpi, in reading
// order: top to bottom, left to right.  None in a sheet of noise or
// halftone, whose marks are too many to be lettering.
std::vector<TextRegion> FindTextRegions(const uint8_t *grey, uint32_t width, uint32_t length, double dpi);

} // namespace raster

#endif
