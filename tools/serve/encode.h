// A rendered picture as the bytes of a response: JPEG (libjpeg-turbo,
// grey), PNG (the tool's writer: 1-bit for bitonal, 8-bit grey otherwise)
// or TIFF (Group 4, bitonal only).
#ifndef QEL_TOOLS_SERVE_ENCODE_H
#define QEL_TOOLS_SERVE_ENCODE_H

#include <cstdint>
#include <string>
#include <vector>

#include "serve/iiifrequest.h"
#include "serve/render.h"

namespace serve {

// The encoded bytes: held in memory, or in an unnamed file (fd, to be
// closed by whoever takes it) when a writer writes through a descriptor.
struct Encoded {
    std::vector<uint8_t> bytes;
    int fd = -1;
    uint64_t size = 0;
};

bool Encode(const Picture &picture, iiif::Quality quality, iiif::ImageFormat format, Encoded *out, std::string *error);

} // namespace serve

#endif
