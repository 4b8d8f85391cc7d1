// JBIG2 decoding through libjbig2dec, within a memory budget and with its
// messages collected instead of printed.
#include "jbig2decode.h"
#include "raster.h"

extern "C" {
#include <jbig2.h>
}

#include <cstdlib>
#include <cstring>

namespace raster {
namespace {

// libjbig2dec's allocator, counting what it holds.  Each block carries its
// size in front of it, so that free and realloc can give it back.
struct Budget {
    Jbig2Allocator base; // first, so that the library's pointer is ours
    // Sum of the sizes asked for, without the heads in front of the blocks. It stays at or below
    // limit, so limit - used cannot wrap around.
    std::size_t used = 0;
    std::size_t limit = 0;
};
// The head has to hold a size_t, and its length is the strictest alignment so that block + kHead
// is as well aligned as the pointer malloc gave.
constexpr std::size_t kHead = alignof(std::max_align_t);

void *BudgetAlloc(Jbig2Allocator *allocator, size_t size)
{
    auto *budget = reinterpret_cast<Budget *>(allocator);
    // With limit 100 and used 60, a request for 40 passes and one for 41 gets null before malloc
    // is asked.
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
    // Only growth is charged: going from 40 to 100 needs 60 left in the budget, while a shrinking
    // block passes untested. A refusal, here or from realloc, leaves the old block and its count
    // as they were, because the library still holds that block.
    if (size > old && size - old > budget->limit - budget->used)
        return nullptr;
    auto *grown = static_cast<unsigned char *>(std::realloc(block, size + kHead));
    if (grown == nullptr)
        return nullptr;
    std::memcpy(grown, &size, sizeof size);
    budget->used = budget->used - old + size;
    return grown + kHead;
}

// The first fatal message (or warning, when nothing worse is said).
struct Messages {
    std::string first;
    bool fatal = false;
};

void Collect(void *data, const char *msg, Jbig2Severity severity, uint32_t)
{
    auto *messages = static_cast<Messages *>(data);
    // A fatal message replaces an earlier warning, and later fatal ones are dropped. Severities
    // below a warning are ignored.
    if (severity == JBIG2_SEVERITY_FATAL && !messages->fatal) {
        messages->first = msg != nullptr ? msg : "";
        messages->fatal = true;
    } else if (severity == JBIG2_SEVERITY_WARNING && messages->first.empty() && msg != nullptr) {
        messages->first = msg;
    }
}

std::string Explain(const std::string &what, const Messages &messages)
{
    return messages.first.empty() ? what : what + ": " + messages.first;
}

} // namespace

// On success *rows holds length rows of RowBytes(width) bytes each. On a false return *error says
// why and *rows has not been touched.
bool DecodeJbig2(const std::string &data, const std::string &globals, uint32_t width, uint32_t length,
                 std::size_t maxMemory, std::vector<uint8_t> *rows, std::string *error)
{
    // Both contexts keep pointers to budget and messages, so these two must outlive every library
    // call below, the freeing ones included.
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
        // The context that read the globals is itself turned into the global context, so it is not
        // freed separately; globalCtx is released at the end.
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
    } else if (Jbig2Image *image = jbig2_page_out(ctx); image == nullptr) {
        *error = Explain("the JBIG2 data holds no page", messages);
    } else {
        // The copy below is sized by the caller's width and length, so a page of another size must
        // be refused first or memcpy could run past its data.
        if (image->width != width || image->height != length) {
            *error = "the JBIG2 page is " + std::to_string(image->width) + " x " + std::to_string(image->height) +
                     " pels, the image " + std::to_string(width) + " x " + std::to_string(length);
        } else {
            const std::size_t rowBytes = RowBytes(width);
            rows->assign(rowBytes * length, 0);
            // Keeps the pels of the last byte and clears the bits after them: width 10 leaves 2
            // pels there, and 0xff << 6 cut to a byte is 0xc0.
            const uint8_t pad = width % 8 == 0 ? 0xff : uint8_t(0xff << (8 - width % 8));
            for (uint32_t y = 0; y < length; ++y) {
                uint8_t *row = rows->data() + rowBytes * y;
                // The library's stride may be longer than rowBytes, so rows are copied one at a
                // time.
                std::memcpy(row, image->data + std::size_t{image->stride} * y, rowBytes);
                row[rowBytes - 1] &= pad;
            }
            ok = true;
        }
        // The page goes back to the context that produced it, hence before that context is freed.
        jbig2_release_page(ctx, image);
    }
    if (ctx != nullptr)
        jbig2_ctx_free(ctx);
    // Freed last, since the page context refers to the global segments while it lives.
    if (globalCtx != nullptr)
        jbig2_global_ctx_free(globalCtx);
    return ok;
}

} // namespace raster
