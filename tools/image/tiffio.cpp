// TIFF files: probing a page, carrying Group 4 strips over unchanged,
// writing a Group 4 TIFF around given data, and decoding any bilevel (or,
// with a threshold, grey and colour) page row by row.
#include "raster.h"
#include "tiffmsg.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace raster {
namespace {

// Bytes asked of a ByteReader at a time when streaming a strip to a file.
constexpr std::size_t kCopyChunk = std::size_t{1} << 20;

// A TIFF file opened on one page, with libtiff's messages collected.
struct TiffFile {
    // Declared before tif so that it is destroyed after it: the handle's options are made with a
    // pointer to messages, and closing the file may still report through it.
    TiffMessages messages;
    TiffHandle tif;
    // Pages in the file, capped at 65535 by Open.
    uint16_t pages = 0;

    // page counts from 0, while the messages count from 1. After a false return the other methods
    // must not be used, as tif may be null or stand on another page.
    bool Open(const std::string &path, uint16_t page, std::string *error)
    {
        TiffOptions opts = MakeTiffOptions(&messages);
        tif.reset(TIFFOpenExt(path.c_str(), "r", opts.get()));
        if (!tif) {
            *error = Explain("not a readable TIFF file", messages);
            return false;
        }
        const tdir_t count = TIFFNumberOfDirectories(tif.get());
        // Only the stored count is capped. The range check below uses the full count, so its
        // message gives the true number of pages.
        pages = static_cast<uint16_t>(std::min<tdir_t>(count, std::numeric_limits<uint16_t>::max()));
        if (page >= count) {
            *error = "there is no page " + std::to_string(page + 1) + ": the file has " + std::to_string(count) +
                     (count == 1 ? " page" : " pages");
            return false;
        }
        // TIFFOpenExt has already read the first directory, so only later pages need a seek.
        if (page != 0 && !TIFFSetDirectory(tif.get(), page)) {
            *error = Explain("page " + std::to_string(page + 1) + " cannot be read", messages);
            return false;
        }
        return true;
    }

    // For tags that libtiff stores as 16 bits only: TIFFGetField is variadic and writes through
    // the pointer in the tag's own type, so a 32-bit tag would overrun v. Those go through Long.
    uint16_t Short(ttag_t tag, uint16_t absent) const
    {
        uint16_t v = absent;
        return TIFFGetField(tif.get(), tag, &v) ? v : absent;
    }
    uint32_t Long(ttag_t tag) const
    {
        uint32_t v = 0;
        return TIFFGetField(tif.get(), tag, &v) ? v : 0;
    }

    // A dpi of 0 means the density is unknown, either because the resolution is missing or not a
    // positive finite number, or because its unit is not absolute. Only the density along the row
    // is read.
    Info PageInfo() const
    {
        Info info{Long(TIFFTAG_IMAGEWIDTH), Long(TIFFTAG_IMAGELENGTH), 0};
        float x = 0;
        if (TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &x) && std::isfinite(x) && x > 0) {
            switch (Short(TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH)) {
            case RESUNIT_INCH:
                info.dpi = x;
                break;
            case RESUNIT_CENTIMETER:
                // Pels per centimetre become pels per inch: 100 per centimetre gives 254 dpi.
                info.dpi = x * 2.54;
                break;
            default: // no absolute unit: the density is unknown
                break;
            }
        }
        return info;
    }

    // True when the strip's bytes can be copied as they stand into a file laid out as G4TiffWriter
    // does it: one strip of one-bit pels, white as zero, first bit leftmost, no uncompressed mode.
    // A page without a photometric tag counts as MinIsBlack here and so fails the test.
    bool IsG4SingleStrip() const
    {
        // Stays 0 when the tag is absent, which means that no uncompressed mode is declared.
        uint32_t options = 0;
        TIFFGetField(tif.get(), TIFFTAG_GROUP4OPTIONS, &options);
        return Short(TIFFTAG_COMPRESSION, COMPRESSION_NONE) == COMPRESSION_CCITTFAX4 && !TIFFIsTiled(tif.get()) &&
               TIFFNumberOfStrips(tif.get()) == 1 && Short(TIFFTAG_BITSPERSAMPLE, 1) == 1 &&
               Short(TIFFTAG_SAMPLESPERPIXEL, 1) == 1 &&
               Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) == PHOTOMETRIC_MINISWHITE &&
               Short(TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) == FILLORDER_MSB2LSB &&
               (options & GROUP4OPT_UNCOMPRESSED) == 0;
    }
};

