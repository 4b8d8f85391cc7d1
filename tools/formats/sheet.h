// Sheets as the conversion engine moves them, whatever the file format: a
// reader gives one page's facts and either its Group 4 data as they stand
// or its decoded rows; a writer takes a sheet's facts and either Group 4
// data (copied, never decoded) or rows.  Each row of the format table
// (formattable.h) makes the readers and writers of its format.
//
// Adding a format: write its reader and/or writer as subclasses here,
// their factories, and one row in formattable.cpp.
#ifndef QEL_TOOLS_FORMATS_SHEET_H
#define QEL_TOOLS_FORMATS_SHEET_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calsio/drivermodule.h"
#include "calsio/input.h"
#include "calsio/pagefacts.h"
#include "console/messages.h"
#include "formats/sheettext.h"
#include "codecs/pdfwriter.h"
#include "raster/raster.h"

// What readers are asked for.
struct ReadOptions {
    uint32_t page = 0;    // the page, from 0
    int threshold = -1;   // grey below it becomes black; -1: none given
    uint64_t maxPels = 0; // pages larger than this are refused before decoding; 0: no limit
    // Formats that carry pages: the document only, no page chosen yet
    // (SelectPage chooses), so that a bad first page does not stand for
    // the whole document.
    bool documentOnly = false;
    bool dropAnnotations = false; // PDF: a page's visible annotations are left out, with a warning
};

// Where a writer writes: the descriptor made for the output (writers never
// open a name of their own), a name for whatever must open it by name (the
// driver: /proc/self/fd/N), and how messages name the output.
struct OutputTarget {
    int fd = -1;
    std::string fdPath;
    std::string label;
    // Sheets the writer will be given (a multi-page TIFF says how many
    // pages it has on each of them).
    uint32_t sheets = 1;
    // Texts the output's records cannot hold are refused rather than made
    // fit (--strict-records).
    bool strictRecords = false;
};

// What every reader and writer may need: the driver, for CALS; for PDF,
// what belongs to the whole document (none: PDF/A-1b with no more than
// the sheets' records).
struct SheetContext {
    const DriverModule &driver;
    const raster::PdfDocument *pdf = nullptr;
    // --ocr: PDF pages get their text as invisible words; the text
    // formats read it whatever this says.
    const OcrOptions *ocr = nullptr;
};

class SheetReader {
public:
    virtual ~SheetReader() = default;
    // The page's size, density, orientation and records.
    virtual const PageFacts &facts() const = 0;
    // Pages in the input (formats that carry pages; 1 for the others).
    virtual uint32_t pages() const { return 1; }
    // Turns to another page of the same open document (from 0), so that a
    // document split page by page is opened and parsed once: facts() and
    // the data are that page's from then on.  False with *failure when the
    // page does not exist or is no sheet; the reader may then turn to
    // another.  Formats of one page have no other.
    virtual bool SelectPage(uint32_t page, Failure *failure);
    // Whether the page's data are Group 4 as they stand (ReadG4 serves
    // them), rather than rows to decode (OpenRows).
    virtual bool HasG4() const = 0;
    // The next Group 4 bytes: the count delivered, 0 at the end, -1 on
    // failure (with *failure set).
    virtual int64_t ReadG4(void *buffer, std::size_t count, Failure *failure);
    // Bytes of Group 4 data, -1 when unknown.
    virtual int64_t G4Bytes() const { return -1; }
    // Whether the Group 4 data ReadG4 gives were made by this tool from
    // data it decoded in full (a page of several strips joined as one
    // stream: each strip decoded whole, its bits carried over only where
    // they decode the same in the joined stream, coded again from its rows
    // otherwise), which fails ReadG4 when any row does not decode: a copy
    // of them is vouched for without decoding them again.
    virtual bool G4FromDecodedRows() const { return false; }
    // The decoded rows of a page without Group 4 data.
    virtual std::unique_ptr<raster::RowSource> OpenRows(std::string *error);
    // What the reader took in a way the input's format does not define, in
    // words, for warnings; each is given once.
    virtual std::vector<std::string> TakeWarnings() { return {}; }
};

