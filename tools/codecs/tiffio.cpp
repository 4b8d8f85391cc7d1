// TIFF files: probing a page, carrying Group 4 strips over unchanged,
// writing a Group 4 TIFF around given data, and decoding any bilevel (or,
// with a threshold, grey and colour) page row by row.
#include "g4strips.h"
#include "raster/raster.h"
#include "transforms/rowops.h"
#include "tiffmsg.h"
#include "tiffpages.h"
#include "files/readat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace raster {
namespace {

// Group 4 pages of more strips than this are decoded by libtiff's strip
// reader: each strip held apart costs a record of its own.
constexpr uint32_t kMaxOwnStrips = 4096;

// libtiff's I/O over a descriptor the caller owns, with a position of its
// own (pread/pwrite), so that several handles on one descriptor, or the
// caller's own reads, never move each other's place.
struct FdClient {
    // Borrowed: ClientClose frees this struct but leaves the descriptor open, so the caller must
    // keep it open as long as the TIFF handle lives.
    int fd = -1;
    // Byte offset of the handle's next read or write, moved only by ClientRead, ClientWrite and
    // ClientSeek.
    uint64_t pos = 0;
};

// A short read returns the bytes it got and moves the position by just that many. Getting nothing
// for a request of one byte or more returns -1, so libtiff sees the end of the file and a failed
// read alike.
tmsize_t ClientRead(thandle_t h, void *buffer, tmsize_t size)
{
    auto *c = static_cast<FdClient *>(h);
    if (size < 0)
        return -1;
    const std::size_t done = files::ReadAt(c->fd, buffer, static_cast<std::size_t>(size), c->pos);
    c->pos += done;
    return done > 0 || size == 0 ? static_cast<tmsize_t>(done) : -1;
}

// Loops until the whole block is out, since pwrite may take only part of it. After a failure the
// position stays behind the parts already written, and the caller gets -1 rather than a partial
// count.
tmsize_t ClientWrite(thandle_t h, void *data, tmsize_t size)
{
    auto *c = static_cast<FdClient *>(h);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t put = ::pwrite(c->fd, static_cast<const char *>(data) + done,
                                     static_cast<std::size_t>(size - done), static_cast<off_t>(c->pos));
        if (put < 0 && errno == EINTR)
            continue;
        // A write that takes nothing counts as a failure; going round again could loop without
        // end.
        if (put <= 0)
            return -1;
        done += put;
        c->pos += static_cast<uint64_t>(put);
    }
    return done;
}

// An origin other than SEEK_CUR or SEEK_END leaves base at 0, which makes the offset absolute.
toff_t ClientSeek(thandle_t h, toff_t offset, int whence)
{
    auto *c = static_cast<FdClient *>(h);
    uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = c->pos;
    else if (whence == SEEK_END) {
        struct stat st {};
        if (::fstat(c->fd, &st) != 0)
            return static_cast<toff_t>(-1);
        base = static_cast<uint64_t>(st.st_size);
    }
    // The offset is unsigned, so a step backwards arrives as a huge value and the sum wraps to the
    // right place: 100 plus the unsigned form of -8 gives 92.
    c->pos = base + offset;
    return c->pos;
}

// Frees the FdClient that OpenOnFd made; the descriptor in it belongs to the caller and is left
// alone.
int ClientClose(thandle_t h)
{
    delete static_cast<FdClient *>(h);
    return 0;
}

// A failed fstat is reported as size 0, the callback having no other way to signal an error.
toff_t ClientSize(thandle_t h)
{
    struct stat st {};
    return ::fstat(static_cast<FdClient *>(h)->fd, &st) == 0 ? static_cast<toff_t>(st.st_size) : 0;
}

// Returning 0 tells libtiff that the file cannot be mapped, so it fetches everything through
// ClientRead.
int ClientMap(thandle_t, void **, toff_t *)
{
    return 0;
}
// ClientMap hands out no mapping, so there is nothing to release.
void ClientUnmap(thandle_t, void *, toff_t) {}

// The new FdClient belongs to the TIFF handle once the open succeeds, and ClientClose deletes it
// with the handle. The position starts at 0 whatever the descriptor's own offset is.
TIFF *OpenOnFd(int fd, const char *name, const char *mode, TIFFOpenOptions *opts)
{
    auto *client = new FdClient{fd, 0};
    TIFF *tif = TIFFClientOpenExt(name, mode, client, ClientRead, ClientWrite, ClientSeek, ClientClose, ClientSize,
                                  ClientMap, ClientUnmap, opts);
    if (tif == nullptr)
        delete client; // libtiff closes the handle only once it has one
    return tif;
}

// A TIFF file opened on one page, with libtiff's messages collected.
struct TiffFile {
    // Its address goes into the options the handle is opened with. Being declared before tif, it
    // is destroyed after it, so it is still there while the handle closes.
    TiffMessages messages;
    TiffHandle tif;
    // Stays 0 until OpenFd succeeds, and with 0 SetPage refuses every page.
    uint32_t pages = 0;
    // Size at the time of opening: the bound for strip offsets, for raw strip byte counts and for
    // the rows of uncompressed pages.
    uint64_t fileSize = 0;

