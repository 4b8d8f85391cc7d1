// Fuzz target: a PDF document read as the tool reads it, from a file
// descriptor (here a memory file) where libqpdf asks: its first pages
// probed, the Group 4 bytes of an untouched page taken, every sheet's rows
// decoded (Flate, LZW, CCITT, JBIG2, ...), the records gathered.  An odd
// size drops annotations instead of refusing their pages; sizes of 2 and
// 3 modulo 4 find the pages through the page tree's counts, as reading
// one page does, rather than reading every page first.
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "codecs/pdfreader.h"
#include "rowcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const int fd = memfd_create("fuzz.pdf", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            close(fd);
            return 0;
        }
        done += static_cast<std::size_t>(n);
    }
    std::string error;
    auto reader =
        raster::PdfReader::Open(fd, &error, size % 4 < 2 ? raster::PdfPageTree::Whole : raster::PdfPageTree::AsNeeded);
    close(fd); // the reader keeps a descriptor of its own
    if (reader == nullptr) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    reader->SetDropAnnotations(size % 2 == 1);
    for (int page = 1; page <= 3; ++page) {
        bool has = false;
        error.clear();
        if (!reader->HasPage(page, &has, &error)) {
            FUZZ_CHECK(!error.empty());
            break;
        }
        if (!has)
            break;
        raster::PdfPage info;
        if (!reader->Probe(page, &info, &error)) {
            FUZZ_CHECK(!error.empty());
            continue;
        }
        FUZZ_CHECK(info.meta.width > 0 && info.meta.length > 0 &&
                   OrientationFromTiff(TiffNumber(info.meta.orientation)));
        reader->Records(page);
        if (info.g4Untouched) {
            std::vector<uint8_t> g4;
            if (reader->ReadG4(page, &g4, &error))
                FUZZ_CHECK(g4.size() <= size);
        }
        if (uint64_t{info.meta.width} * info.meta.length > kFuzzMaxPels)
            continue;
        error.clear();
        auto rows = reader->OpenRows(page, &error);
        if (rows == nullptr)
            FUZZ_CHECK(!error.empty());
        else
            DrainRows(*rows);
    }
    return 0;
}
