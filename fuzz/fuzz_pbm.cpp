// Fuzz target: a PBM file (P1 or P4, comments with records) read row by
// row through a descriptor, as the tool reads it.
#include <unistd.h>

#include <string>

#include "codecs/pbmfiles.h"
#include "rowcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const int fd = MemoryFile(data, size);
    if (fd < 0)
        return 0;
    raster::TextRecords records;
    std::string error;
    auto rows = raster::OpenPbmReaderFd(fd, kFuzzMaxPels, &records, &error);
    if (rows == nullptr)
        FUZZ_CHECK(!error.empty());
    else
        DrainRows(*rows);
    close(fd);
    return 0;
}