    // Reads through a duplicate of fd, which stays the caller's.
    bool OpenFd(int fd, const std::string &name, std::string *error)
    {
        // Reads go to absolute offsets and the checks need a file size, so a pipe or device is
        // turned away before libtiff sees it.
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            *error = "not a regular file";
            return false;
        }
        fileSize = static_cast<uint64_t>(st.st_size);
        TiffOptions opts = MakeTiffOptions(&messages);
        tif.reset(OpenOnFd(fd, name.c_str(), "r", opts.get()));
        if (!tif) {
            *error = Explain("not a readable TIFF file", messages);
            return false;
        }
        const tdir_t count = TIFFNumberOfDirectories(tif.get());
        pages = static_cast<uint32_t>(count);
        return true;
    }

    // Pages count from 0 here and from 1 in the messages: asking for page 3 of a three-page file
    // says there is no page 4. The other methods that read tags or strips work on whichever page
    // was set last.
    bool SetPage(uint32_t page, std::string *error)
    {
        if (page >= pages) {
            *error = "there is no page " + std::to_string(page + 1) + ": the file has " + std::to_string(pages) +
                     (pages == 1 ? " page" : " pages");
            return false;
        }
        // The next page is the next directory: reading on from here keeps a
        // document split page by page linear, where setting the directory
        // walks the chain from the first page each time.
        const tdir_t current = TIFFCurrentDirectory(tif.get());
        // The largest tdir_t value stands for no current directory. Without that test, adding 1 to
        // it would wrap to 0 and make page 0 pass for the next one.
        const bool next = current != static_cast<tdir_t>(-1) && page == static_cast<uint32_t>(current) + 1;
        // A page already current is not read again. After page 4, page 5 is reached by reading on,
        // while page 2 is reached by TIFFSetDirectory.
        const bool moved = page == current || (next ? TIFFReadDirectory(tif.get())
                                                    : TIFFSetDirectory(tif.get(), static_cast<tdir_t>(page)));
        if (!moved) {
            *error = Explain("page " + std::to_string(page + 1) + " cannot be read", messages);
            return false;
        }
        return true;
    }

    // Whether the current page's strip (or tile) offsets and byte counts
    // have one entry for each strip, read from the directory itself, and
    // every strip begins within the file: libtiff 4.5 writes past its own
    // buffer otherwise.
    bool StripTagsFit(std::string *error) const
    {
        TIFF *t = tif.get();
        // TiffFile keeps no descriptor itself, so it is taken back from the client record given to
        // libtiff in OpenOnFd.
        const int fd = static_cast<FdClient *>(TIFFClientdata(t))->fd;
        const bool big = TIFFIsBigTIFF(t) != 0, swap = TIFFIsByteSwapped(t) != 0;
        // Puts an unsigned number together from its bytes, the first byte lowest, or highest when
        // the order is swapped: the bytes 01 00 give 1 unswapped and 256 swapped.
        auto number = [&](const unsigned char *p, int bytes) {
            uint64_t v = 0;
            for (int i = 0; i < bytes; ++i)
                v |= uint64_t{p[swap ? bytes - 1 - i : i]} << (8 * i);
            return v;
        };
        const uint64_t at = TIFFCurrentDirOffset(t);
        // A classic directory has a 2-byte entry count and 12-byte entries: tag 2, type 2, value
        // count 4, value 4. BigTIFF has an 8-byte entry count and 20-byte entries, as its value
        // count and value take 8 bytes each.
        const int countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12, valueCount = big ? 8 : 4;
        unsigned char head[8];
        if (::pread(fd, head, countBytes, static_cast<off_t>(at)) != countBytes)
            return true; // libtiff read this directory: it says what is wrong
        // The cap keeps the table to 4096 * 20 = 81920 bytes at most, however many entries the
        // file claims.
        const uint64_t entries = std::min<uint64_t>(number(head, countBytes), 4096);
        std::vector<unsigned char> table(entries * entryBytes);
        if (::pread(fd, table.data(), table.size(), static_cast<off_t>(at + countBytes)) !=
            static_cast<ssize_t>(table.size()))
            return true;
        // libtiff's own figure for how many strips the page has, against which the counts stored
        // in the directory are compared below.
        const uint64_t strips = TIFFNumberOfStrips(t);
        // A strip that begins past the end of the file, likewise.
        for (uint32_t s = 0; s < strips && s < (uint32_t{1} << 24); ++s) {
            const uint64_t offset = TIFFGetStrileOffset(t, s);
            // An offset equal to the file size already fails: in a file of 1000 bytes the last
            // byte is number 999. A strip with a byte count of 0 passes whatever its offset.
            if (offset >= fileSize && TIFFGetStrileByteCount(t, s) > 0) {
                *error = "the page's strip " + std::to_string(s + 1) + " begins at byte " + std::to_string(offset) +
                         ", past the end of the file (" + std::to_string(fileSize) + " bytes)";
                return false;
            }
        }
        for (uint64_t i = 0; i < entries; ++i) {
            const unsigned char *e = table.data() + i * entryBytes;
            const uint64_t tag = number(e, 2);
            if (tag != TIFFTAG_STRIPOFFSETS && tag != TIFFTAG_STRIPBYTECOUNTS && tag != TIFFTAG_TILEOFFSETS &&
                tag != TIFFTAG_TILEBYTECOUNTS)
                continue;
            // Skips the tag and the type, two bytes each in both formats. The count is of values,
            // not bytes, so it can be compared with the number of strips directly.
            const uint64_t count = number(e + 4, valueCount);
            if (count != strips) {
                *error = "the page has " + std::to_string(count) + " strip " +
                         (tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_TILEOFFSETS ? "offsets" : "byte counts") +
                         " for its " + std::to_string(strips) + (strips == 1 ? " strip" : " strips");
                return false;
            }
        }
        return true;
    }

    // TIFFGetField returns 0 for a tag the page does not have, and absent is the answer then. The
    // tag must be one libtiff stores in 16 bits, since the pointer goes through variable arguments
    // that no compiler checks.
    uint16_t Short(ttag_t tag, uint16_t absent) const
    {
        uint16_t v = absent;
        return TIFFGetField(tif.get(), tag, &v) ? v : absent;
    }
    // The same for tags held in 32 bits, with 0 for an absent one; a page without a width or
    // length therefore shows up as having no pels.
    uint32_t Long(ttag_t tag) const
    {
        uint32_t v = 0;
        return TIFFGetField(tif.get(), tag, &v) ? v : 0;
    }

    // Dots per inch, or 0 when unknown. A value that is not finite or not above zero is unknown
    // too, and a missing unit counts as inches.
    double Resolution(ttag_t tag) const
    {
        float v = 0;
        if (!TIFFGetField(tif.get(), tag, &v) || !std::isfinite(v) || v <= 0)
            return 0;
        switch (Short(TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH)) {
        case RESUNIT_INCH:
            return v;
        case RESUNIT_CENTIMETER:
            // 118.11 dots per centimetre make about 300 per inch.
            return v * 2.54;
        default:
            return 0; // no absolute unit: the density is unknown
        }
    }

    // Returns a copy because libtiff's string belongs to the handle and does not outlast a change
    // of directory. An absent tag gives an empty string.
    std::string Text(ttag_t tag) const
    {
        const char *v = nullptr;
        return TIFFGetField(tif.get(), tag, &v) && v != nullptr ? std::string(v) : std::string();
    }

    Info PageInfo() const
    {
        return Info{Long(TIFFTAG_IMAGEWIDTH), Long(TIFFTAG_IMAGELENGTH), Resolution(TIFFTAG_XRESOLUTION)};
    }

    SheetMeta PageMeta() const
    {
        SheetMeta meta;
        meta.width = Long(TIFFTAG_IMAGEWIDTH);
        meta.length = Long(TIFFTAG_IMAGELENGTH);
        meta.dpiX = Resolution(TIFFTAG_XRESOLUTION);
        meta.dpiY = Resolution(TIFFTAG_YRESOLUTION);
        if (meta.dpiY == 0)
            meta.dpiY = meta.dpiX; // one density stated: square pels
        const uint16_t orientation = Short(TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        // A number that has no counterpart falls back to the normal orientation rather than
        // failing the page.
        meta.orientation = OrientationFromTiff(orientation).value_or(CalsNormalOrientation);
        meta.records = RecordsFromDescription(Text(TIFFTAG_IMAGEDESCRIPTION));
        const std::string name = Text(TIFFTAG_DOCUMENTNAME);
        // BeginPage stores srcdocid both among the description's records and as the document name.
        // The name is taken here only when the records lack that keyword, so it does not appear
        // twice.
        const bool described =
            std::any_of(meta.records.begin(), meta.records.end(), [](const auto &r) { return r.first == "srcdocid"; });
        if (!name.empty() && !described)
            meta.records.insert(meta.records.begin(), {"srcdocid", name});
        return meta;
    }

    // Bilevel Group 4 in strips, without uncompressed mode: what our
    // Group 4 handling takes, with either fill order (the bits of the other
    // are reversed as they are read).
    bool IsG4Strips() const
    {
        // TIFFGetField leaves this at 0 when the tag is missing, which reads as uncompressed mode
        // not allowed.
        uint32_t options = 0;
        TIFFGetField(tif.get(), TIFFTAG_GROUP4OPTIONS, &options);
        const uint16_t fill = Short(TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        // A page without a compression tag counts as uncompressed and fails at the first test. The
        // photometric interpretation is not looked at here; callers check it themselves.
        return Short(TIFFTAG_COMPRESSION, COMPRESSION_NONE) == COMPRESSION_CCITTFAX4 && !TIFFIsTiled(tif.get()) &&
               TIFFNumberOfStrips(tif.get()) >= 1 && Short(TIFFTAG_BITSPERSAMPLE, 1) == 1 &&
               Short(TIFFTAG_SAMPLESPERPIXEL, 1) == 1 && (fill == FILLORDER_MSB2LSB || fill == FILLORDER_LSB2MSB) &&
               (options & GROUP4OPT_UNCOMPRESSED) == 0;
    }

    bool WhiteIsZero() const { return Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) == PHOTOMETRIC_MINISWHITE; }

    // A page whose one strip can be carried over as it stands (once its
    // bits are in order).
    bool IsG4SingleStrip() const
    {
        // A missing photometric tag counts as black-is-zero here and as white-is-zero in
        // IsG4Recoded. So a one-strip page without the tag is not carried over as it stands but
        // re-coded.
        return IsG4Strips() && TIFFNumberOfStrips(tif.get()) == 1 &&
               Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) == PHOTOMETRIC_MINISWHITE;
    }

    // Group 4 that is not carried over as it stands but re-coded from its
    // strips as one stream.
    bool IsG4Recoded() const
    {
        const uint16_t photometric = Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        // Excluding single strips keeps the two answers apart: no page is both carried over and
        // re-coded. The strip limit matters because ReadRawStrips holds every strip in memory at
        // once.
        return IsG4Strips() && !IsG4SingleStrip() && TIFFNumberOfStrips(tif.get()) <= kMaxOwnStrips &&
               (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
    }

    // Every strip of the current page, first bit leftmost.
    bool ReadRawStrips(std::vector<std::vector<uint8_t>> *strips, uint32_t *rowsPerStrip, std::string *error)
    {
        // All strips draw on one budget, the file's size. In a file of 1000 bytes with strips
        // claiming 600 and 500, the first leaves 400 and the second is refused.
        const uint32_t count = TIFFNumberOfStrips(tif.get());
        strips->assign(count, {});
        uint64_t budget = fileSize;
        for (uint32_t i = 0; i < count; ++i)
            if (!ReadRawStrip(i, &budget, &(*strips)[i], error))
                return false;
        const uint32_t length = Long(TIFFTAG_IMAGELENGTH);
        *rowsPerStrip = length;
        // A missing tag leaves the page's length in place, meaning one strip for the whole page.
        // The largest 32-bit value, which TIFF uses for the same meaning, is cut to the length
        // below.
        TIFFGetField(tif.get(), TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        *rowsPerStrip = std::min(*rowsPerStrip, length);
        return true;
    }

    // The page re-coded as one Group 4 stream.
    bool ReadRecoded(std::vector<uint8_t> *bytes, std::string *error)
    {
        // Joining the strips' bytes would not do: each Group 4 strip in a TIFF is coded against a
        // white line of its own, so its first row does not refer to the last row of the strip
        // before. For a black-is-zero page the flag passed on is true.
        std::vector<std::vector<uint8_t>> strips;
        uint32_t rowsPerStrip = 0;
        return ReadRawStrips(&strips, &rowsPerStrip, error) &&
               RecodeG4Strips(PageInfo(), strips, rowsPerStrip,
                              Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) == PHOTOMETRIC_MINISBLACK, bytes,
                              error);
    }

    // The raw bytes of strip index of the current page, first bit
    // leftmost.  No strip is larger than the file, nor are all of them
    // together (*budget: what of the file remains to be claimed); a count
    // that says otherwise is refused before any memory is taken for it.
    bool ReadRawStrip(uint32_t index, uint64_t *budget, std::vector<uint8_t> *bytes, std::string *error)
    {
        const uint64_t count = TIFFGetStrileByteCount(tif.get(), index);
        // Passing this test also means that the subtraction below cannot wrap under zero.
        if (count == 0 || count > *budget) {
            *error = "the Group 4 strip's byte count (" + std::to_string(count) + ") does not fit the file";
            return false;
        }
        *budget -= count;
        bytes->resize(static_cast<std::size_t>(count));
        // Drops older messages, so that an error explained below comes from this read alone.
        messages.Clear();
        const tmsize_t got = TIFFReadRawStrip(tif.get(), index, bytes->data(), static_cast<tmsize_t>(count));
        // Fewer bytes than the directory promised is a failure as well, and the buffer is emptied
        // so that no partial strip is left in it.
        if (got != static_cast<tmsize_t>(count)) {
            bytes->clear();
            *error = Explain("reading the Group 4 strip failed", messages);
            return false;
        }
        // TIFFReadRawStrip hands over the bytes in the file's own bit order. With the low bit
        // first, 0x01 stands for a leftmost pel and has to become 0x80.
        if (Short(TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) == FILLORDER_LSB2MSB)
            ReverseBitsOfBytes(bytes->data(), bytes->size());
        return true;
    }

    // The raw bytes of the current page's single Group 4 strip.  The strip
    // cannot be larger than the file; a count that says so is refused
    // before any memory is taken for it.
    bool ReadStrip(std::vector<uint8_t> *bytes, std::string *error)
    {
        if (!IsG4SingleStrip()) {
            *error = "the page is not a single Group 4 strip with white as zero";
            return false;
        }
        // Has to come before the raw read, which relies on the offsets and byte counts checked
        // here.
        if (!StripTagsFit(error))
            return false;
        uint64_t budget = fileSize;
        return ReadRawStrip(0, &budget, bytes, error);
    }
};

