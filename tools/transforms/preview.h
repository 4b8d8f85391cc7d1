// Grey previews of bilevel sheets: scaled down by area averaging, so that
// each preview pel is the share of white in the sheet's pels it covers
// (pels cut by its edges counted by the part inside).  A line one pel
// thick stays visible at any scale instead of vanishing between samples,
// and the mean tone of the preview is the sheet's.
#ifndef QEL_TOOLS_PREVIEW_H
#define QEL_TOOLS_PREVIEW_H

#include <cstdint>
#include <memory>
#include <string>

#include "raster/raster.h"

namespace raster {

// A source of 8-bit grey rows: width bytes, 0 = black, 255 = white.
class GreySource {
public:
    virtual ~GreySource() = default;
    virtual const Info &info() const = 0;
    // Fills row with the next row.  False on failure; error() says why.
    virtual bool ReadRow(uint8_t *row) = 0;
    // Rows delivered so far.
    virtual uint32_t rowsRead() const = 0;
    virtual const std::string &error() const = 0;
};

// The size of the preview of a width x length sheet whose longer side is
// to become pixels: round(width * s) x round(length * s) with s = pixels /
// the longer side, each at least 1; never larger than the sheet (s = 1
// when pixels reaches the longer side).  The density is scaled by the
// same factor, so that the preview keeps the sheet's size on paper.
Info PreviewSize(const Info &sheet, uint32_t pixels);

// The sheet's rows scaled to PreviewSize(sheet, pixels), streaming: the
// memory held is three rows of accumulators of the preview's width (8
// bytes a pel), one row of the sheet and a table of 12 bytes per byte of
// it (40 KB for an E-size sheet at 1024).  pixels must be at least 1.  A failure of the sheet's
// source is reported by ReadRow with the source's own message.
std::unique_ptr<GreySource> OpenGreyScaled(std::unique_ptr<RowSource> sheet, uint32_t pixels, std::string *error);

// Grey rows turned upright as a TIFF Orientation value (1-8) says, as
// OpenUpright does for bilevel rows: 1 and 2 stream, 3 to 8 hold the whole
// grey image, refused when it has more than maxPels pels (0: no limit).
std::unique_ptr<GreySource> OpenGreyUpright(std::unique_ptr<GreySource> stored, Orientation orientation,
                                            uint64_t maxPels, std::string *error);

// An upright preview of a stored sheet: scaled first, then turned, so that
// only the preview is ever held whole (about 1 MB at 1024 pixels).  The
// same pels as scaling the upright sheet.  maxPels limits the grey image
// held for orientations 3 to 8 (0: no limit).
std::unique_ptr<GreySource> OpenPreview(std::unique_ptr<RowSource> stored, Orientation orientation, uint32_t pixels,
                                        uint64_t maxPels, std::string *error);

} // namespace raster

#endif
