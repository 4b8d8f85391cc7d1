// Fuzz target: reading as fuzz_read does, while the in-memory file fails
// one call, cuts one read short or delivers every read in small pieces.
// The first four bytes choose the faults; the rest is the file.  A fault
// may end the reading anywhere, but never with a crash, a leak, a success
// code for a failure or a byte that is not the file's.

#include <cstdint>

#include "fuzzinput.h"
#include "readback.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    ReadBackFaults faults;
    faults.failCall = in.byte() % 24;
    faults.shortCall = in.byte() % 24;
    faults.shortBytes = in.byte();
    const uint8_t limit = in.byte();
    faults.readLimit = limit < 200 ? -1 : (limit - 200) * 64;
    const std::size_t used = size - in.remaining();
    ReadBack(data + used, size - used, static_cast<uint32_t>(size), faults);
    return 0;
}