// ---- writing ------------------------------------------------------------

// Group 4 pages written as raw strips, one directory a page.
struct G4TiffWriter {
    TiffMessages messages;
    TiffHandle tif;
    // Above 1 each page's directory is written by EndPage and the page tags are set; at 1 the only
    // directory is left to Close.
    uint32_t pageCount = 1;
    // Pages ended so far, which is also the index from 0 of the page being written.
    uint32_t pagesDone = 0;
    bool inPage = false;

    // Writes through a duplicate of fd, which stays the caller's.
    bool OpenFd(int fd, uint32_t count, std::string *error)
    {
        pageCount = count;
        TiffOptions opts = MakeTiffOptions(&messages);
        tif.reset(OpenOnFd(fd, "output", "w", opts.get()));
        if (!tif) {
            *error = Explain("cannot create the TIFF file", messages);
            return false;
        }
        return true;
    }

    // Sets the tags of the page about to be written. It comes before the page's Append calls,
    // because libtiff needs the size and compression before it takes strip data; EndPage follows
    // them.
    bool BeginPage(const SheetMeta &meta, std::string *error)
    {
        if (meta.width == 0 || meta.length == 0) {
            *error = "the image has no pels (width " + std::to_string(meta.width) + ", length " +
                     std::to_string(meta.length) + ")";
            return false;
        }
        TIFF *t = tif.get();
        // The chain stops at the first tag that is refused. One strip as long as the page is what
        // lets Append send everything to strip 0.
        bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, meta.width) &&
                  TIFFSetField(t, TIFFTAG_IMAGELENGTH, meta.length) && TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1) &&
                  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1) &&
                  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) &&
                  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) &&
                  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) &&
                  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, meta.length);
        const double dpiX = meta.dpiX;
        // With only a horizontal density given, the vertical one is taken to be equal. Without a
        // horizontal density no resolution tag is written at all.
        const double dpiY = meta.dpiY > 0 ? meta.dpiY : dpiX;
        if (ok && dpiX > 0)
            ok = TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(dpiX)) &&
                 TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(dpiY)) &&
                 TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        // The normal orientation needs no tag: PageMeta reads a missing one as top-left.
        if (ok && meta.orientation != CalsNormalOrientation)
            ok = TIFFSetField(t, TIFFTAG_ORIENTATION, static_cast<uint16_t>(TiffNumber(meta.orientation)));
        if (ok && !meta.records.empty()) {
            const std::string description = RecordsToDescription(meta.records);
            ok = TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
            // The document name repeats the srcdocid record, and if there are several that are not
            // empty, the last one stays.
            for (const auto &[keyword, value] : meta.records)
                if (ok && keyword == "srcdocid" && !value.empty())
                    ok = TIFFSetField(t, TIFFTAG_DOCUMENTNAME, value.c_str());
        }
        // The page number tag holds two 16-bit values, so both are held at 65535: a file of 70000
        // pages states 65535 as its total.
        if (ok && pageCount > 1)
            ok = TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) &&
                 TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(std::min<uint32_t>(pagesDone, 65535)),
                              static_cast<uint16_t>(std::min<uint32_t>(pageCount, 65535)));
        if (!ok) {
            *error = Explain("cannot set up the TIFF file", messages);
            return false;
        }
        inPage = true;
        return true;
    }

    // Appends bytes to the page's strip.
    bool Append(const void *data, std::size_t count, std::string *error)
    {
        // Repeated raw writes to one strip are appended by libtiff, so a page's data may come in
        // pieces of any size. The bytes must already be Group 4 data, as no encoder runs; the cast
        // is there because the call takes a pointer to non-const.
        if (TIFFWriteRawStrip(tif.get(), 0, const_cast<void *>(data), static_cast<tmsize_t>(count)) < 0) {
            *error = Explain("writing the TIFF file failed", messages);
            return false;
        }
        return true;
    }

    bool EndPage(std::string *error)
    {
        inPage = false;
        ++pagesDone;
        // TIFFWriteDirectory finishes this page and starts an empty directory for the next. A lone
        // page is skipped here because Close writes its directory with TIFFFlush.
        if (pageCount > 1 && !TIFFWriteDirectory(tif.get())) {
            *error = Explain("writing the TIFF file failed", messages);
            return false;
        }
        return true;
    }

    // To be called once, after the last EndPage; the handle is gone afterwards, whether or not it
    // succeeded.
    bool Close(std::string *error)
    {
        // Flushing explicitly yields a result to check, whereas closing the handle returns none.
        // With several pages, EndPage has already reported on each directory.
        const bool ok = pageCount > 1 || TIFFFlush(tif.get()) == 1;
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

// Gives bilevel rows with 1 for black by one of two ways, chosen in Setup. Group 4 strips are
// handed to strips_, which ReadRow then only forwards to; any other page is decoded by libtiff a
// scanline at a time and copied, inverted or thresholded.
class TiffReader final : public RowSource {
public:
    // A negative threshold means none was given, and a maxPels of 0 means no limit.
    bool OpenFd(int fd, const std::string &name, uint32_t page, int threshold, uint64_t maxPels, std::string *error);
    const Info &info() const override { return info_; }
    bool ReadRow(uint8_t *row) override;
    uint32_t rowsRead() const override { return rows_; }
    const std::string &error() const override { return error_; }

private:
    bool Setup(int threshold, uint64_t maxPels, std::string *error);
    bool SetupStrips(bool invert, std::string *error);
    // Returns false so that Setup can refuse a page in a single return statement.
    bool Refuse(const std::string &why, std::string *error) const
    {
        *error = why;
        return false;
    }
    // Grey value (0 black .. 255 white) of sample i of a row of samples.
    unsigned Sample(const uint8_t *line, std::size_t i) const;
    unsigned Grey(const uint8_t *line, uint32_t x) const;

    TiffFile file_;
    Info info_;
    Layout layout_ = Layout::Bilevel;
    bool invert_ = false;  // MinIsBlack bilevel, or MinIsWhite grey
    uint16_t bits_ = 1;    // per sample
    uint16_t samples_ = 1; // per pel
    // Grey values below this become black; negative when there is none.
    int threshold_ = -1;
    bool onlyBlackAndWhite_ = false; // grey read as bilevel without a threshold: other values fail
    std::string notBilevel_;         // what the page is, for that failure
    std::vector<uint8_t> palette_;   // grey of each colour index
    std::vector<uint8_t> line_;      // one scanline as libtiff gives it
    // Rows delivered so far, and so also the index of the next scanline to ask libtiff for.
    uint32_t rows_ = 0;
    // On the libtiff path a message here is final: ReadRow fails from then on without reading
    // further.
    std::string error_;
    std::unique_ptr<RowSource> strips_; // a Group 4 page, read by our Group 4 path
};

bool TiffReader::OpenFd(int fd, const std::string &name, uint32_t page, int threshold, uint64_t maxPels,
                        std::string *error)
{
    // Each step needs the one before it, and the chain stops at the first failure with its reason
    // in error.
    return file_.OpenFd(fd, name, error) && file_.SetPage(page, error) && Setup(threshold, maxPels, error);
}

// Group 4 strips are decoded by our Group 4 path, strip by strip.
bool TiffReader::SetupStrips(bool invert, std::string *error)
{
    // All strips are read into memory here and then moved to the reader, so the rows no longer
    // depend on libtiff.
    std::vector<std::vector<uint8_t>> strips;
    uint32_t rowsPerStrip = 0;
    if (!file_.ReadRawStrips(&strips, &rowsPerStrip, error))
        return false;
    strips_ = OpenG4StripsReader(info_, std::move(strips), rowsPerStrip, invert, error);
    return strips_ != nullptr;
}

bool TiffReader::Setup(int threshold, uint64_t maxPels, std::string *error)
{
    TIFF *tif = file_.tif.get();
    info_ = file_.PageInfo();
    threshold_ = threshold;
    if (info_.width == 0 || info_.length == 0)
        return Refuse("the page has no pels (width " + std::to_string(info_.width) + ", length " +
                          std::to_string(info_.length) + ")",
                      error);
    // Multiplied in 64 bits: 70000 by 70000 is 4,900,000,000, which would wrap in 32. The test
    // stands ahead of the strip reading and row buffers below.
    if (maxPels != 0 && uint64_t{info_.width} * info_.length > maxPels)
        return Refuse("the page has " + std::to_string(uint64_t{info_.width} * info_.length) +
                          " pels, more than --max-pels allows (" + std::to_string(maxPels) + ")",
                      error);
    if (TIFFIsTiled(tif))
        return Refuse("tiled TIFF pages are not supported", error);
    // Pages with more strips, or with another photometric interpretation, go on to the general
    // path below.
    if (file_.IsG4Strips() && TIFFNumberOfStrips(tif) <= kMaxOwnStrips) {
        const uint16_t photometric = file_.Short(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        if (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK)
            return SetupStrips(photometric == PHOTOMETRIC_MINISBLACK, error);
    }

    bits_ = file_.Short(TIFFTAG_BITSPERSAMPLE, 1);
    samples_ = file_.Short(TIFFTAG_SAMPLESPERPIXEL, 1);
    // Without the tag, a page of one 1-bit sample is taken as white-is-zero and anything deeper as
    // black-is-zero.
    uint16_t photometric =
        file_.Short(TIFFTAG_PHOTOMETRIC, bits_ == 1 && samples_ == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    if (photometric == PHOTOMETRIC_YCBCR && file_.Short(TIFFTAG_COMPRESSION, 0) == COMPRESSION_JPEG) {
        // Has to be set before TIFFScanlineSize is asked below, since the colour mode changes how
        // large a decoded row is.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB); // libjpeg converts to RGB
        photometric = PHOTOMETRIC_RGB;
    }
    if (file_.Short(TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) != SAMPLEFORMAT_UINT)
        return Refuse("pages with signed or floating-point samples are not supported", error);
    // Grey looks for a pel's samples side by side in one scanline; with separate planes a scanline
    // holds only one of the colours.
    if (samples_ > 1 && file_.Short(TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) != PLANARCONFIG_CONTIG)
        return Refuse("pages with separate colour planes are not supported", error);

    const bool grey = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
    // A palette of black and white (in either order) is bilevel too.
    int blackEntry = -1;
    if (photometric == PHOTOMETRIC_PALETTE && bits_ == 1 && samples_ == 1) {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) {
            // Colour map entries have 16 bits and only the high byte is compared, so 65535 matches
            // level 255.
            auto is = [&](int i, unsigned level) {
                return r[i] >> 8 == level && g[i] >> 8 == level && b[i] >> 8 == level;
            };
            if (is(0, 0) && is(1, 255))
                blackEntry = 0;
            else if (is(0, 255) && is(1, 0))
                blackEntry = 1;
        }
    }
    if ((grey && bits_ == 1 && samples_ == 1) || blackEntry >= 0) {
        layout_ = Layout::Bilevel;
        // The rows handed out have 1 for black, so the bits are flipped when 0 is the black one:
        // for palette entry 0 being black, or for a black-is-zero page.
        invert_ = blackEntry >= 0 ? blackEntry == 0 : photometric == PHOTOMETRIC_MINISBLACK;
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
        // Grey of only black and white (a scan saved as 8-bit grey) is
        // bilevel: read at the middle grey, every other value fails its row.
        if (threshold < 0 && layout_ == Layout::Grey) {
            onlyBlackAndWhite_ = true;
            threshold_ = 128;
            notBilevel_ = what;
        } else if (threshold < 0) {
            return Refuse("not a bilevel image: " + what + "; give a threshold to make it bilevel", error);
        }
        if (layout_ == Layout::Palette) {
            uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
            if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b))
                return Refuse("the palette page has no colour map", error);
            // One entry for each value a sample can take, 16 for 4 bits, so a sample cannot index
            // past the end.
            palette_.resize(std::size_t{1} << bits_);
            // The weights add up to 1000, so white stays 255; pure red gives 299 * 255 / 1000 =
            // 76.
            for (std::size_t i = 0; i < palette_.size(); ++i)
                palette_[i] =
                    static_cast<uint8_t>((299u * (r[i] >> 8) + 587u * (g[i] >> 8) + 114u * (b[i] >> 8)) / 1000);
        }
    }
    const tmsize_t size = TIFFScanlineSize(tif);
    if (size <= 0)
        return Refuse(Explain("the page's rows have no size", file_.messages), error);
    // Uncompressed rows are in the file as they are: a claim the file
    // cannot hold is refused before a strip is read (libtiff would take
    // memory for it first).
    const uint64_t needed = static_cast<uint64_t>(size) * info_.length;
    // Only uncompressed pages can be judged this way, since compressed rows may well take less
    // room than they decode to. At 8 bits, 10000 by 10000 pels need 100,000,000 bytes.
    if (file_.Short(TIFFTAG_COMPRESSION, COMPRESSION_NONE) == COMPRESSION_NONE && file_.fileSize != 0 &&
        needed > file_.fileSize)
        return Refuse("the page claims " + std::to_string(info_.width) + " x " + std::to_string(info_.length) +
                          " pels uncompressed, more than the file's " + std::to_string(file_.fileSize) +
                          " bytes can hold",
                      error);
    if (!file_.StripTagsFit(error))
        return false;
    // Sample also takes this size as its bound when it looks at the byte after the current one.
    line_.resize(static_cast<std::size_t>(size));
    return true;
}

