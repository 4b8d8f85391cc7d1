// JBIG2 decoding in a build without libjbig2dec (QEL_WITH_JBIG2 off), so
// that such a build carries none of its code: every JBIG2 page fails,
// saying why.
#include "jbig2decode.h"

namespace raster {

bool DecodeJbig2(const std::string &, const std::string &, uint32_t, uint32_t, std::size_t, std::string *,
                 std::string *error)
{
    *error = "JBIG2 needs a build with jbig2dec";
    return false;
}

} // namespace raster
