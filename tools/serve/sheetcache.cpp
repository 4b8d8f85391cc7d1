// The cache of decoded sheets and their pyramids.

#include "serve/sheetcache.h"

#include <algorithm>
#include <tuple>
#include <unistd.h>

#include "files/inputfile.h"
#include "formats/formattable.h"
#include "raster/raster.h"
#include "transforms/upright.h"

namespace serve {

namespace {

// The share of white in n pels of which black are black, as 0-255.
inline uint8_t WhiteShare(uint32_t black, uint32_t n)
{
    // Computes 255 * (n - black) / n rounded to nearest, in integers. For n = 16 and black = 4
    // that is (12 * 510 + 16) / 32 = 191. n must not be 0, and black must not exceed n, or the
    // unsigned difference wraps.
    return static_cast<uint8_t>(((n - black) * 510u + n) / (2u * n));
}

// Black pels in each nibble of a byte: the high one's count in the low
// byte, the low one's in the high byte, so that four rows add up without
// carrying.
struct NibbleCounts {
    // Indexed by a byte of eight pels. 0xF1 has four black in its high nibble and one in its low,
    // so its entry is 0x0104. Four rows add up to at most 16 in each half, far from a carry.
    uint16_t of[256];
    constexpr NibbleCounts() : of()
    {
        for (int v = 0; v < 256; ++v) {
            int hi = 0, lo = 0;
            for (int bit = 0; bit < 4; ++bit) {
                hi += (v >> (4 + bit)) & 1;
                lo += (v >> bit) & 1;
            }
            // The high nibble holds the left four pels, so the left block's count lands in the low
            // byte.
            of[v] = static_cast<uint16_t>(hi | lo << 8);
        }
    }
};
constexpr NibbleCounts Nibbles;

// The level of factor 4 from the bits: each grey pel counts the black in
// its 4 x 4 block (fewer at the right and bottom edges).
std::unique_ptr<GreyLevel> FirstLevel(const Sheet &sheet)
{
    auto level = std::make_unique<GreyLevel>();
    level->factor = 4;
    // Rounded up, so that a partial block at the edge gets a pel: a sheet 10 wide gives 3, the
    // last covering 2 columns.
    level->width = (sheet.width + 3) / 4;
    level->height = (sheet.height + 3) / 4;
    level->grey.resize(std::size_t{level->width} * level->height);
    const std::size_t stride = sheet.stride();
    // One entry for each byte of a row, which is two blocks side by side.
    std::vector<uint16_t> counts(stride);
    uint8_t full[17]; // a whole block's grey by its black pels
    // Whole blocks have only 17 possible counts, so their greys are looked up rather than divided
    // out for every pel.
    for (uint32_t black = 0; black <= 16; ++black)
        full[black] = WhiteShare(black, 16);
    const uint32_t wholeColumns = sheet.width / 4;
    for (uint32_t ly = 0; ly < level->height; ++ly) {
        const uint32_t y0 = ly * 4, y1 = std::min(sheet.height, y0 + 4);
        const uint8_t *row = sheet.bits.data() + y0 * stride;
        // Four whole rows are summed in one pass over the bytes; the shorter last strip takes the
        // general loop, which has to clear the counts of the strip before.
        if (y1 - y0 == 4) {
            const uint8_t *r1 = row + stride, *r2 = r1 + stride, *r3 = r2 + stride;
            for (std::size_t b = 0; b < stride; ++b)
                counts[b] = static_cast<uint16_t>(Nibbles.of[row[b]] + Nibbles.of[r1[b]] + Nibbles.of[r2[b]] +
                                                  Nibbles.of[r3[b]]);
        } else {
            std::fill(counts.begin(), counts.end(), 0);
            for (uint32_t y = y0; y < y1; ++y, row += stride)
                for (std::size_t b = 0; b < stride; ++b)
                    counts[b] = static_cast<uint16_t>(counts[b] + Nibbles.of[row[b]]);
        }
        uint8_t *out = level->grey.data() + std::size_t{ly} * level->width;
        const uint32_t rows = y1 - y0;
        for (uint32_t lx = 0; lx < level->width; ++lx) {
            // Even blocks are in the low byte and odd ones in the high. The count takes in the
            // padding bits after the last column, which therefore have to be 0.
            const uint32_t black = (counts[lx / 2] >> (lx % 2 ? 8 : 0)) & 0xff;
            if (rows == 4 && lx < wholeColumns)
                out[lx] = full[black];
            else
                out[lx] = WhiteShare(black, std::min<uint32_t>(4, sheet.width - lx * 4) * rows);
        }
    }
    return level;
}

// The next level from the one below: each pel the mean of its 2 x 2 block
// weighted by the sheet's pels each covers (equal but at the edges).
std::unique_ptr<GreyLevel> NextLevel(const GreyLevel &below, const Sheet &sheet)
{
    auto level = std::make_unique<GreyLevel>();
    level->factor = below.factor * 2;
    const uint32_t f = level->factor, h = below.factor;
    level->width = (sheet.width + f - 1) / f;
    level->height = (sheet.height + f - 1) / f;
    level->grey.resize(std::size_t{level->width} * level->height);
    // Pels whose block lies whole inside the sheet.
    const uint32_t wholeX = sheet.width / f, wholeY = sheet.height / f;
    // How many of the sheet's columns or rows a pel of the level below covers, 0 if it lies
    // outside. With h = 4 and extent 10, index 1 gives 4 and index 2 gives 10 - 8 = 2.
    auto span = [h](uint32_t index, uint32_t extent) { return std::min(h, extent - std::min(extent, index * h)); };
    for (uint32_t ly = 0; ly < level->height; ++ly) {
        const uint32_t by = ly * 2;
        const uint8_t *a = below.grey.data() + std::size_t{by} * below.width;
        const uint8_t *b = a + below.width;
        uint8_t *out = level->grey.data() + std::size_t{ly} * level->width;
        uint32_t lx = 0;
        if (ly < wholeY) {
            // The four pels below each cover h x h of the sheet here, so a plain mean will do; the
            // 2 added rounds to nearest.
            for (; lx < wholeX; ++lx)
                out[lx] = static_cast<uint8_t>((a[2 * lx] + a[2 * lx + 1] + b[2 * lx] + b[2 * lx + 1] + 2) / 4);
        }
        // Goes on where the fast loop stopped, or from 0 in a bottom row that is not whole.
        for (; lx < level->width; ++lx) {
            const uint32_t bx = lx * 2;
            uint64_t sum = 0, area = 0;
            for (uint32_t dy = 0; dy < 2 && by + dy < below.height; ++dy) {
                const uint32_t rows = span(by + dy, sheet.height);
                for (uint32_t dx = 0; dx < 2 && bx + dx < below.width; ++dx) {
                    // The weight is the area covered. At width 14 with h = 4, the last pel has
                    // columns of 4 and 2, so over whole rows a grey of 255 beside 0 gives 170 and
                    // not 128.
                    const uint32_t n = rows * span(bx + dx, sheet.width);
                    sum += uint64_t{below.grey[std::size_t{by + dy} * below.width + bx + dx]} * n;
                    area += n;
                }
            }
            // The area cannot be 0, as a level has a pel only where some of the sheet is left for
            // it.
            out[lx] = static_cast<uint8_t>((sum + area / 2) / area);
        }
    }
    return level;
}

} // namespace

const GreyLevel *Sheet::LevelAtMost(double factor, std::size_t *madeBytes) const
{
    *madeBytes = 0;
    if (factor < 4 || width == 0 || height == 0)
        return nullptr;
    // Held while levels are made, so that requests for the same sheet do not build them twice.
    // Returned pointers outlive the lock: each level is its own allocation, which stays put when
    // the vector grows.
    std::lock_guard lock(levelsMutex_);
    const GreyLevel *best = nullptr;
    // Walks up from 4 because each level is made from the one before. Factor 20 visits 4, 8 and 16
    // and returns the level of 16.
    for (uint32_t f = 4; f <= factor; f *= 2) {
        // The place in levels_ is log2(f) - 2, so 4, 8 and 16 are at 0, 1 and 2.
        const std::size_t index = f == 4 ? 0 : static_cast<std::size_t>(__builtin_ctz(f) - 2);
        if (index >= levels_.size()) {
            levels_.push_back(index == 0 ? FirstLevel(*this) : NextLevel(*levels_.back(), *this));
            *madeBytes += levels_.back()->grey.size();
        }
        best = levels_[index].get();
        // One pel covers the whole sheet: no level above tells more.
        if (best->width == 1 && best->height == 1)
            break;
        // Doubling 2^31 would wrap to 0 in 32 bits, and the loop would not end.
        if (f > (1u << 30))
            break;
    }
    return best;
}

bool SheetCache::Less::operator()(const FileIdentity &a, const FileIdentity &b) const
{
    // Size and modification time are part of the key, so a file seen to have changed is a new
    // entry, and the sheet of its old state is no longer found.
    return std::tie(a.device, a.inode, a.size, a.mtimeNs) < std::tie(b.device, b.inode, b.size, b.mtimeNs);
}

SheetCache::SheetCache(const SheetRoot &root, const DriverModule &driver, uint64_t capacityBytes, uint64_t maxPels)
    : root_(root), driver_(driver), capacity_(capacityBytes), maxPels_(maxPels)
{
}

namespace {

// A served file as the format table's readers take it.
bool OpenServed(const SheetRoot &root, std::string_view id, InputFile *input, FileIdentity *identity,
                const FormatRow **row, SheetError *error)
{
    *row = FormatByExtension(std::string(id));
    // Names whose extension has no reader are refused before the file is opened, with the same
    // answer as a file that is not there.
    if (!*row || !(*row)->openReader) {
        *error = {404, "no sheet is served by that id"};
        return false;
    }
    const int fd = root.OpenSheet(id, identity);
    if (fd < 0) {
        *error = {404, "no sheet is served by that id"};
        return false;
    }
    *input = InputFile{};
    input->label = std::string(id);
    input->file = std::make_shared<const InputDescriptor>(fd);
    input->size = identity->size;
    // This path leads to the descriptor already open, so a reader that opens by path gets the same
    // file even if its name has since been given to another.
    input->path = "/proc/self/fd/" + std::to_string(fd);
    input->head.resize(16);
    // Shrinks the head to the count that was read, as a file may be shorter than 16 bytes.
    input->head.resize(files::PeekHead(fd, input->head.data(), input->head.size()));
    // What the bytes say wins over the name, as for every input.
    *row = &FormatOfInput(*input);
    if (!(*row)->openReader) {
        *error = {500, std::string("a ") + (*row)->title + " file, which is not read"};
        return false;
    }
    return true;
}

std::string Reason(const Failure &failure)
{
    return failure.what;
}

} // namespace

bool SheetCache::Facts(std::string_view id, SheetFacts *facts, SheetError *error)
{
    InputFile input;
    const FormatRow *row = nullptr;
    // The file is opened even when its facts are held, since the identity they are held under
    // comes from the open file.
    if (!OpenServed(root_, id, &input, &facts->identity, &row, error))
        return false;
    {
        std::lock_guard lock(mutex_);
        const auto held = facts_.find(facts->identity);
        if (held != facts_.end()) {
            *facts = held->second;
            return true;
        }
    }
    Failure failure;
    const SheetContext context{driver_};
    // Runs without the lock, so a slow file does not hold up others. Two requests may read the
    // same header at once; the second then stores its facts over the first's.
    auto reader = row->openReader(context, input, {0, -1, maxPels_}, &failure);
    if (!reader) {
        *error = {500, Reason(failure)};
        return false;
    }
    const PageFacts &page = reader->facts();
    // An orientation that swaps the axes swaps the sizes: a page stored as 3000 x 2000 is then
    // viewed as 2000 x 3000.
    const bool across = Transposes(page.orientation);
    facts->width = across ? page.length : page.width;
    facts->height = across ? page.width : page.length;
    std::lock_guard lock(mutex_);
    // Bounds the map by dropping all of it; facts lost this way are read again when next asked
    // for.
    if (facts_.size() >= 100000)
        facts_.clear();
    facts_[facts->identity] = *facts;
    return true;
}

std::shared_ptr<const Sheet> SheetCache::Decoded(std::string_view id, SheetFacts *facts, SheetError *error)
{
    InputFile input;
    const FormatRow *row = nullptr;
    if (!OpenServed(root_, id, &input, &facts->identity, &row, error))
        return nullptr;
    const FileIdentity key = facts->identity;
    std::shared_ptr<Pending> pending;
    {
        std::unique_lock lock(mutex_);
        auto found = entries_.find(key);
        if (found != entries_.end() && found->second.sheet) {
            // Splicing moves the node to the front without invalidating the iterator the entry
            // keeps.
            lru_.splice(lru_.begin(), lru_, found->second.lru);
            facts->width = found->second.sheet->width;
            facts->height = found->second.sheet->height;
            return found->second.sheet;
        }
        if (found != entries_.end()) {
            // Another request decodes it: wait for what it gets.
            pending = found->second.pending;
            // All decodes share one condition variable, so each waiter tests its own Pending. It
            // holds that by shared pointer, because the entry may be erased, after a failure or by
            // eviction, before it wakes.
            decoded_.wait(lock, [&] { return pending->done; });
            if (!pending->sheet) {
                *error = pending->error;
                return nullptr;
            }
            facts->width = pending->sheet->width;
            facts->height = pending->sheet->height;
            return pending->sheet;
        }
        // An entry with no sheet marks the decode as taken: whoever finds it from now on waits
        // instead of starting another.
        pending = std::make_shared<Pending>();
        entries_[key].pending = pending;
        ++decodes_;
    }

    auto sheet = std::make_shared<Sheet>();
    SheetError failed;
    // Decoded with the lock released, so other sheets are served meanwhile.
    const bool ok = Decode(row, input, sheet.get(), &failed);

    std::lock_guard lock(mutex_);
    pending->done = true;
    // Notified before the result is filled in, which is in order because the lock is still held:
    // no waiter can go on until this function returns.
    decoded_.notify_all();
    if (!ok) {
        // Those waiting have the reason; the next request tries again.
        pending->error = failed;
        *error = failed;
        entries_.erase(key);
        return nullptr;
    }
    pending->sheet = sheet;
    // The entry made above is still there, since Evict picks from lru_ only and this key is not in
    // it yet.
    Entry &entry = entries_[key];
    entry.pending.reset();
    entry.sheet = sheet;
    entry.bytes = sheet->bits.size() + sizeof(Sheet);
    held_ += entry.bytes;
    lru_.push_front(key);
    entry.lru = lru_.begin();
    facts->width = sheet->width;
    facts->height = sheet->height;
    // Comes after the push to the front, so the new sheet is the one that Evict spares.
    Evict();
    return sheet;
}

bool SheetCache::Decode(const FormatRow *row, const InputFile &input, Sheet *sheet, SheetError *failed) const
{
    Failure failure;
    const SheetContext context{driver_};
    auto reader = row->openReader(context, input, {0, -1, maxPels_}, &failure);
    if (!reader) {
        *failed = {500, Reason(failure)};
        return false;
    }
    const PageFacts &page = reader->facts();
    Failure readFailure;
    bool readFailed = false;
    // Captures by reference the reader and the failure state, which are declared before the row
    // sources and so outlive them.
    raster::ByteReader pull = [&](void *buffer, std::size_t count) -> int64_t {
        // The decoder sees only a negative count; the reader's own reason is kept aside, to be
        // preferred over the decoder's in the errors below.
        const int64_t got = reader->ReadG4(buffer, count, &readFailure);
        readFailed = got < 0;
        return got;
    };
    std::string why;
    std::unique_ptr<raster::RowSource> rows =
        reader->HasG4() ? raster::OpenG4Decoder({page.width, page.length, static_cast<double>(page.dpi)}, pull, &why)
                        : reader->OpenRows(&why);
    // May turn a good source into null, so the test that follows covers both opening and turning.
    if (rows)
        rows = raster::OpenUpright(std::move(rows), page.orientation, maxPels_, &why);
    if (!rows) {
        *failed = {500, readFailed ? Reason(readFailure) : why};
        return false;
    }
    // Taken from the turned source, so these are the sizes as viewed, matching those Facts gives.
    sheet->width = rows->info().width;
    sheet->height = rows->info().length;
    sheet->bits.resize(sheet->stride() * sheet->height);
    for (uint32_t y = 0; y < sheet->height; ++y) {
        if (!rows->ReadRow(sheet->bits.data() + y * sheet->stride())) {
            *failed = {500, readFailed ? Reason(readFailure) : rows->error()};
            return false;
        }
    }
    return true;
}

void SheetCache::Grew(const FileIdentity &identity, std::size_t bytes)
{
    std::lock_guard lock(mutex_);
    auto found = entries_.find(identity);
    // The sheet may have been evicted while its level was being made. Its bytes are then no longer
    // in held_ and must not be added.
    if (found == entries_.end() || !found->second.sheet)
        return;
    found->second.bytes += bytes;
    held_ += bytes;
    Evict();
}

void SheetCache::Evict()
{
    // The sheet just used stays, even alone over the bound: requests in
    // flight hold it anyway.
    while (held_ > capacity_ && lru_.size() > 1) {
        const FileIdentity oldest = lru_.back();
        lru_.pop_back();
        auto found = entries_.find(oldest);
        // The lookup cannot miss, as lru_ lists only keys with an entry. The bytes include what
        // Grew added, so held_ stays the sum over the held sheets.
        held_ -= found->second.bytes;
        // Drops only the cache's share: a request still using the sheet keeps it alive through its
        // own pointer.
        entries_.erase(found);
    }
}

uint64_t SheetCache::decodes() const
{
    std::lock_guard lock(mutex_);
    // Counts decodes begun, including those that failed.
    return decodes_;
}

uint64_t SheetCache::heldBytes() const
{
    std::lock_guard lock(mutex_);
    return held_;
}

} // namespace serve
