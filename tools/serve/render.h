// The pels of an image request, from a held sheet: the region cut out,
// scaled by exact area averaging (each grey pel the share of white in the
// sheet's pels it covers, from the pyramid level of the largest whole
// factor that the scale allows, then averaged for the rest), mirrored and
// turned, and made bitonal when asked.  At full scale the pels are the
// sheet's own.
#ifndef QEL_TOOLS_SERVE_RENDER_H
#define QEL_TOOLS_SERVE_RENDER_H

#include <cstdint>
#include <vector>

#include "serve/iiifrequest.h"
#include "serve/sheetcache.h"

namespace serve {

// 8-bit grey, 0 black to 255 white, width bytes a row.
struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> grey;
};

// The picture of a resolved plan (its region inside the sheet); the
// bytes of pyramid levels made on the way go to *madeBytes.
Picture Render(const Sheet &sheet, const iiif::ImagePlan &plan, std::size_t *madeBytes);

// Packed rows (raster.h: 1 = black) of a picture, grey below 128 black.
std::vector<uint8_t> Bitonal(const Picture &picture);

} // namespace serve

#endif