// Samples of 8 or 16 bits come back as 0 to 255, a 16-bit one by its high byte; smaller ones keep
// their own range, which Grey scales.
unsigned TiffReader::Sample(const uint8_t *line, std::size_t i) const
{
    switch (bits_) {
    case 16: {
        uint16_t v;
        // Copied rather than read through a cast pointer, as the line buffer holds plain bytes.
        // libtiff gives 16-bit samples in the machine's own order, so the shift keeps the high
        // byte: 0x1234 gives 0x12.
        std::memcpy(&v, line + 2 * i, 2);
        return v >> 8;
    }
    case 8:
        return line[i];
    default: { // fewer than 8 bits, packed without regard to byte boundaries
        const std::size_t bit = i * bits_;
        const std::size_t at = bit / 8;
        // Two bytes are looked at together because a sample may cross a byte boundary. With 3
        // bits, sample 2 starts at bit 6: the shift is 16 - 3 - 6 = 7, which takes the last two
        // bits of byte 0 and the first of byte 1. Past the end of the line the second byte counts
        // as 0.
        const unsigned pair = unsigned{line[at]} << 8 | (at + 1 < line_.size() ? line[at + 1] : 0u);
        return (pair >> (16 - bits_ - bit % 8)) & ((1u << bits_) - 1);
    }
    }
}

