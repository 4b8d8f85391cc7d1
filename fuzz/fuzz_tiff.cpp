// Fuzz target: a TIFF file through a descriptor, as the tool reads it:
// its first pages probed, the Group 4 strip of a page that has one taken
// whole, every page decoded row by row (grey and colour at a threshold).
#include <unistd.h>

#include <string>

#include "rowcheck.h"
#include "codecs/tiffpages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const int fd = MemoryFile(data, size);
    if (fd < 0)
        return 0;
    std::string error;
    auto input = raster::TiffInput::Open(fd, "fuzz.tif", &error);
    if (input == nullptr) {
        FUZZ_CHECK(!error.empty());
        close(fd);
        return 0;
    }
    for (uint32_t page = 0; page < input->pages() && page < 3; ++page) {
        raster::TiffPageInfo info;
        error.clear();
        if (!input->Probe(page, &info, &error)) {
            FUZZ_CHECK(!error.empty());
            continue;
        }
        if (info.g4SingleStrip) {
            std::vector<uint8_t> strip;
            if (input->ReadG4(page, &strip, &error))
                FUZZ_CHECK(strip.size() <= size);
        }
        error.clear();
        auto rows = raster::TiffInput::OpenRows(fd, "fuzz.tif", page, 128, kFuzzMaxPels, &error);
        if (rows == nullptr)
            FUZZ_CHECK(!error.empty());
        else
            DrainRows(*rows);
    }
    close(fd);
    return 0;
}
