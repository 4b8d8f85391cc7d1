// PNG output written by the tool itself: the chunks by hand, the image data
// deflated by ISA-L at its fastest level on a thread of its own.
//
// libpng can only deflate through zlib, which costs several times what
// ISA-L does on a page of bilevel rows, so the writer lays out the file
// itself: signature, IHDR, pHYs when the density is known, one tEXt per
// text pair, IDAT chunks of up to 256 KiB, IEND.  The caller's thread
// copies rows into bounded blocks (about 2 MiB in all, or a few rows when a
// row is larger) while the deflate thread filters and compresses them and
// writes the chunks, so decoding and deflating overlap and memory stays bounded
// whatever the page size.  libpng still reads PNG files (pngio.cpp).
#ifndef QEL_TOOLS_PNGWRITER_H
#define QEL_TOOLS_PNGWRITER_H

#include "raster/raster.h"

#include <memory>
#include <string>
#include <vector>

namespace raster {

// One text chunk: a keyword of 1 to 79 Latin-1 printable characters
// (32-126 and 161-255, no leading, trailing or doubled space), and text
// without control characters other than line feed: Latin-1 in a tEXt
// chunk, or UTF-8 (the caller's to make sure of) in an uncompressed iTXt
// chunk without a language tag.
struct PngText {
    std::string keyword;
    std::string text;
    bool utf8 = false;
};

// How rows are filtered before deflating.  Up takes the difference to the
// row above: on drawings, whose rows mostly repeat the one above, it turns
// nearly every byte into a zero, and the file is a third smaller than with
// None.  On scans dotted with noise each dot shows twice in Up, and
// None is a fifth smaller.  Adaptive lets the first of every 16 rows pick
// for them the filter whose bytes change value least often along the row
// (a run of equal bytes is one match to deflate): as small as Up on
// drawings and as None on scans, as fast as either.
enum class PngFilter { None, Up, Adaptive };

struct PngWriteOptions {
    // 1: bilevel rows as raster.h lays them out (1 = black), stored as
    // 1-bit grey; 8: rows of width bytes, 0 = black and 255 = white,
    // stored as 8-bit grey.
    int bitDepth = 1;
    std::vector<PngText> texts;
    PngFilter filter = PngFilter::Adaptive;
    // Filtering and deflating overlap the caller's decoding on a thread of
    // their own; false does them on the caller's thread, for a sheet whose
    // share of the process's threads is one.  Only a regular file is
    // written so: a pipe keeps the thread, on which SIGPIPE is blocked.
    bool deflateThread = true;
};

// Whether a text pair can be stored as its chunk; false with the reason
// in error.
bool CheckPngText(const PngText &text, std::string *error);

// A writer of info.length rows, of info's width, into fd.  The file's bytes
// go out through write(2) on fd, from the deflate thread; the descriptor
// stays the caller's (never closed here), must be open for writing, and may
// be non-blocking.  SIGPIPE is blocked on the deflate thread, so a closed
// pipe is reported as an error.  Finish returns once every byte has been
// written.  A bad size, bit depth, density or text is refused here, a
// failed write at the next WriteRow or at Finish.
std::unique_ptr<RowSink> OpenPngWriterFd(int fd, const Info &info, const PngWriteOptions &options, std::string *error);

} // namespace raster

#endif
