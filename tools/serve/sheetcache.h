// The served sheets, decoded once and held: each upright (by its
// orientation) at one bit per pel, with the grey levels of its pyramid
// made on demand, in a cache of least recently used sheets bounded in
// bytes.  However many requests want a sheet that is not held, one of
// them decodes it and the others wait for that decode.
//
// Sheets are read through the format table's readers, so every format the
// tool reads is served.
#ifndef QEL_TOOLS_SERVE_SHEETCACHE_H
#define QEL_TOOLS_SERVE_SHEETCACHE_H

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "calsio/drivermodule.h"
#include "serve/sheetpath.h"

struct FormatRow;
struct InputFile;

namespace serve {

// Grey pels, 0 black to 255 white, each the share of white in the
// sheet's pels it covers; the level of factor f has ceil(width / f) x
// ceil(height / f) pels, those at the right and bottom edges covering
// what is left of the sheet.
struct GreyLevel {
    uint32_t factor = 1;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> grey;
};

// A sheet as viewed: upright, packed rows (raster.h: 1 = black).
class Sheet {
public:
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bits;
    std::size_t stride() const { return (std::size_t{width} + 7) / 8; }
    bool black(uint32_t x, uint32_t y) const { return (bits[y * stride() + x / 8] >> (7 - x % 8)) & 1; }
    // The grey level of the largest power-of-two factor, from 4 up, at
    // most the given one; null when the factor is below 4.  Made (with
    // those below it) at the first call, then held with the sheet.
    const GreyLevel *LevelAtMost(double factor, std::size_t *madeBytes) const;

private:
    mutable std::mutex levelsMutex_;
    mutable std::vector<std::unique_ptr<GreyLevel>> levels_; // factors 4, 8, 16, ...
};

// What a request learns about a sheet, or why it cannot have it.
struct SheetFacts {
    FileIdentity identity;
    uint32_t width = 0, height = 0; // as viewed
};
struct SheetError {
    int status = 404; // 404 nothing served by that id, 500 the sheet cannot be read
    std::string reason;
};

class SheetCache {
public:
    SheetCache(const SheetRoot &root, const DriverModule &driver, uint64_t capacityBytes, uint64_t maxPels);
    // The facts of an id's sheet from its header alone (held after the first).
    bool Facts(std::string_view id, SheetFacts *facts, SheetError *error);
    // The decoded sheet of an id.
    std::shared_ptr<const Sheet> Decoded(std::string_view id, SheetFacts *facts, SheetError *error);
    // A held sheet's pyramid grew by bytes (Sheet::LevelAtMost said so).
    void Grew(const FileIdentity &identity, std::size_t bytes);
    // Counts, for tests and the log.
    uint64_t decodes() const;
    uint64_t heldBytes() const;

private:
    // A decode under way, which those who wait for it share.
    struct Pending {
        bool done = false;
        std::shared_ptr<const Sheet> sheet;
        SheetError error;
    };
    struct Entry {
        std::shared_ptr<const Sheet> sheet; // null while being decoded
        std::shared_ptr<Pending> pending;
        std::size_t bytes = 0;
        std::list<FileIdentity>::iterator lru;
    };
    struct Less {
        bool operator()(const FileIdentity &a, const FileIdentity &b) const;
    };
    bool Decode(const FormatRow *row, const InputFile &input, Sheet *sheet, SheetError *failed) const;
    void Evict(); // with mutex_ held

    const SheetRoot &root_;
    const DriverModule &driver_;
    const uint64_t capacity_;
    const uint64_t maxPels_;
    mutable std::mutex mutex_;
    std::condition_variable decoded_;
    std::map<FileIdentity, Entry, Less> entries_;
    std::list<FileIdentity> lru_; // most recent first; sheets held only
    std::map<FileIdentity, SheetFacts, Less> facts_;
    uint64_t held_ = 0;
    uint64_t decodes_ = 0;
};

} // namespace serve

#endif
