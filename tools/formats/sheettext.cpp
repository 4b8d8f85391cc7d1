// Reading a sheet's text: decode, upright, reduce, recognise.

#include "formats/sheettext.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "transforms/preview.h"
#include "raster/raster.h"

namespace {

// Turns a sheet's Group 4 data into words whose boxes are in the upright sheet's pels. The bytes
// pass from memory through the decoder to a preview that turns and reduces them, then as one grey
// image to the recogniser, and the boxes are scaled back at the end. Each reading first takes a
// slot from a count the whole process shares under the mutex, and waits while none is free.
std::mutex slotLock;
std::condition_variable slotFree;
unsigned slotsTaken = 0;

unsigned Slots()
{
    // hardware_concurrency() may return 0 when the count is unknown; with no slot at all the first
    // wait would never end.
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

OcrSlot::OcrSlot(bool extra)
{
    std::unique_lock<std::mutex> lock(slotLock);
    slotFree.wait(lock, [] { return slotsTaken < Slots(); });
    ++slotsTaken;
    // The second slot is never waited for: with 4 slots and 3 already taken, this caller gets the
    // last one and extra_ stays false.
    if (extra && slotsTaken < Slots()) {
        ++slotsTaken;
        extra_ = true;
    }
}

OcrSlot::~OcrSlot()
{
    {
        std::lock_guard<std::mutex> lock(slotLock);
        slotsTaken -= extra_ ? 2 : 1;
    }
    // Two slots may have come free, so every waiter is woken to test the count again.
    slotFree.notify_all();
}

bool ReadSheetText(const SheetImage &sheet, const std::string &language, std::vector<raster::OcrWord> *words,
                   std::string *error)
{
    OcrSlot slot; // the decoded image is held only while it is read
    const std::vector<uint8_t> &g4 = *sheet.g4;
    std::size_t served = 0;
    raster::ByteReader read = [&](void *buffer, std::size_t count) -> int64_t {
        const std::size_t take = std::min(count, g4.size() - served);
        std::memcpy(buffer, g4.data() + served, take);
        served += take;
        return static_cast<int64_t>(take);
    };
    auto rows = raster::OpenG4Decoder(raster::InfoOf(sheet.meta), read, error);
    if (!rows)
        return false;
    // The longer side at the reading density, never enlarged.
    const uint32_t longer = std::max(sheet.meta.width, sheet.meta.length);
    // Up to 315 dpi a sheet is read as it stands; at 600 dpi a longer side of 6000 pels becomes
    // 3000.
    const double scale = sheet.meta.dpiX > OcrDpi * 1.05 ? OcrDpi / sheet.meta.dpiX : 1.0;
    const auto pixels = static_cast<uint32_t>(std::max(1.0, longer * scale + 0.5));
    auto grey = raster::OpenPreview(std::move(rows), sheet.meta.orientation, pixels, 0, error);
    if (!grey)
        return false;
    raster::OcrImage image;
    image.width = grey->info().width;
    image.length = grey->info().length;
    image.dpi = grey->info().dpi > 0 ? grey->info().dpi : OcrDpi;
    image.grey.resize(std::size_t{image.width} * image.length);
    image.threads = static_cast<int>(Slots()); // the recognisers share the cores among the sheets
    for (uint32_t y = 0; y < image.length; ++y)
        if (!grey->ReadRow(image.grey.data() + std::size_t{y} * image.width)) {
            *error = grey->error();
            return false;
        }
    if (!raster::ReadWords(image, language, words, error))
        return false;
    // Back to the upright sheet's pels.
    const bool across = Transposes(sheet.meta.orientation);
    const uint32_t uprightWidth = across ? sheet.meta.length : sheet.meta.width;
    const uint32_t uprightLength = across ? sheet.meta.width : sheet.meta.length;
    const double fx = double(uprightWidth) / image.width, fy = double(uprightLength) / image.length;
    for (raster::OcrWord &word : *words) {
        // Near edges round down and far edges up, so that a box keeps covering its word: at a
        // factor of 1.5, 101 becomes 151 as x0 but 152 as x1.
        word.x0 = std::min(uprightWidth, static_cast<uint32_t>(word.x0 * fx));
        word.x1 = std::min(uprightWidth, static_cast<uint32_t>(word.x1 * fx + 0.999));
        word.y0 = std::min(uprightLength, static_cast<uint32_t>(word.y0 * fy));
        word.y1 = std::min(uprightLength, static_cast<uint32_t>(word.y1 * fy + 0.999));
    }
    return true;
}
