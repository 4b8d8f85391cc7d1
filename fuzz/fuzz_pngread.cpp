// Fuzz target: a byte of choices (whether to set every chunk's CRC right,
// so that the mutations reach the image data; whether to read 8-bit grey
// with a threshold), then a PNG file.  Where our PNG reader takes the
// file, libpng must read its header too, and every row both give must be
// the same; ours gives no row libpng cannot, and fails at no row libpng
// reads, but where the file ends in a fault; past a fault in the deflate
// data, which ISA-L may read on from, the rows are not compared.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h> // crc32

#include "codecs/pngfastread.h"
#include "pngreference.h"
#include "raster/raster.h"

namespace {

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_pngread: %s\n", what);
        std::abort();
    }
}

// Sets the CRC of every whole chunk right.
void FixCrcs(std::vector<uint8_t> *bytes)
{
    std::size_t at = 8;
    while (bytes->size() >= at + 12) {
        uint8_t *p = bytes->data() + at;
        const uint32_t length = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
        if (length > bytes->size() - at - 12)
            break;
        const uint32_t crc = static_cast<uint32_t>(crc32(0, p + 4, length + 4));
        for (int i = 0; i < 4; ++i)
            p[8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
        at += std::size_t{length} + 12;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t choices = data[0];
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (choices & 1)
        FixCrcs(&bytes);
    const int threshold = (choices & 2) ? 128 : -1;

    const int fd = memfd_create("pngread", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        ::close(fd);
        return 0;
    }
    bool declined = false;
    std::string error;
    raster::TextRecords records;
    auto fast = raster::OpenPngFastReader(fd, threshold, uint64_t{1} << 22, &records, &declined, &error);
    ::close(fd);
    if (!fast)
        return 0;

    pngref::Reader ref(bytes);
    Check(ref.Start(), "our reader took a file whose header libpng refuses");
    Check(fast->info().width == ref.width && fast->info().length == ref.height, "the sizes differ");
    std::vector<uint8_t> row(raster::RowBytes(ref.width));
    bool refOk = true;
    for (uint32_t y = 0; y < ref.height; ++y) {
        refOk = refOk && ref.Next();
        const bool ours = fast->ReadRow(row.data());
        if (!ours) {
            // A fault in the data: libpng may have read a little further
            // into a block of rows, but never the whole image.
            if (refOk)
                while (y + 1 < ref.height && (refOk = ref.Next()))
                    ++y;
            Check(!refOk, "our reader failed where libpng reads every row");
            break;
        }
        // Deflate data that zlib refuses ISA-L may read on past the fault
        // (pngfastread.h), and libpng at times wants more data than the
        // rows need: past either, the rows are not compared.
        if (!refOk && (ref.error.rfind("IDAT: ", 0) == 0 || ref.error == "Not enough image data"))
            break;
        Check(refOk, "our reader gave a row libpng cannot");
        Check(row == ref.Bilevel(threshold), "a row differs from libpng's");
    }
    return 0;
}