// ---- writing ------------------------------------------------------------

// A new one-page Group 4 TIFF whose single strip the caller then supplies.
struct G4TiffWriter {
    // Must outlive tif, as in TiffFile, hence the order of these two members.
    TiffMessages messages;
    TiffHandle tif;
    std::string path;

    // The calls go Open, then Append one or more times, then Close. Only Close reports whether the
    // file was completed; destroying the writer without it closes the handle but tells the caller
    // nothing.
    bool Open(const std::string &name, const Info &info, std::string *error)
    {
        path = name;
        if (info.width == 0 || info.length == 0) {
            *error = "the image has no pels (width " + std::to_string(info.width) + ", length " +
                     std::to_string(info.length) + ")";
            return false;
        }
        TiffOptions opts = MakeTiffOptions(&messages);
        tif.reset(TIFFOpenExt(path.c_str(), "w", opts.get()));
        if (!tif) {
            *error = Explain("cannot create the TIFF file", messages);
            return false;
        }
        TIFF *t = tif.get();
        // One strip holds all the rows because ROWSPERSTRIP equals the length, so Append can put
        // everything in strip 0. The tags have to be set before the first strip data is written.
        bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, info.width) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, info.length) &&
                  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1) && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1) &&
                  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) &&
                  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) &&
                  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) &&
                  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, info.length);
        // With an unknown density the resolution tags are left out, and PageInfo then reads the
        // file back as dpi 0. Both directions get the same value, since Info holds only one.
        if (ok && info.dpi > 0)
            ok = TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(info.dpi)) &&
                 TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(info.dpi)) &&
                 TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        if (!ok) {
            *error = Explain("cannot set up the TIFF file", messages);
            return false;
        }
        return true;
    }

    // Appends bytes to the strip.
    bool Append(const void *data, std::size_t count, std::string *error)
    {
        // Successive raw writes to the same strip follow each other and add to its byte count, so
        // a strip can arrive in pieces. The cast is there because libtiff takes a non-const
        // pointer.
        if (TIFFWriteRawStrip(tif.get(), 0, const_cast<void *>(data), static_cast<tmsize_t>(count)) < 0) {
            *error = Explain("writing the TIFF file failed", messages);
            return false;
        }
        return true;
    }

    bool Close(std::string *error)
    {
        // The flush writes the directory and comes before the handle is closed because TIFFClose
        // returns nothing: a failure at that point, such as a full disk, could not be told from
        // its result.
        const bool ok = TIFFFlush(tif.get()) == 1;
        tif.reset();
        if (!ok) {
            *error = Explain("writing the TIFF file failed", messages);
            return false;
        }
        return true;
    }
};

// ---- decoding -------------------------------------------------------------

// How the samples of a page become grey values.
enum class Layout { Bilevel, Grey, Palette, Rgb };

// Hands out rows from the top with 1 = black and the pad bits zero, whatever the page's own
// layout. Open picks the layout once; ReadRow then either copies the packed bits or compares each
// pel's Grey value with the threshold.
class TiffReader final : public RowSource {
public:
    bool Open(const std::string &path, uint16_t page, int threshold, std::string *error);
    const Info &info() const override { return info_; }
    bool ReadRow(uint8_t *row) override;
    uint32_t rowsRead() const override { return rows_; }
    const std::string &error() const override { return error_; }

private:
    bool Refuse(const std::string &why, std::string *error) const
    {
        *error = why;
        return false;
    }
    // Grey value (0 black .. 255 white) of sample i of a row of samples.
    unsigned Sample(const uint8_t *line, std::size_t i) const;
    // Grey value (0 black .. 255 white) of pel x, made from one or more samples according to
    // layout_.
    unsigned Grey(const uint8_t *line, uint32_t x) const;

