// Fuzz target: JBIG2 data as a PDF embeds it.  The input is the image's
// width and length (two bytes each, 1 to 1024), the length of the globals
// (two bytes), the globals, then the page's segments.  A decoded page is
// exactly its rows; a failure says why; the memory budget holds.
#include <string>

#include "fuzzinput.h"
#include "codecs/jbig2decode.h"
#include "raster/raster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    const uint32_t width = 1 + in.u16() % 1024, length = 1 + in.u16() % 1024;
    std::string globals(in.u16() % 4096, '\0');
    globals.resize(in.take(globals.data(), globals.size()));
    std::string segments(in.remaining(), '\0');
    in.take(segments.data(), segments.size());
    const std::size_t bytes = raster::RowBytes(width) * length;
    std::string rows, error;
    if (raster::DecodeJbig2(segments, globals, width, length, 2 * bytes + (std::size_t{16} << 20), &rows, &error)) {
        FUZZ_CHECK(rows.size() == bytes);
        if (width % 8 != 0)
            for (uint32_t y = 0; y < length; ++y)
                FUZZ_CHECK((uint8_t(rows[raster::RowBytes(width) * (y + 1) - 1]) & (0xff >> (width % 8))) == 0);
    } else {
        FUZZ_CHECK(!error.empty());
    }
    return 0;
}