unsigned TiffReader::Grey(const uint8_t *line, uint32_t x) const
{
    switch (layout_) {
    case Layout::Grey: {
        // Stretches small samples to the full range: 2-bit values 0 to 3 become 0, 85, 170 and
        // 255. For 16 bits the maximum is 255 too, because Sample has already dropped the low
        // byte.
        const unsigned max = bits_ >= 8 ? 255 : (1u << bits_) - 1;
        // Of a grey pel with several samples only the first counts.
        const unsigned v = Sample(line, std::size_t{x} * samples_) * 255 / max;
        return invert_ ? 255 - v : v;
    }
    case Layout::Palette:
        return palette_[Sample(line, x)];
    case Layout::Rgb: {
        // Steps by all the samples of a pel but uses the first three, so a fourth such as alpha
        // has no effect.
        const std::size_t i = std::size_t{x} * samples_;
        return (299 * Sample(line, i) + 587 * Sample(line, i + 1) + 114 * Sample(line, i + 2)) / 1000;
    }
    // ReadRow handles bilevel rows as whole bytes and does not ask for their grey values.
    case Layout::Bilevel:
        break;
    }
    return 255;
}

// The row given must have room for RowBytes(width) bytes. On failure its contents are not to be
// used, since a row can fail part way through.
bool TiffReader::ReadRow(uint8_t *row)
{
    if (strips_) {
        const bool ok = strips_->ReadRow(row);
        // Taken over after failures as well, so rowsRead agrees with the strip reader's own count.
        rows_ = strips_->rowsRead();
        if (!ok)
            error_ = strips_->error();
        return ok;
    }
    if (!error_.empty())
        return false;
    if (rows_ >= info_.length) {
        error_ = "all " + std::to_string(info_.length) + " rows have been read";
        return false;
    }
    // Cleared for every row, so that the error flag tested next can only come from this one.
    file_.messages.Clear();
    // An error message fails the row even when the call itself reports success.
    if (TIFFReadScanline(file_.tif.get(), line_.data(), rows_, 0) < 0 || file_.messages.error) {
        error_ = Explain("undecodable data at row " + std::to_string(rows_ + 1), file_.messages);
        return false;
    }
    const std::size_t bytes = RowBytes(info_.width);
    if (layout_ == Layout::Bilevel) {
        if (invert_)
            InvertBytes(row, line_.data(), bytes);
        else
            std::memcpy(row, line_.data(), bytes);
    } else {
        // The loop below only sets the bits of black pels, so the row has to start out all white.
        std::memset(row, 0, bytes);
        for (uint32_t x = 0; x < info_.width; ++x) {
            const unsigned v = Grey(line_.data(), x);
            // Stops in the middle of the row without counting it, and the message names the first
            // offending grey value.
            if (onlyBlackAndWhite_ && v != 0 && v != 255) {
                error_ = "not a bilevel image: " + notBilevel_ + " and grey " + std::to_string(v) + " at row " +
                         std::to_string(rows_ + 1) + "; give a threshold to make it bilevel";
                return false;
            }
            // Strictly below: with a threshold of 128, 127 is black and 128 white. Pel 10 lands in
            // byte 1 as bit 0x20.
            if (static_cast<int>(v) < threshold_)
                row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }
    // Inverting turns the padding after the last pel into ones, and these must be zero again. A
    // width of 10 takes 2 bytes with 6 spare bits, so the last byte is masked with 0xc0.
    if (const unsigned spare = bytes * 8 - info_.width)
        row[bytes - 1] &= static_cast<uint8_t>(0xff << spare);
    ++rows_;
    return true;
}

} // namespace