    TiffFile file_;
    Info info_;
    Layout layout_ = Layout::Bilevel;
    bool invert_ = false;   // MinIsBlack bilevel, or MinIsWhite grey
    uint16_t bits_ = 1;     // per sample
    uint16_t samples_ = 1;  // per pel
    // Pels with a grey below this become black; negative means none was given, and then only
    // bilevel pages open.
    int threshold_ = -1;
    std::vector<uint8_t> palette_; // grey of each colour index
    // Its size also bounds the look-ahead in Sample.
    std::vector<uint8_t> line_;    // one scanline as libtiff gives it
    uint32_t rows_ = 0;
    std::string error_;
};

bool TiffReader::Open(const std::string &path, uint16_t page, int threshold, std::string *error)
{
    if (!file_.Open(path, page, error))
        return false;
    TIFF *tif = file_.tif.get();
    info_ = file_.PageInfo();
    threshold_ = threshold;
    if (info_.width == 0 || info_.length == 0)
        return Refuse("the page has no pels (width " + std::to_string(info_.width) + ", length " +
                          std::to_string(info_.length) + ")",
                      error);
    if (TIFFIsTiled(tif))
        return Refuse("tiled TIFF pages are not supported", error);

    bits_ = file_.Short(TIFFTAG_BITSPERSAMPLE, 1);
    samples_ = file_.Short(TIFFTAG_SAMPLESPERPIXEL, 1);
    // A missing photometric tag is read as white-is-zero for one-bit, one-sample pages and as
    // black-is-zero for all others.
    uint16_t photometric = file_.Short(TIFFTAG_PHOTOMETRIC, bits_ == 1 && samples_ == 1 ? PHOTOMETRIC_MINISWHITE
                                                                                          : PHOTOMETRIC_MINISBLACK);
    if (photometric == PHOTOMETRIC_YCBCR && file_.Short(TIFFTAG_COMPRESSION, 0) == COMPRESSION_JPEG) {
        // This has to precede TIFFScanlineSize below: the colour mode changes the size of a
        // decoded row when the chroma is subsampled.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB); // libjpeg converts to RGB
        photometric = PHOTOMETRIC_RGB;
    }
    if (file_.Short(TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) != SAMPLEFORMAT_UINT)
        return Refuse("pages with signed or floating-point samples are not supported", error);
    if (samples_ > 1 && file_.Short(TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) != PLANARCONFIG_CONTIG)
        return Refuse("pages with separate colour planes are not supported", error);

    const bool grey = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
    if (grey && bits_ == 1 && samples_ == 1) {
        layout_ = Layout::Bilevel;
        // Rows leave here with 1 = black, so bilevel pages that store black as 0 are flipped. For
        // grey layouts the flag has the opposite sense, as Grey must return 0 for black.
        invert_ = photometric == PHOTOMETRIC_MINISBLACK;
    } else {
        const std::string what =
            grey ? "a grey page with " + std::to_string(bits_) + " bits per sample"
                 : "a colour page (" + std::to_string(samples_) + " samples of " + std::to_string(bits_) + " bits)";
        const bool deep = bits_ == 8 || bits_ == 16;
        if (grey && (bits_ == 2 || bits_ == 4 || deep)) {
            layout_ = Layout::Grey;
            invert_ = photometric == PHOTOMETRIC_MINISWHITE;
        } else if (photometric == PHOTOMETRIC_PALETTE && bits_ <= 8 && samples_ == 1) {
            layout_ = Layout::Palette;
        } else if (photometric == PHOTOMETRIC_RGB && deep && samples_ >= 3) {
            layout_ = Layout::Rgb;
        } else {
            return Refuse("unsupported page: photometric interpretation " + std::to_string(photometric) + ", " +
                              std::to_string(samples_) + " samples of " + std::to_string(bits_) + " bits",
                          error);
        }
        // Checked after the layout, so that a page no threshold could help is refused as
        // unsupported rather than with advice to give one.
        if (threshold < 0)
            return Refuse("not a bilevel image: " + what + "; give a threshold to make it bilevel", error);
        if (layout_ == Layout::Palette) {
            uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
            if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b))
                return Refuse("the palette page has no colour map", error);
            // The colour map has one entry for each possible index, 2 to the power of bits_, so
            // whatever Sample returns is a valid index into palette_.
            palette_.resize(std::size_t{1} << bits_);
            for (std::size_t i = 0; i < palette_.size(); ++i)
                palette_[i] = static_cast<uint8_t>((299u * (r[i] >> 8) + 587u * (g[i] >> 8) + 114u * (b[i] >> 8)) / 1000);
        }
    }
    const tmsize_t size = TIFFScanlineSize(tif);
    if (size <= 0)
        return Refuse(Explain("the page's rows have no size", file_.messages), error);
    line_.resize(static_cast<std::size_t>(size));
    return true;
}

