// What readers and writers that serve only one kind of sheet answer for
// the other kind.

#include "formats/sheet.h"

#include <memory>
#include <vector>

int64_t SheetReader::ReadG4(void *, std::size_t, Failure *failure)
{
    *failure = {"", "the page holds no Group 4 data", 0};
    return -1;
}

bool SheetReader::SelectPage(uint32_t page, Failure *failure)
{
    *failure = {"", "holds one page; page " + std::to_string(page + 1) + " does not exist", 0};
    return false;
}

std::unique_ptr<raster::RowSource> SheetReader::OpenRows(std::string *error)
{
    *error = "the page's rows cannot be read";
    return nullptr;
}

bool SheetWriter::WriteG4(const PageFacts &, const raster::ByteReader &, Failure *failure)
{
    *failure = {"", "this format is not written from Group 4 data", 0};
    return false;
}

bool SheetWriter::WriteG4Later(const PageFacts &, G4Supplier, Failure *failure)
{
    *failure = {"", "this format takes its Group 4 data as the sheets come", 0};
    return false;
}

std::unique_ptr<raster::RowSink> SheetWriter::OpenRows(const PageFacts &, Failure *failure)
{
    *failure = {"", "this format is not written from rows", 0};
    return nullptr;
}

bool PumpG4(const raster::ByteReader &read, const std::function<bool(const uint8_t *, std::size_t)> &take,
            uint64_t *total, bool *readFailed)
{
    *total = 0;
    *readFailed = false;
    // Not zeroed: the reads fill it, and zeroing would touch every page of
    // it on the copy's critical path.
    const auto chunk = std::make_unique_for_overwrite<uint8_t[]>(kG4PumpBytes);
    for (;;) {
        const int64_t got = read(chunk.get(), kG4PumpBytes);
        if (got < 0) {
            *readFailed = true;
            return false;
        }
        if (got == 0)
            return true;
        if (!take(chunk.get(), static_cast<std::size_t>(got)))
            return false;
        *total += static_cast<uint64_t>(got);
    }
}
