// What readers and writers that serve only one kind of sheet answer for
// the other kind.

#include "formats/sheet.h"

int64_t SheetReader::ReadG4(void *, std::size_t, Failure *failure)
{
    *failure = {"", "the page holds no Group 4 data", 0};
    return -1;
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

std::unique_ptr<raster::RowSink> SheetWriter::OpenRows(const PageFacts &, Failure *failure)
{
    *failure = {"", "this format is not written from rows", 0};
    return nullptr;
}