// Samples of 16 bits are cut to their high byte, so the result is at most 255; shorter ones come
// back unscaled, 0 to 2^bits_ - 1.
unsigned TiffReader::Sample(const uint8_t *line, std::size_t i) const
{
    switch (bits_) {
    case 16: {
        // libtiff has already put 16-bit samples in the machine's byte order; memcpy avoids an
        // unaligned read.
        uint16_t v;
        std::memcpy(&v, line + 2 * i, 2);
        return v >> 8;
    }
    case 8:
        return line[i];
    default: { // fewer than 8 bits, packed without regard to byte boundaries
        const std::size_t bit = i * bits_;
        const std::size_t at = bit / 8;
        // A two-byte window holds any sample of up to 7 bits, even across a byte boundary. With 3
        // bits and i = 2, the sample starts at bit 6 of byte 0 and the shift is 16 - 3 - 6 = 7.
        // Past the end of the line a zero byte stands in.
        const unsigned pair = unsigned{line[at]} << 8 | (at + 1 < line_.size() ? line[at + 1] : 0u);
        return (pair >> (16 - bits_ - bit % 8)) & ((1u << bits_) - 1);
    }
    }
}

unsigned TiffReader::Grey(const uint8_t *line, uint32_t x) const
{
    switch (layout_) {
    case Layout::Grey: {
        const unsigned max = bits_ >= 8 ? 255 : (1u << bits_) - 1;
        // Stretches the sample to 0..255: for 4 bits, 5 becomes 5 * 255 / 15 = 85. Only the first
        // sample of a pel counts; further ones, such as alpha, are skipped by the stride.
        const unsigned v = Sample(line, std::size_t{x} * samples_) * 255 / max;
        return invert_ ? 255 - v : v;
    }
    case Layout::Palette:
        return palette_[Sample(line, x)];
    case Layout::Rgb: {
        const std::size_t i = std::size_t{x} * samples_;
        return (299 * Sample(line, i) + 587 * Sample(line, i + 1) + 114 * Sample(line, i + 2)) / 1000;
    }
    case Layout::Bilevel:
        // ReadRow copies bilevel rows without calling Grey.
        break;
    }
    return 255;
}

bool TiffReader::ReadRow(uint8_t *row)
{
    // An error is final: after a failed row, or a call past the last one, every further call
    // returns false with the first message kept.
    if (!error_.empty())
        return false;
    if (rows_ >= info_.length) {
        error_ = "all " + std::to_string(info_.length) + " rows have been read";
        return false;
    }
    // Cleared for each row because the test below takes any reported error as a failure, even when
    // the scanline call itself succeeds; an older message must not condemn this row.
    file_.messages.Clear();
    if (TIFFReadScanline(file_.tif.get(), line_.data(), rows_, 0) < 0 || file_.messages.error) {
        error_ = Explain("undecodable data at row " + std::to_string(rows_ + 1), file_.messages);
        return false;
    }
    const std::size_t bytes = RowBytes(info_.width);
    if (layout_ == Layout::Bilevel) {
        // With one bit per pel the scanline is already packed as our rows are, first pel in the
        // top bit.
        std::memcpy(row, line_.data(), bytes);
        if (invert_)
            for (std::size_t i = 0; i < bytes; ++i)
                row[i] = static_cast<uint8_t>(~row[i]);
    } else {
        // Starts all white, then sets the bits of dark pels. With a threshold of 128, grey 127
        // turns black and 128 stays white; a threshold of 0 leaves the row white.
        std::memset(row, 0, bytes);
        for (uint32_t x = 0; x < info_.width; ++x)
            if (static_cast<int>(Grey(line_.data(), x)) < threshold_)
                row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    // Clears the pad bits, which the inversion above may have set. A width of 13 takes 2 bytes
    // with 3 spare bits, so the last byte is masked with 0xf8.
    if (const unsigned spare = bytes * 8 - info_.width)
        row[bytes - 1] &= static_cast<uint8_t>(0xff << spare);
    ++rows_;
    return true;
}

} // namespace