class SheetWriter {
public:
    virtual ~SheetWriter() = default;
    // Which of the two below a writer serves is its row's "takes"
    // (formattable.h).  Writes one sheet from the Group 4 bytes that read delivers.
    virtual bool WriteG4(const PageFacts &facts, const raster::ByteReader &read, Failure *failure);
    // A sink for the facts.length rows of one sheet.
    virtual std::unique_ptr<raster::RowSink> OpenRows(const PageFacts &facts, Failure *failure);
    // Writers that write the whole document at Finish may take a sheet's
    // Group 4 data then, from supply (called from within Finish, in the
    // order of the sheets), instead of holding every sheet's data until
    // then: TakesG4Later says whether this one does.
    using G4Put = std::function<void(const uint8_t *data, std::size_t count)>;
    using G4Supplier = std::function<bool(const G4Put &put, std::string *error)>;
    virtual bool TakesG4Later() const { return false; }
    virtual bool WriteG4Later(const PageFacts &facts, G4Supplier supply, Failure *failure);
    // The name of the file the next sheet comes from, for formats that
    // list their sheets (a PDF's outline names a sheet without a figid by
    // its file).
    virtual void NameSheet(const std::string &) {}
    // Completes the file after the last sheet.
    virtual bool Finish(Failure *failure) = 0;
    // The reason behind a failed row sink when it lies deeper than the
    // sink's words (the driver's code): true with *failure set.
    virtual bool TakeFailure(Failure *) { return false; }
    // What the writer changed to fit the format (a text cut to its
    // record), in words, for warnings; each is given once.
    virtual std::vector<std::string> TakeWarnings() { return {}; }
};

// The block Group 4 bytes are moved in: a few reads for a drawing's data,
// and few pages touched (the block is filled, so all of it becomes
// resident).
inline constexpr std::size_t kG4PumpBytes = std::size_t{64} << 10;

// Moves every Group 4 byte that read delivers to take, kG4PumpBytes at a
// time, adding them up in *total.  False when reading failed (*readFailed
// set: the engine holds the reader's reason) or take refused (take says
// why).
bool PumpG4(const raster::ByteReader &read, const std::function<bool(const uint8_t *, std::size_t)> &take,
            uint64_t *total, bool *readFailed);

using ReaderFactory = std::unique_ptr<SheetReader> (*)(const SheetContext &context, const InputFile &input,
                                                       const ReadOptions &options, Failure *failure);
using WriterFactory = std::unique_ptr<SheetWriter> (*)(const SheetContext &context, const OutputTarget &target,
                                                       Failure *failure);

// The factories of each format, for the table.
std::unique_ptr<SheetReader> OpenCalsSheetReader(const SheetContext &, const InputFile &, const ReadOptions &,
                                                 Failure *);
std::unique_ptr<SheetWriter> OpenCalsSheetWriter(const SheetContext &, const OutputTarget &, Failure *);
std::unique_ptr<SheetReader> OpenTiffSheetReader(const SheetContext &, const InputFile &, const ReadOptions &,
                                                 Failure *);
std::unique_ptr<SheetWriter> OpenTiffSheetWriter(const SheetContext &, const OutputTarget &, Failure *);
std::unique_ptr<SheetReader> OpenPdfSheetReader(const SheetContext &, const InputFile &, const ReadOptions &,
                                                Failure *);
std::unique_ptr<SheetWriter> OpenPdfSheetWriter(const SheetContext &, const OutputTarget &, Failure *);
std::unique_ptr<SheetReader> OpenPngSheetReader(const SheetContext &, const InputFile &, const ReadOptions &,
                                                Failure *);
std::unique_ptr<SheetWriter> OpenPngSheetWriter(const SheetContext &, const OutputTarget &, Failure *);
std::unique_ptr<SheetReader> OpenPbmSheetReader(const SheetContext &, const InputFile &, const ReadOptions &,
                                                Failure *);
std::unique_ptr<SheetWriter> OpenPbmSheetWriter(const SheetContext &, const OutputTarget &, Failure *);
std::unique_ptr<SheetWriter> OpenAltoSheetWriter(const SheetContext &, const OutputTarget &, Failure *);
std::unique_ptr<SheetWriter> OpenTextSheetWriter(const SheetContext &, const OutputTarget &, Failure *);

#endif
