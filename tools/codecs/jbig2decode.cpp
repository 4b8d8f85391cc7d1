// JBIG2 decoding through libjbig2dec, within a memory budget and with its
// messages collected instead of printed.
#include "jbig2decode.h"
#include "raster/raster.h"

extern "C" {
#include <jbig2.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace raster {
namespace {

// libjbig2dec's allocator, counting what it holds.  Each block carries its
// size in front of it, so that free and realloc can give it back.
struct Budget {
    Jbig2Allocator base; // first, so that the library's pointer is ours
    std::size_t used = 0;
    std::size_t limit = 0;
};
constexpr std::size_t kHead = alignof(std::max_align_t);

void *BudgetAlloc(Jbig2Allocator *allocator, size_t size)
{
    auto *budget = reinterpret_cast<Budget *>(allocator);
    if (size > budget->limit - budget->used || size > budget->limit)
        return nullptr;
    auto *block = static_cast<unsigned char *>(std::malloc(size + kHead));
    if (block == nullptr)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    budget->used += size;
    return block + kHead;
}

void BudgetFree(Jbig2Allocator *allocator, void *p)
{
    if (p == nullptr)
        return;
    auto *budget = reinterpret_cast<Budget *>(allocator);
    auto *block = static_cast<unsigned char *>(p) - kHead;
    std::size_t size;
    std::memcpy(&size, block, sizeof size);
    budget->used -= size;
    std::free(block);
}

void *BudgetRealloc(Jbig2Allocator *allocator, void *p, size_t size)
{
    if (p == nullptr)
        return BudgetAlloc(allocator, size);
    auto *budget = reinterpret_cast<Budget *>(allocator);
    auto *block = static_cast<unsigned char *>(p) - kHead;
    std::size_t old;
    std::memcpy(&old, block, sizeof old);
    if (size > old && size - old > budget->limit - budget->used)
        return nullptr;
    auto *grown = static_cast<unsigned char *>(std::realloc(block, size + kHead));
    if (grown == nullptr)
        return nullptr;
    std::memcpy(grown, &size, sizeof size);
    budget->used = budget->used - old + size;
    return grown + kHead;
}

// The first fatal message (or warning, when nothing worse is said), and
// whether any message says the data are damaged or ran out: libjbig2dec
// reports those as warnings and goes on, leaving part of the page blank.
struct Messages {
    std::string first;
    bool fatal = false;
    bool damaged = false;
};

// Warnings about segments that add nothing to the page's pels.
bool Harmless(const char *msg)
{
    static const char *const kHarmless[] = {"extension", "color palette", "comment"};
    for (const char *h : kHarmless)
        if (std::strstr(msg, h) != nullptr)
            return true;
    return false;
}

void Collect(void *data, const char *msg, Jbig2Severity severity, uint32_t)
{
    auto *messages = static_cast<Messages *>(data);
    // Damaged data can make the decoder say the same for every one of
    // millions of symbol instances: once the page is known to fail, only a
    // first fatal message is still of use.
    if (messages->damaged && (messages->fatal || severity != JBIG2_SEVERITY_FATAL))
        return;
    if (severity == JBIG2_SEVERITY_FATAL && !messages->fatal) {
        messages->first = msg != nullptr ? msg : "";
        messages->fatal = true;
    } else if (severity == JBIG2_SEVERITY_WARNING && msg != nullptr && !Harmless(msg)) {
        if (messages->first.empty())
            messages->first = msg;
        messages->damaged = true;
    }
}

uint32_t U32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Walks the segment headers of embedded JBIG2 data before anything is
// decoded: every segment's data must be within the bytes there are, the
// page must be the image's, and every region must lie on the page.
// libjbig2dec allocates a region's image at the size its header claims,
// so a few bytes could otherwise ask for gigabytes.
// An immediate generic region coded with MMR: where its Group 4 data lie.
struct MmrRegion {
    uint32_t number, width, length;
    std::size_t at, bytes;
};

bool CheckSegments(const std::string &data, uint32_t width, uint32_t length, const char *what, std::string *error,
                   std::vector<MmrRegion> *mmr = nullptr)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data.data());
    const std::size_t n = data.size();
    std::size_t at = 0;
    while (at < n) {
        if (n - at < 6)
            break; // a fragment libjbig2dec waits for more of; it says so
        const uint32_t number = U32(p + at);
        const unsigned flags = p[at + 4];
        const unsigned type = flags & 0x3f;
        std::size_t h = at + 5;
        uint32_t referred = p[h] >> 5;
        if (referred == 7) {
            if (n - h < 4)
                break;
            referred = U32(p + h) & 0x1fffffff;
            if (referred > n) {
                *error = std::string(what) + ": segment " + std::to_string(number) +
                         " claims more referred-to segments than there are bytes";
                return false;
            }
            h += 4 + (referred + 8) / 8;
        } else {
            h += 1;
        }
        const std::size_t refSize = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
        h += refSize * referred + ((flags & 0x40) ? 4 : 1);
        if (h + 4 > n)
            break;
        const uint32_t bytes = U32(p + h);
        h += 4;
        const std::string which = std::string(what) + ": segment " + std::to_string(number);
        if (bytes == 0xffffffff) {
            // Only an immediate generic region may leave its length unsaid:
            // its data end it, bounded below.  The decoder would take any
            // other such segment as reaching to the end of the data, past
            // every check here.
            if (type == 38 || type == 39)
                return true;
            *error = which + " leaves its length unsaid, which only an immediate generic region may";
            return false;
        }
        if (bytes > n - h) {
            *error = which + " claims " + std::to_string(bytes) + " bytes, " + std::to_string(n - h) + " are left";
            return false;
        }
        const unsigned char *d = p + h;
        if (type == 48 && bytes >= 8) {
            const uint32_t w = U32(d), l = U32(d + 4);
            if (w != width || (l != length && l != 0xffffffff)) {
                *error = "the JBIG2 page is " + std::to_string(w) + " x " + std::to_string(l) + " pels, the image " +
                         std::to_string(width) + " x " + std::to_string(length);
                return false;
            }
        }
        static const unsigned kRegions[] = {4, 6, 7, 20, 22, 23, 36, 38, 39, 40, 42, 43};
        if (std::find(std::begin(kRegions), std::end(kRegions), type) != std::end(kRegions)) {
            if (bytes < 17) {
                *error = which + " is a region too short for its size";
                return false;
            }
            const uint64_t w = U32(d), l = U32(d + 4), x = U32(d + 8), y = U32(d + 12);
            if (x + w > width || y + l > length) {
                *error = which + " is a region of " + std::to_string(w) + " x " + std::to_string(l) + " pels at (" +
                         std::to_string(x) + ", " + std::to_string(y) + "), off the " + std::to_string(width) + " x " +
                         std::to_string(length) + " page";
                return false;
            }
            if ((type == 38 || type == 39) && bytes > 18 && (d[17] & 1) != 0 && mmr != nullptr && w > 0 && l > 0)
                mmr->push_back({number, static_cast<uint32_t>(w), static_cast<uint32_t>(l), h + 18, bytes - 18});
        }
        // Counts the decoder loops over, bounded by what the segment's bytes
        // could code: a symbol or instance takes some bits, so a few bytes
        // claiming billions would only keep it busy for minutes.
        const uint64_t most = 1024 + 64 * uint64_t{bytes};
        auto count = [&](std::size_t offset, const char *what) {
            if (offset + 4 > bytes)
                return true; // too short: the decoder says so
            const uint64_t n = U32(d + offset);
            if (n <= most)
                return true;
            *error = which + " claims " + std::to_string(n) + " " + what + " in " + std::to_string(bytes) + " bytes";
            return false;
        };
        if (type == 0 && bytes >= 2) { // symbol dictionary
            const unsigned flags = unsigned{d[0]} << 8 | d[1];
            const bool huffman = flags & 1, refine = flags & 2;
            const unsigned templ = (flags >> 10) & 3, refineTempl = (flags >> 12) & 1;
            const std::size_t at = 2 + (huffman ? 0 : templ == 0 ? 8 : 2) + (refine && refineTempl == 0 ? 4 : 0);
            if (!count(at, "exported symbols") || !count(at + 4, "new symbols"))
                return false;
        }
        if ((type == 4 || type == 6 || type == 7) && bytes >= 19) { // text region
            const unsigned flags = unsigned{d[17]} << 8 | d[18];
            const bool huffman = flags & 1, refine = flags & 2, refineTempl = (flags >> 15) & 1;
            const std::size_t at = 19 + (huffman ? 2 : 0) + (refine && refineTempl == 0 ? 4 : 0);
            if (!count(at, "symbol instances"))
                return false;
        }
        if ((type == 20 || type == 22 || type == 23) && bytes >= 26) { // halftone region: its grid
            const uint64_t cells = uint64_t{U32(d + 18)} * U32(d + 22);
            const uint64_t pels = uint64_t{U32(d)} * U32(d + 4);
            if (cells > pels + 1024) {
                *error = which + " is a halftone grid of " + std::to_string(cells) + " cells on a region of " +
                         std::to_string(pels) + " pels";
                return false;
            }
        }
        if (type == 16 && bytes >= 7) { // pattern dictionary: patterns of up to 255 x 255
            const uint64_t patterns = uint64_t{U32(d + 3)} + 1;
            if (patterns > most) {
                *error =
                    which + " claims " + std::to_string(patterns) + " patterns in " + std::to_string(bytes) + " bytes";
                return false;
            }
        }
        if (type == 49 || type == 51)
            break; // end of page or of file
        at = h + bytes;
    }
    return true;
}

