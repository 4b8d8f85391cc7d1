// Group 4 data held, scanned and, for PDF viewers, coded again; see heldg4.h.
#include "engine/heldg4.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Only dpi is passed on; dpiY has no place here.
raster::Info InfoOf(const PageFacts &facts)
{
    return {facts.width, facts.length, static_cast<double>(facts.dpi)};
}

} // namespace

// True means the bytes were read, not that they are valid: the scan's findings are left in
// held->scan for the caller to look at.
bool HoldG4(const raster::ByteReader &pull, const PageFacts &facts, HeldG4 *held, std::string *error)
{
    held->bytes.clear();
    held->recoded = false;
    constexpr std::size_t kBlock = std::size_t{256} << 10;
    for (;;) {
        const std::size_t at = held->bytes.size();
        // Room for a whole block is added, then cut to what came: a first pull of 1000 bytes
        // leaves 1000, and the next block starts there.
        held->bytes.resize(at + kBlock);
        const int64_t got = pull(held->bytes.data() + at, kBlock);
        // Tested before the cast below, which would turn a negative count into a huge size.
        if (got < 0) {
            *error = "reading the compressed data failed";
            return false;
        }
        held->bytes.resize(at + static_cast<std::size_t>(got));
        if (got == 0)
            break;
    }
    raster::ScanG4(InfoOf(facts), ServeHeld(*held), &held->scan);
    return true;
}

bool RecodeZeroLengthRuns(const PageFacts &facts, HeldG4 *held, std::string *error)
{
    // Rows count from 1, so 0 means no such run. An incomplete stream cannot give every row and is
    // left as it is.
    if (held->scan.firstZeroLengthRun == 0 || !held->scan.complete)
        return true;
    const raster::Info info = InfoOf(facts);
    auto rows = raster::OpenG4Decoder(info, ServeHeld(*held), error);
    if (!rows)
        return false;
    // Collected apart, because the decoder still reads held->bytes while the rows are coded.
    std::vector<uint8_t> coded;
    auto coder = raster::OpenG4Encoder(
        info,
        [&coded](const void *data, std::size_t count) {
            const auto *p = static_cast<const uint8_t *>(data);
            coded.insert(coded.end(), p, p + count);
            return true;
        },
        error);
    if (!coder)
        return false;
    std::vector<uint8_t> row(raster::RowBytes(info.width));
    for (uint32_t y = 0; y < info.length; ++y) {
        if (!rows->ReadRow(row.data())) {
            *error = rows->error();
            return false;
        }
        if (!coder->WriteRow(row.data())) {
            *error = coder->error();
            return false;
        }
    }
    if (!coder->Finish()) {
        *error = coder->error();
        return false;
    }
    // Replaced only once every row is coded, so a failure leaves the old data in place. held->scan
    // still describes the old stream, including the row of its first zero-length run.
    held->bytes = std::move(coded);
    held->recoded = true;
    return true;
}

raster::ByteReader ServeHeld(const HeldG4 &held)
{
    // Copies of the returned reader share this position, while each call of ServeHeld starts again
    // at 0. held is captured by reference and must outlive the reader.
    auto served = std::make_shared<std::size_t>(0);
    return [&held, served](void *buffer, std::size_t count) -> int64_t {
        // With 10 bytes held and 8 served, a request for 4 gives 2, and the next gives 0, the end.
        const std::size_t take = std::min(count, held.bytes.size() - *served);
        if (take > 0)
            std::memcpy(buffer, held.bytes.data() + *served, take);
        *served += take;
        return static_cast<int64_t>(take);
    };
}

std::string ZeroLengthRunWarning(uint32_t firstRow, bool recoded)
{
    if (firstRow == 0)
        return "";
    const std::string what =
        "zero-length runs from row " + std::to_string(firstRow) + ", which decoders read differently";
    return recoded ? what + ": coded again from the rows as decoded here, for PDF viewers"
                   : what + ": the data are kept as they are";
}