// ---- the descriptor interface ------------------------------------------------

struct TiffInput::State {
    TiffFile file;
    int fd = -1;
    std::string name;
};

TiffInput::TiffInput(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is complete, because unique_ptr needs the whole type to delete it.
TiffInput::~TiffInput() = default;

std::unique_ptr<TiffInput> TiffInput::Open(int fd, const std::string &name, std::string *error)
{
    auto state = std::make_unique<State>();
    if (!state->file.OpenFd(fd, name, error))
        return nullptr;
    state->fd = fd;
    state->name = name;
    return std::unique_ptr<TiffInput>(new TiffInput(std::move(state)));
}

uint32_t TiffInput::pages() const
{
    return state_->file.pages;
}

// Makes this the current page and leaves out untouched when it cannot be read. Only tags are
// looked at and no strip data is read, so a page reported as Group 4 can still fail in ReadG4.
bool TiffInput::Probe(uint32_t page, TiffPageInfo *out, std::string *error)
{
    TiffFile &file = state_->file;
    if (!file.SetPage(page, error))
        return false;
    *out = TiffPageInfo{};
    out->meta = file.PageMeta();
    out->g4SingleStrip = file.IsG4SingleStrip();
    // For other pages stripBytes keeps the value a fresh TiffPageInfo gives it.
    if (out->g4SingleStrip)
        out->stripBytes = TIFFGetStrileByteCount(file.tif.get(), 0);
    out->g4Recoded = file.IsG4Recoded();
    return true;
}

bool TiffInput::ReadG4(uint32_t page, std::vector<uint8_t> *bytes, std::string *error)
{
    TiffFile &file = state_->file;
    if (!file.SetPage(page, error))
        return false;
    // A page that is neither kind of Group 4 ends up in ReadStrip, which refuses it with a
    // message.
    return file.IsG4Recoded() ? file.ReadRecoded(bytes, error) : file.ReadStrip(bytes, error);
}

// Opens a handle with a position of its own on the descriptor, so reading rows does not change the
// current page of a TiffInput on the same file.
std::unique_ptr<RowSource> TiffInput::OpenRows(int fd, const std::string &name, uint32_t page, int threshold,
                                               uint64_t maxPels, std::string *error)
{
    auto reader = std::make_unique<TiffReader>();
    if (!reader->OpenFd(fd, name, page, threshold, maxPels, error))
        return nullptr;
    return reader;
}

struct TiffG4Output::State {
    G4TiffWriter writer;
};

TiffG4Output::TiffG4Output(std::unique_ptr<State> state) : state_(std::move(state)) {}
TiffG4Output::~TiffG4Output() = default;

std::unique_ptr<TiffG4Output> TiffG4Output::Open(int fd, uint32_t pageCount, std::string *error)
{
    auto state = std::make_unique<State>();
    // A count of 0 is treated as a single page, whose directory is written by Close.
    if (!state->writer.OpenFd(fd, pageCount == 0 ? 1 : pageCount, error))
        return nullptr;
    return std::unique_ptr<TiffG4Output>(new TiffG4Output(std::move(state)));
}

bool TiffG4Output::BeginPage(const SheetMeta &meta, std::string *error)
{
    return state_->writer.BeginPage(meta, error);
}

bool TiffG4Output::Append(const void *data, std::size_t count, std::string *error)
{
    return state_->writer.Append(data, count, error);
}

bool TiffG4Output::EndPage(std::string *error)
{
    return state_->writer.EndPage(error);
}

// Must be called for the file's outcome to be known: letting the object go without it leaves a
// failed final write unreported.
bool TiffG4Output::Close(std::string *error)
{
    return state_->writer.Close(error);
}

} // namespace raster