std::string Explain(const std::string &what, const Messages &messages)
{
    return messages.first.empty() ? what : what + ": " + messages.first;
}

} // namespace

bool DecodeJbig2(const std::string &data, const std::string &globals, uint32_t width, uint32_t length,
                 std::size_t maxMemory, std::string *rows, std::string *error)
{
    std::vector<MmrRegion> mmr;
    if (!CheckSegments(globals, width, length, "JBIG2 globals", error) ||
        !CheckSegments(data, width, length, "JBIG2 data", error, &mmr))
        return false;
    // libjbig2dec reads MMR data that end early as white rows, silently:
    // each such region must hold all its rows as Group 4 decodes them.
    for (const MmrRegion &region : mmr) {
        std::size_t pos = region.at;
        const std::size_t end = region.at + region.bytes;
        std::string why;
        auto rows = OpenFaxDecoder(
            Info{region.width, region.length, 0}, FaxParams{},
            [&](void *buffer, std::size_t count) -> int64_t {
                const std::size_t n = std::min(count, end - pos);
                std::memcpy(buffer, data.data() + pos, n);
                pos += n;
                return static_cast<int64_t>(n);
            },
            &why);
        std::vector<uint8_t> row(RowBytes(region.width));
        for (uint32_t y = 0; rows != nullptr && y < region.length; ++y)
            if (!rows->ReadRow(row.data())) {
                why = rows->error();
                rows.reset();
            }
        if (rows == nullptr) {
            *error = "JBIG2 data: segment " + std::to_string(region.number) + ": its MMR data cannot be read: " + why;
            return false;
        }
    }
    Budget budget;
    budget.base = {BudgetAlloc, BudgetFree, BudgetRealloc};
    budget.limit = maxMemory;
    Messages messages;
    Jbig2GlobalCtx *globalCtx = nullptr;
    if (!globals.empty()) {
        Jbig2Ctx *ctx = jbig2_ctx_new(&budget.base, JBIG2_OPTIONS_EMBEDDED, nullptr, Collect, &messages);
        if (ctx == nullptr) {
            *error = "cannot start the JBIG2 decoder";
            return false;
        }
        if (jbig2_data_in(ctx, reinterpret_cast<const unsigned char *>(globals.data()), globals.size()) < 0) {
            *error = Explain("undecodable JBIG2 globals", messages);
            jbig2_ctx_free(ctx);
            return false;
        }
        globalCtx = jbig2_make_global_ctx(ctx);
    }
    Jbig2Ctx *ctx = jbig2_ctx_new(&budget.base, JBIG2_OPTIONS_EMBEDDED, globalCtx, Collect, &messages);
    bool ok = false;
    if (ctx == nullptr) {
        *error = "cannot start the JBIG2 decoder";
    } else if (jbig2_data_in(ctx, reinterpret_cast<const unsigned char *>(data.data()), data.size()) < 0) {
        *error = Explain("undecodable JBIG2 data", messages);
    } else if (jbig2_complete_page(ctx) < 0) {
        *error = Explain("incomplete JBIG2 page", messages);
    } else if (messages.damaged || messages.fatal) {
        *error = Explain("damaged JBIG2 data", messages);
        if (Jbig2Image *image = jbig2_page_out(ctx))
            jbig2_release_page(ctx, image);
    } else if (Jbig2Image *image = jbig2_page_out(ctx); image == nullptr) {
        *error = Explain("the JBIG2 data holds no page", messages);
    } else {
        if (image->width != width || image->height != length) {
            *error = "the JBIG2 page is " + std::to_string(image->width) + " x " + std::to_string(image->height) +
                     " pels, the image " + std::to_string(width) + " x " + std::to_string(length);
        } else {
            const std::size_t rowBytes = RowBytes(width);
            rows->assign(rowBytes * length, '\0');
            const uint8_t pad = width % 8 == 0 ? 0xff : uint8_t(0xff << (8 - width % 8));
            for (uint32_t y = 0; y < length; ++y) {
                char *row = rows->data() + rowBytes * y;
                std::memcpy(row, image->data + std::size_t{image->stride} * y, rowBytes);
                row[rowBytes - 1] &= pad;
            }
            ok = true;
        }
        jbig2_release_page(ctx, image);
    }
    if (ctx != nullptr)
        jbig2_ctx_free(ctx);
    if (globalCtx != nullptr)
        jbig2_global_ctx_free(globalCtx);
    return ok;
}

} // namespace raster
