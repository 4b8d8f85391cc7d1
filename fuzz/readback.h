// Reads a CALS file held in memory back through the driver, as a host
// does, and checks on the way what holds for any file: every failure is a
// negative code (with lastError set where the operation records it), data
// handed out are the file's bytes after the header, a reset page hands out
// the same bytes again, and closing gives back every handle and tag list.
#ifndef QEL_FUZZ_READBACK_H
#define QEL_FUZZ_READBACK_H

#include <cstddef>
#include <cstdint>
#include <vector>

struct ReadBackResult {
    bool docOpened = false;
    bool pageOpened = false;
    bool allRead = false; // the data to the end, without a failure
    int32_t width = -1;
    int32_t length = -1;
    int32_t density = -1; // XResolution's numerator (the denominator is checked to be 1)
    std::vector<uint8_t> data;
};

// Faults of the in-memory file (see tests/common/memfile.h): the call that
// fails, the call cut short, a limit on every read; 0 or -1 for none.
struct ReadBackFaults {
    int failCall = 0;
    int shortCall = 0;
    int32_t shortBytes = 0;
    int32_t readLimit = -1;
};

// chunkSeed varies the sizes of the reads.
ReadBackResult ReadBack(const uint8_t *file, std::size_t size, uint32_t chunkSeed, const ReadBackFaults &faults = {});

#endif
