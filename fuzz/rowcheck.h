// What every row reader promises, checked by the reader fuzz targets: a
// file in memory behind a real descriptor, rows read until the page ends
// or fails, each row's pad bits white, a failure always with a message,
// rowsRead counting exactly the rows given.
#ifndef QEL_FUZZ_ROWCHECK_H
#define QEL_FUZZ_ROWCHECK_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "fuzzinput.h"
#include "raster/raster.h"

// Pages larger than this are not decoded by the targets: a reader's
// refusal of larger claims is what the tests check, and decoding them
// would only slow the fuzzer.
constexpr uint64_t kFuzzMaxPels = uint64_t{1} << 24;

// A memory file holding data, for the readers that take a descriptor; -1
// when none can be made.
inline int MemoryFile(const uint8_t *data, std::size_t size)
{
    const int fd = memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return fd;
}

// Reads every row of rows; the count read.
inline uint32_t DrainRows(raster::RowSource &rows)
{
    const raster::Info info = rows.info();
    FUZZ_CHECK(info.width > 0 && info.length > 0);
    FUZZ_CHECK(uint64_t{info.width} * info.length <= kFuzzMaxPels);
    const std::size_t bytes = raster::RowBytes(info.width);
    std::vector<uint8_t> row(bytes);
    uint32_t y = 0;
    for (; y < info.length; ++y) {
        if (!rows.ReadRow(row.data())) {
            FUZZ_CHECK(!rows.error().empty());
            break;
        }
        if (info.width % 8 != 0)
            FUZZ_CHECK((row[bytes - 1] & (0xff >> (info.width % 8))) == 0);
        FUZZ_CHECK(rows.rowsRead() == y + 1);
    }
    if (y == info.length)
        FUZZ_CHECK(!rows.ReadRow(row.data())); // nothing past the last row
    return y;
}

#endif
