// The PDF module's side of pdftable.h: the table over the raster layer's
// PDF reader and writer, each call fenced so that no exception leaves the
// module, and the one exported entry that hands it out.
#include "pdftable.h"
#include "codecfence.h"

#include <memory>
#include <utility>

namespace raster::codecs {

struct PdfReaderHandle {
    std::unique_ptr<PdfReader> reader;
};
struct PdfWriterHandle {
    PdfWriter writer;
};

namespace {

PdfReaderHandle *OpenPdfReader(int fd, std::string *error) noexcept
{
    return Fenced<PdfReaderHandle *>(error, nullptr, [&]() -> PdfReaderHandle * {
        auto handle = std::make_unique<PdfReaderHandle>();
        handle->reader = PdfReader::Open(fd, error);
        return handle->reader ? handle.release() : nullptr;
    });
}

void FreePdfReader(PdfReaderHandle *reader) noexcept
{
    delete reader;
}

int PdfPages(const PdfReaderHandle *reader) noexcept
{
    return reader->reader->pages();
}

void DropPdfAnnotations(PdfReaderHandle *reader, bool drop) noexcept
{
    reader->reader->SetDropAnnotations(drop);
}

void SetPdfThreshold(PdfReaderHandle *reader, int threshold) noexcept
{
    reader->reader->SetThreshold(threshold);
}

bool ProbePdfPage(PdfReaderHandle *reader, int page, PdfPage *out, std::string *error) noexcept
{
    return Fenced(error, false, [&] { return reader->reader->Probe(page, out, error); });
}

bool ReadPdfG4(PdfReaderHandle *reader, int page, std::vector<uint8_t> *g4, std::string *error) noexcept
{
    return Fenced(error, false, [&] { return reader->reader->ReadG4(page, g4, error); });
}

RowSource *OpenPdfRows(PdfReaderHandle *reader, int page, std::string *error) noexcept
{
    return Fenced<RowSource *>(error, nullptr, [&] { return Fence(reader->reader->OpenRows(page, error)); });
}

bool PdfPageRecords(PdfReaderHandle *reader, int page, PdfRecords *out) noexcept
{
    std::string error;
    const bool done = Fenced(&error, false, [&] {
        *out = reader->reader->Records(page);
        return true;
    });
    if (!done)
        out->clear();
    return done;
}

PdfWriterHandle *NewPdfWriter(std::string *error) noexcept
{
    return Fenced<PdfWriterHandle *>(error, nullptr, [] { return new PdfWriterHandle; });
}

void FreePdfWriter(PdfWriterHandle *writer) noexcept
{
    delete writer;
}

bool AddPdfSheet(PdfWriterHandle *writer, PdfSheet *sheet, std::string *error) noexcept
{
    return Fenced(error, false, [&] { return writer->writer.AddSheet(std::move(*sheet), error); });
}

int PdfSheets(const PdfWriterHandle *writer) noexcept
{
    return writer->writer.sheets();
}

bool WritePdfDocument(PdfWriterHandle *writer, int fd, const PdfDocument *document, std::string *error) noexcept
{
    return Fenced(error, false, [&] { return writer->writer.Write(fd, *document, error); });
}

constexpr PdfTable kPdf{sizeof(PdfTable), OpenPdfReader, FreePdfReader,    PdfPages,           ProbePdfPage,
                        ReadPdfG4,        OpenPdfRows,   PdfPageRecords,   NewPdfWriter,       FreePdfWriter,
                        AddPdfSheet,      PdfSheets,     WritePdfDocument, DropPdfAnnotations, SetPdfThreshold};

constexpr PdfModule kModule{kPdfVersion, sizeof(PdfModule), &kPdf};

} // namespace
} // namespace raster::codecs

extern "C" __attribute__((visibility("default"))) const raster::codecs::PdfModule *QelCalsPdf() noexcept
{
    return &raster::codecs::kModule;
}
