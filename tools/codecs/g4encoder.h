// Group 4 (T.6) coding of our own.
//
// The coder codes a band of rows against a given reference row, so a page
// can be cut into bands that are coded independently (each band starting
// from the last row of the band above it) and whose bit strings, joined in
// order, are the page's stream.  The bits are exactly those libtiff's CCITT
// codec writes for the same rows: the same choice of pass, vertical and
// horizontal modes at every step, the same run codes, and the same end of
// block (two end-of-line codes, then zero bits to the byte boundary).
#ifndef QEL_TOOLS_G4ENCODER_H
#define QEL_TOOLS_G4ENCODER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "raster/raster.h"

namespace raster {

// A string of bits, first bit in the most significant bit of bytes[0]; the
// bits of the last byte past size() are 0.
class BitString {
public:
    uint64_t size() const { return bits_; }
    const std::vector<uint8_t> &bytes() const { return bytes_; }

    void Clear() { bytes_.clear(), bits_ = 0; }
    // Appends the low count bits of code, most significant first
    // (count <= 32).
    void Put(uint32_t code, unsigned count);
    // Appends other's bits, shifting them when this string does not end on
    // a byte boundary.
    void Append(const BitString &other);
    // Appends bits [from, to) of data (first bit in the most significant
    // bit of data[0]), 64 at a time; only the bytes those bits lie in are
    // read.
    void AppendBits(const uint8_t *data, uint64_t from, uint64_t to);
    void Reserve(std::size_t bytes) { bytes_.reserve(bytes); }
    // The bytes, leaving the string empty.
    std::vector<uint8_t> TakeBytes()
    {
        std::vector<uint8_t> taken;
        taken.swap(bytes_);
        bits_ = 0;
        return taken;
    }
    // Removes the whole bytes at the front, keeping a last partial byte.
    // Returns how many were removed.
    std::size_t DropWholeBytes();
    // The end of block: two end-of-line codes.
    void PutEndOfBlock();

private:
    friend class G4BandCoder;
    std::vector<uint8_t> bytes_;
    uint64_t bits_ = 0;
};

// Bytes a row takes in the coder's input: the packed row (raster.h) padded
// to whole 64-bit words.  What the pad holds is never looked at.
inline std::size_t G4PaddedRowBytes(uint32_t width)
{
    return (std::size_t{width} + 63) / 64 * 8;
}

// Codes count rows of width pels, each G4PaddedRowBytes(width) readable
// bytes, stride bytes apart, appending their bits to out.  reference is
// the row above the first (same layout), or null for the all-white row
// that starts a page.  Only the pels within the width are read.
void G4EncodeBand(uint32_t width, const uint8_t *reference, const uint8_t *rows, std::size_t stride, uint32_t count,
                  BitString *out);

// How the row sink splits the work.
struct G4EncoderOptions {
    unsigned threads = 0;  // coding threads: 0 the process's budget (threadbudget.h); 1 codes on the caller's thread
    uint32_t bandRows = 0; // rows per band; 0 sizes bands to about 128 KiB of rows
};

// A Group 4 row sink that codes bands of rows on a small pool of threads
// and writes their joined bits through write, in order, in blocks of up to
// 256 KiB; Finish ends the stream with the end of block.  Rows in flight
// are bounded (a few bands per thread), so memory stays a few MiB plus the
// coded bits not yet written.  OpenG4Encoder (raster.h) is this sink with
// the default options.
std::unique_ptr<RowSink> OpenG4BandEncoder(const Info &info, ByteWriter write, const G4EncoderOptions &options,
                                           std::string *error);

} // namespace raster

#endif
