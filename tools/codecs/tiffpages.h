// TIFF files through descriptors the caller opened: probing pages,
// carrying Group 4 strips over unchanged in both directions (one page or
// many), and decoding any bilevel page row by row.  A sheet's density,
// orientation and text records travel in the TIFF's own tags:
// XResolution/YResolution, Orientation, DocumentName (the srcdocid record)
// and ImageDescription (every record as a "keyword: value" line).
#ifndef QEL_TOOLS_TIFFPAGES_H
#define QEL_TOOLS_TIFFPAGES_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "raster/raster.h"
#include "raster/sheetmeta.h"

namespace raster {

struct TiffPageInfo {
    SheetMeta meta;
    bool g4SingleStrip = false; // Group 4, one strip, WhiteIsZero (either fill order)
    uint64_t stripBytes = 0;    // of a g4SingleStrip page
    // Group 4 in several strips, or with black as zero: ReadG4 gives the
    // page re-coded as one stream.
    bool g4Recoded = false;
};

// A TIFF file open for reading.  The descriptor stays the caller's.
class TiffInput {
public:
    ~TiffInput();
    TiffInput(const TiffInput &) = delete;
    TiffInput &operator=(const TiffInput &) = delete;

    // name is only for libtiff's messages.
    static std::unique_ptr<TiffInput> Open(int fd, const std::string &name, std::string *error);
    uint32_t pages() const;
    // page counts from 0.
    bool Probe(uint32_t page, TiffPageInfo *out, std::string *error);
    // The raw Group 4 bytes of a g4SingleStrip page, first bit leftmost,
    // or the re-coded stream of a g4Recoded one; a byte count larger than
    // the file is refused before any memory is taken for it.
    bool ReadG4(uint32_t page, std::vector<uint8_t> *bytes, std::string *error);
    // Rows of any bilevel page (or grey and colour with threshold >= 0).
    // A page of more than maxPels pels (0: no limit) is refused before
    // anything is decoded.
    static std::unique_ptr<RowSource> OpenRows(int fd, const std::string &name, uint32_t page, int threshold,
                                               uint64_t maxPels, std::string *error);

private:
    struct State;
    explicit TiffInput(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// A TIFF of Group 4 pages written through a descriptor the caller
// created; each page's strip is the given data as it stands.
class TiffG4Output {
public:
    ~TiffG4Output();
    TiffG4Output(const TiffG4Output &) = delete;
    TiffG4Output &operator=(const TiffG4Output &) = delete;

    // pageCount > 1 marks every page as one of a multi-page document.
    static std::unique_ptr<TiffG4Output> Open(int fd, uint32_t pageCount, std::string *error);
    bool BeginPage(const SheetMeta &meta, std::string *error);
    bool Append(const void *data, std::size_t count, std::string *error);
    bool EndPage(std::string *error);
    // Writes what remains; the descriptor stays open.
    bool Close(std::string *error);

private:
    struct State;
    explicit TiffG4Output(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace raster

#endif
