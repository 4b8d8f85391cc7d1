// Fuzz target: the input is a file, served through an in-memory I/O table
// and read as a host reads it: open the document and its page, read all
// data in chunks of varying size, ask for a value through the page's data
// request, reset, read again, close.  ReadBack checks what must hold.

#include <cstdint>

#include "readback.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    ReadBack(data, size, static_cast<uint32_t>(size) * 2654435761u);
    return 0;
}