// Reads only the tags and decodes nothing, so a page with damaged image data can still be probed.
// out is untouched on failure.
bool ProbeTiff(const std::string &path, uint16_t page, TiffPage *out, std::string *error)
{
    TiffFile file;
    if (!file.Open(path, page, error))
        return false;
    out->info = file.PageInfo();
    out->g4SingleStrip = file.IsG4SingleStrip();
    out->pages = file.pages;
    return true;
}

bool ReadTiffG4Strip(const std::string &path, uint16_t page, std::vector<uint8_t> *bytes, std::string *error)
{
    TiffFile file;
    if (!file.Open(path, page, error))
        return false;
    if (!file.IsG4SingleStrip()) {
        *error = "the page is not a single Group 4 strip (white is zero, first bit leftmost)";
        return false;
    }
    // The strip cannot be larger than the file; a count that says so is
    // refused before any memory is taken for it.
    const uint64_t count = TIFFGetStrileByteCount(file.tif.get(), 0);
    struct stat st {};
    // If stat fails the size counts as 0, and the test below then refuses every strip.
    const uint64_t fileSize = ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    if (count == 0 || count > fileSize) {
        *error = "the Group 4 strip's byte count (" + std::to_string(count) + ") does not fit the file";
        return false;
    }
    bytes->resize(static_cast<std::size_t>(count));
    file.messages.Clear();
    const tmsize_t got = TIFFReadRawStrip(file.tif.get(), 0, bytes->data(), static_cast<tmsize_t>(count));
    // A short read is a failure too, and the buffer is emptied so that no partial strip is left
    // with the caller.
    if (got != static_cast<tmsize_t>(count)) {
        bytes->clear();
        *error = Explain("reading the Group 4 strip failed", file.messages);
        return false;
    }
    return true;
}

bool WriteTiffG4(const std::string &path, const Info &info, const std::vector<uint8_t> &g4, std::string *error)
{
    // Tested before the writer opens, as opening creates or truncates the file at path.
    if (g4.empty()) {
        *error = "there is no Group 4 data to write";
        return false;
    }
    G4TiffWriter writer;
    // Stops at the first step that fails, whose message is the one in error.
    return writer.Open(path, info, error) && writer.Append(g4.data(), g4.size(), error) && writer.Close(error);
}

// Same file as WriteTiffG4 without holding the whole strip in memory. Emptiness shows only after
// the first read, when the file already exists, so a false return can leave a file at path.
bool WriteTiffG4Stream(const std::string &path, const Info &info, ByteReader g4, std::string *error)
{
    G4TiffWriter writer;
    if (!writer.Open(path, info, error))
        return false;
    std::vector<uint8_t> chunk(kCopyChunk);
    uint64_t total = 0;
    for (;;) {
        // The reader returns the number of bytes it put in chunk, 0 at the end, or a negative
        // value on failure. Short reads are fine, since each piece is appended as it comes.
        const int64_t got = g4(chunk.data(), chunk.size());
        if (got < 0) {
            *error = "reading the Group 4 data failed";
            return false;
        }
        if (got == 0)
            break;
        if (!writer.Append(chunk.data(), static_cast<std::size_t>(got), error))
            return false;
        total += static_cast<uint64_t>(got);
    }
    if (total == 0) {
        *error = "there is no Group 4 data to write";
        return false;
    }
    return writer.Close(error);
}

// Null with a message when the page cannot be opened. A negative threshold accepts bilevel pages
// only; for those, any threshold is ignored.
std::unique_ptr<RowSource> OpenTiffReader(const std::string &path, uint16_t page, int threshold, std::string *error)
{
    auto reader = std::make_unique<TiffReader>();
    if (!reader->Open(path, page, threshold, error))
        return nullptr;
    return reader;
}

} // namespace raster
