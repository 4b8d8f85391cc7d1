// The decode-only pass of g4scan.h over the Group 4 decoder of raster.h,
// which decodes rows without painting their pels when given no row.

#include "g4scan.h"

#include <memory>

namespace raster {

bool ScanG4(const Info &info, ByteReader read, G4Scan *out)
{
    *out = G4Scan{};
    std::string error;
    std::unique_ptr<RowSource> decoder = OpenG4Decoder(info, std::move(read), &error);
    if (!decoder) {
        out->error = error.empty() ? "the data cannot be decoded" : error;
        return false;
    }
    for (uint32_t y = 0; y < info.length; ++y) {
        if (!decoder->ReadRow(nullptr)) {
            out->rows = decoder->rowsRead();
            out->error = decoder->error().empty() ? "data ends at row " + std::to_string(y + 1) + " of " +
                                                        std::to_string(info.length)
                                                  : decoder->error();
            return false;
        }
    }
    out->rows = info.length;
    out->complete = true;
    out->trailingData = G4HasTrailingData(*decoder);
    return true;
}

} // namespace raster
