// A sheet's grey preview, written as an 8-bit grey PNG.

#include "engine/previewfile.h"

#include <vector>

#include "codecs/pngwriter.h"
#include "transforms/preview.h"
#include "raster/threadbudget.h"

// Chains row sources and drains them one row at a time: Group 4 data are decoded, or the reader's
// own rows opened, then scaled to grey and written as PNG. A failure on the reading side is
// reported under the input's label, one on the writing side under the target's.
bool WritePreview(SheetReader &reader, const PageFacts &facts, const std::string &inLabel, const OutputTarget &target,
                  uint32_t pixels, uint64_t maxPels, Failure *failure)
{
    Failure readFailure;
    bool readFailed = false;
    raster::ByteReader pull = [&](void *buffer, std::size_t count) -> int64_t {
        const int64_t got = reader.ReadG4(buffer, count, &readFailure);
        // The decoder is handed only the negative count. The flag lets the error paths below
        // report the reader's own failure rather than what the decoder made of it.
        readFailed = got < 0;
        return got;
    };
    std::string error;
    std::unique_ptr<raster::RowSource> rows =
        reader.HasG4()
            ? raster::OpenG4Decoder({facts.width, facts.length, static_cast<double>(facts.dpi)}, pull, &error)
            : reader.OpenRows(&error);
    std::unique_ptr<raster::GreySource> preview;
    if (rows)
        preview = raster::OpenPreview(std::move(rows), facts.orientation, pixels, maxPels, &error);
    // Also reached when no rows could be opened: preview is then still null and error holds the
    // words of that earlier step.
    if (!preview) {
        *failure = readFailed ? readFailure : Failure{inLabel, error, 0};
        return false;
    }
    const raster::Info info = preview->info();
    raster::PngWriteOptions options;
    options.bitDepth = 8;
    options.deflateThread = raster::ThreadsPerSheet() > 1;
    auto png = raster::OpenPngWriterFd(target.fd, info, options, &error);
    if (!png) {
        *failure = {target.label, error, 0};
        return false;
    }
    // One byte a pel at 8 bits, and the width is the preview's, not the sheet's.
    std::vector<uint8_t> row(info.width);
    for (uint32_t y = 0; y < info.length; ++y) {
        if (!preview->ReadRow(row.data())) {
            *failure =
                readFailed ? readFailure : Failure{inLabel, preview->error(), 0, DecodeFailureName(preview->error())};
            return false;
        }
        if (!png->WriteRow(row.data())) {
            *failure = {target.label, png->error(), 0};
            return false;
        }
    }
    if (!png->Finish()) {
        *failure = {target.label, png->error(), 0};
        return false;
    }
    return true;
}
