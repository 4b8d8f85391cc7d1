// Fuzz target: a PNG file read row by row through a descriptor, as the
// tool reads it; the first byte chooses no threshold (even) or one (odd:
// the next byte), the rest is the file.
#include <unistd.h>

#include <string>

#include "rowcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int threshold = data[0] % 2 == 0 ? -1 : data[1];
    const int fd = MemoryFile(data + 2, size - 2);
    if (fd < 0)
        return 0;
    std::vector<std::pair<std::string, std::string>> records;
    std::string error;
    auto rows = raster::OpenPngReaderFd(fd, threshold, kFuzzMaxPels, &records, &error);
    if (rows == nullptr)
        FUZZ_CHECK(!error.empty());
    else
        DrainRows(*rows);
    close(fd);
    return 0;
}
