// PBM files through descriptors the caller opened.  Text records ride in
// the header's comment lines ("# keyword: value"), and come back from them.
#ifndef QEL_TOOLS_PBMFILES_H
#define QEL_TOOLS_PBMFILES_H

#include <cstdint>
#include <memory>
#include <string>

#include "raster/raster.h"
#include "raster/sheetmeta.h"

namespace raster {

// P1 or P4 rows.  A claimed size beyond maxPels (0: no limit), or more
// than the file can hold, is refused before any row is read; a descriptor
// that is not a regular file is refused without reading.  The records the
// comments hold go to *records when given.
std::unique_ptr<RowSource> OpenPbmReaderFd(int fd, uint64_t maxPels, TextRecords *records, std::string *error);
// P4 rows, written through a duplicate of fd.
std::unique_ptr<RowSink> OpenPbmWriterFd(int fd, const Info &info, const TextRecords &records, std::string *error);

} // namespace raster

#endif
