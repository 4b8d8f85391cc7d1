// Bilevel rasters as the cals tool moves them: row by row, never a whole
// decoded page in memory.
//
// A row is packed one bit per pel, most significant bit first, 1 = black,
// (width + 7) / 8 bytes; pad bits past the width are 0.  That is the
// layout of PBM and of TIFF with WhiteIsZero and FillOrder 1, and the
// layout the Group 4 coder reads and writes.
#ifndef QEL_TOOLS_RASTER_H
#define QEL_TOOLS_RASTER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "raster/sheetmeta.h"

namespace raster {

struct Info {
    uint32_t width = 0;
    uint32_t length = 0;
    double dpi = 0; // pels per inch; 0 when the source does not say
};

// What a row stream of the sheet describes.
inline Info InfoOf(const SheetMeta &sheet)
{
    return Info{sheet.width, sheet.length, sheet.dpiX};
}

inline std::size_t RowBytes(uint32_t width)
{
    return (std::size_t{width} + 7) / 8;
}

// A source of rows: an image file being decoded, or a Group 4 stream.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual const Info &info() const = 0;
    // Fills row with the next row.  False on failure; error() says why in
    // words ("data ends at row 1204 of 2200", "undecodable data at row 7").
    virtual bool ReadRow(uint8_t *row) = 0;
    // Rows delivered so far.
    virtual uint32_t rowsRead() const = 0;
    virtual const std::string &error() const = 0;
};

// A sink of rows: an image file being written, or a Group 4 coder.
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual bool WriteRow(const uint8_t *row) = 0;
    // Completes the output after the last row.
    virtual bool Finish() = 0;
    virtual const std::string &error() const = 0;
};

// Compressed bytes in: returns the bytes delivered (0 at the end of the
// data), or a negative number on failure.
using ByteReader = std::function<int64_t(void *buffer, std::size_t count)>;
// Compressed bytes out: false on failure.
using ByteWriter = std::function<bool(const void *data, std::size_t count)>;

// --- Group 4 (CCITT T.6) coding, our own (g4encoder.h, g4decoder.h) --------

// Decodes width x length rows from a Group 4 stream read through read,
// row for row as libtiff's codec does (g4decoder.h).  Memory stays bounded
// by the run lists of two rows and the stream, whatever the size claimed,
// so a huge page over a few bytes fails fast.  The stream is read in large
// blocks when the decoder opens, and never more of it than a valid image
// of the claimed size could need (ten bytes per decoded byte); rows are
// numbered from 1 in the messages.  Its ReadRow also takes a null row: the
// row is decoded and its pels are dropped (the decode-only pass of
// g4scan.h).
std::unique_ptr<RowSource> OpenG4Decoder(const Info &info, ByteReader read, std::string *error);
// How a CCITT stream is coded, as a PDF's CCITTFaxDecode parameters say
// it.  k < 0: Group 4; k = 0: Group 3 1-D; k > 0: Group 3 with 2-D rows.
struct FaxParams {
    int k = -1;
    bool byteAligned = false; // each row, or its end-of-line code, starts on a byte boundary
    bool endOfLine = false;   // each row follows an end-of-line code (else the data's start tells)
};
// Decodes width x length rows of a Group 4 or Group 3 stream, with the
// same bounds and messages as OpenG4Decoder; rows are 1 where the stream
// codes black.  Group 4 is OpenG4Decoder; Group 3 goes through libtiff's
// codec.  Fails with a message for the codings libtiff does not read:
// Group 3 2-D rows without end-of-line codes, byte-aligned Group 4.
std::unique_ptr<RowSource> OpenFaxDecoder(const Info &info, const FaxParams &params, ByteReader read,
                                          std::string *error);
// Codes rows as a Group 4 stream written through write, in bands coded
// in parallel on the threads the process's budget gives a sheet
// (threadbudget.h).  The same rows always give the same
// bytes (those libtiff's codec writes); they reach write in order, in
// blocks of up to 256 KiB as bands are done and the rest at Finish, which
// ends the stream with an end-of-block code.
std::unique_ptr<RowSink> OpenG4Encoder(const Info &info, ByteWriter write, std::string *error);
// After a decoder delivered every row: whether bytes of the stream remain
// past the end of the image (check reports them).  An end-of-block code and
// zero fill after the last row are not trailing data; anything else that
// follows the last row directly, or within a few end-of-line codes, is.
// The decoder is spent afterwards.
bool G4HasTrailingData(RowSource &decoder);

// --- Image files ---------------------------------------------------------

// PNG rows (1-bit grey; other grey or colour only with a threshold, else
// refused with a message that says so; threshold < 0: none given; a grey
// value below threshold becomes black) through a descriptor the caller
// opened (read from the start, whatever its position): a regular file only; more than maxPels pels (0:
// no limit), or rows the file's compressed bytes cannot hold, refused
// before any row buffer exists; the tEXt chunks go to *records when given.
std::unique_ptr<RowSource> OpenPngReaderFd(int fd, int threshold, uint64_t maxPels, TextRecords *records,
                                           std::string *error);

} // namespace raster

#endif
