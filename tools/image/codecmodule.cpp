// The codec module's side of codectable.h: the tables over the raster
// layer's own functions, each call fenced so that no exception leaves the
// module, and the one exported entry that hands them out.
#include "codectable.h"

#include <exception>
#include <memory>
#include <new>
#include <utility>

namespace raster::codecs {

// Puts the Group 4, TIFF, PNG and PDF functions behind tables of plain function pointers, which
// the exported entry at the end hands to the tool. Openers return raw pointers: handles go back
// through the table's matching free function, while row sources and sinks come wrapped in fenced
// classes and belong to the caller. Apart from the plain counts and frees, table calls run inside
// Fenced, which turns an exception into a message and a failed result. Handles must come from a
// successful open, since calls on them use the object inside without testing it.
struct TiffInputHandle {
    std::unique_ptr<TiffInput> input;
};
struct TiffOutputHandle {
    std::unique_ptr<TiffG4Output> output;
};
struct PdfReaderHandle {
    std::unique_ptr<PdfReader> reader;
};
struct PdfWriterHandle {
    PdfWriter writer;
};

namespace {

// Runs body; an exception becomes a message in *error and the result
// failed.  Storing the message may itself fail for want of memory, and
// then the caller has the failure without words.
template <class Result, class Body> Result Fenced(std::string *error, Result failed, Body body) noexcept
{
    // The order of the handlers matters: bad_alloc is itself a std::exception and would otherwise
    // be caught by the more general one. error must not be null, as each handler writes through
    // it.
    try {
        return body();
    } catch (const std::bad_alloc &) {
        // The function is noexcept, so an exception thrown while the message is copied would end
        // the process; the inner try swallows it.
        try {
            *error = "out of memory";
        } catch (...) {
        }
    } catch (const std::exception &e) {
        try {
            *error = e.what();
        } catch (...) {
        }
    } catch (...) {
        try {
            *error = "unexpected failure";
        } catch (...) {
        }
    }
    return failed;
}

// A row source of the module whose calls cannot throw past it.
class FencedSource final : public RowSource {
public:
    explicit FencedSource(std::unique_ptr<RowSource> inner) : inner_(std::move(inner)) {}
    const Info &info() const override { return inner_->info(); }
    bool ReadRow(uint8_t *row) noexcept override
    {
        return Fenced(&failure_, false, [&] { return inner_->ReadRow(row); }) || Failed();
    }
    uint32_t rowsRead() const override { return inner_->rowsRead(); }
    // After an exception the inner source may have no message of its own, so the stored one is
    // given.
    const std::string &error() const override { return failed_ ? failure_ : inner_->error(); }
    RowSource &inner() { return *inner_; }

private:
    // Whether the inner source failed by itself (its own error() says why)
    // or by an exception (failure_ does).
    bool Failed() noexcept
    {
        // Only an exception fills failure_, so a non-empty text shows which kind of failure it
        // was. If the message could not be stored, error() falls back on the inner source's.
        failed_ = !failure_.empty();
        return false;
    }
    std::unique_ptr<RowSource> inner_;
    std::string failure_;
    bool failed_ = false;
};

// The same fence for writing: both WriteRow and Finish can fail, and both report through the same
// failure_.
class FencedSink final : public RowSink {
public:
    explicit FencedSink(std::unique_ptr<RowSink> inner) : inner_(std::move(inner)) {}
    bool WriteRow(const uint8_t *row) noexcept override
    {
        return Fenced(&failure_, false, [&] { return inner_->WriteRow(row); }) || Failed();
    }
    bool Finish() noexcept override { return Fenced(&failure_, false, [&] { return inner_->Finish(); }) || Failed(); }
    const std::string &error() const override { return failed_ ? failure_ : inner_->error(); }

private:
    bool Failed() noexcept
    {
        failed_ = !failure_.empty();
        return false;
    }
    std::unique_ptr<RowSink> inner_;
    std::string failure_;
    bool failed_ = false;
};

RowSource *Fence(std::unique_ptr<RowSource> source)
{
    // A null source stays null, so that an opener's own failure and message reach the caller
    // unchanged. If new throws, the source is still owned by a unique_ptr and is freed.
    return source ? new FencedSource(std::move(source)) : nullptr;
}

RowSink *Fence(std::unique_ptr<RowSink> sink)
{
    return sink ? new FencedSink(std::move(sink)) : nullptr;
}

// --- Group 4 --------------------------------------------------------------

RowSource *OpenDecoder(const Info &info, const ByteReader &read, std::string *error) noexcept
{
    // The result type is spelled out because nullptr alone would make it nullptr_t, not a pointer
    // to a row source.
    return Fenced<RowSource *>(error, nullptr, [&] { return Fence(OpenG4Decoder(info, read, error)); });
}

bool HasTrailingData(RowSource &decoder) noexcept
{
    std::string error;
    return Fenced(&error, false, [&] {
        // Decoders opened through the table are wrapped, so the wrapper is taken off first; any
        // other source is passed as it is. An exception counts as no trailing data, and its
        // message is dropped.
        auto *fenced = dynamic_cast<FencedSource *>(&decoder);
        return G4HasTrailingData(fenced != nullptr ? fenced->inner() : decoder);
    });
}

// The first field is the table's own size, which the loader compares with the size it was built
// with. The functions are matched by position, so their order must follow the struct's.
constexpr G4Table kG4{sizeof(G4Table), OpenDecoder, HasTrailingData};

// --- TIFF -------------------------------------------------------------------

TiffInputHandle *OpenTiffInput(int fd, const std::string &name, std::string *error) noexcept
{
    return Fenced<TiffInputHandle *>(error, nullptr, [&]() -> TiffInputHandle * {
        auto handle = std::make_unique<TiffInputHandle>();
        handle->input = TiffInput::Open(fd, name, error);
        // The handle is released to the caller only when the open succeeded; otherwise the
        // unique_ptr frees it and the caller gets null.
        return handle->input ? handle.release() : nullptr;
    });
}

// What new made in this module is deleted here too, so one allocator serves both ends; null is
// allowed.
void FreeTiffInput(TiffInputHandle *input) noexcept { delete input; }

uint32_t TiffPages(const TiffInputHandle *input) noexcept { return input->input->pages(); }

bool ProbeTiffPage(TiffInputHandle *input, uint32_t page, TiffPageInfo *out, std::string *error) noexcept
{
    return Fenced(error, false, [&] { return input->input->Probe(page, out, error); });
}

bool ReadTiffG4(TiffInputHandle *input, uint32_t page, std::vector<uint8_t> *bytes, std::string *error) noexcept
{
    return Fenced(error, false, [&] { return input->input->ReadG4(page, bytes, error); });
}

RowSource *OpenTiffRows(int fd, const std::string &name, uint32_t page, int threshold, uint64_t maxPels,
                        std::string *error) noexcept
{
    return Fenced<RowSource *>(error, nullptr, [&] {
        return Fence(TiffInput::OpenRows(fd, name, page, threshold, maxPels, error));
    });
}

TiffOutputHandle *OpenTiffOutput(int fd, uint32_t pageCount, std::string *error) noexcept
{
    return Fenced<TiffOutputHandle *>(error, nullptr, [&]() -> TiffOutputHandle * {
        auto handle = std::make_unique<TiffOutputHandle>();
        handle->output = TiffG4Output::Open(fd, pageCount, error);
        return handle->output ? handle.release() : nullptr;
    });
}

void FreeTiffOutput(TiffOutputHandle *output) noexcept { delete output; }

// One page goes BeginTiffPage, AppendTiff as often as needed, then EndTiffPage; CloseTiff follows
// the last page.
bool BeginTiffPage(TiffOutputHandle *output, const Info &info, const SheetMeta &meta, std::string *error) noexcept
{
    return Fenced(error, false, [&] { return output->output->BeginPage(info, meta, error); });
}

bool AppendTiff(TiffOutputHandle *output, const void *data, std::size_t count, std::string *error) noexcept
{
    return Fenced(error, false, [&] { return output->output->Append(data, count, error); });
}

bool EndTiffPage(TiffOutputHandle *output, std::string *error) noexcept
{
    return Fenced(error, false, [&] { return output->output->EndPage(error); });
}

bool CloseTiff(TiffOutputHandle *output, std::string *error) noexcept
{
    return Fenced(error, false, [&] { return output->output->Close(error); });
}

constexpr TiffTable kTiff{sizeof(TiffTable), OpenTiffInput, FreeTiffInput, TiffPages,     ProbeTiffPage,
                          ReadTiffG4,        OpenTiffRows,  OpenTiffOutput, FreeTiffOutput, BeginTiffPage,
                          AppendTiff,        EndTiffPage,   CloseTiff};

// --- PNG --------------------------------------------------------------------

RowSource *OpenPngRows(int fd, int threshold, uint64_t maxPels, TextRecords *records, std::string *error) noexcept
{
    return Fenced<RowSource *>(error, nullptr, [&] {
        return Fence(OpenPngReaderFd(fd, threshold, maxPels, records, error));
    });
}

RowSink *OpenPngSink(int fd, const Info &info, const PngWriteOptions &options, std::string *error) noexcept
{
    return Fenced<RowSink *>(error, nullptr, [&] { return Fence(OpenPngWriterFd(fd, info, options, error)); });
}

constexpr PngTable kPng{sizeof(PngTable), OpenPngRows, OpenPngSink};

// --- PDF --------------------------------------------------------------------

PdfReaderHandle *OpenPdfReader(int fd, std::string *error) noexcept
{
    return Fenced<PdfReaderHandle *>(error, nullptr, [&]() -> PdfReaderHandle * {
        auto handle = std::make_unique<PdfReaderHandle>();
        handle->reader = PdfReader::Open(fd, error);
        return handle->reader ? handle.release() : nullptr;
    });
}

void FreePdfReader(PdfReaderHandle *reader) noexcept { delete reader; }

int PdfPages(const PdfReaderHandle *reader) noexcept { return reader->reader->pages(); }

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
    // The table gives this call no way to return a message, so it stays here and the result tells
    // only success or failure.
    std::string error;
    const bool done = Fenced(&error, false, [&] {
        *out = reader->reader->Records(page);
        return true;
    });
    // A failed call leaves the caller an empty list, not what *out held before.
    if (!done)
        out->clear();
    return done;
}

PdfWriterHandle *NewPdfWriter(std::string *error) noexcept
{
    return Fenced<PdfWriterHandle *>(error, nullptr, [] { return new PdfWriterHandle; });
}

void FreePdfWriter(PdfWriterHandle *writer) noexcept { delete writer; }

bool AddPdfSheet(PdfWriterHandle *writer, PdfSheet *sheet, std::string *error) noexcept
{
    // The sheet is handed over as an rvalue, so the writer may take its contents; the caller
    // should not rely on them afterwards, whatever the result.
    return Fenced(error, false, [&] { return writer->writer.AddSheet(std::move(*sheet), error); });
}

int PdfSheets(const PdfWriterHandle *writer) noexcept { return writer->writer.sheets(); }

bool WritePdfDocument(PdfWriterHandle *writer, int fd, std::string *error) noexcept
{
    return Fenced(error, false, [&] { return writer->writer.Write(fd, error); });
}

constexpr PdfTable kPdf{sizeof(PdfTable), OpenPdfReader, FreePdfReader, PdfPages,      ProbePdfPage,
                        ReadPdfG4,        OpenPdfRows,   PdfPageRecords, NewPdfWriter, FreePdfWriter,
                        AddPdfSheet,      PdfSheets,     WritePdfDocument};

// A constant with static storage, so the pointers in it hold for as long as the module is loaded.
constexpr CodecModule kModule{kCodecVersion, sizeof(CodecModule), &kG4, &kTiff, &kPng, &kPdf};

} // namespace
} // namespace raster::codecs

// extern "C" keeps the name unmangled and the visibility attribute exports it, so that dlsym can
// find it by its plain name.
extern "C" __attribute__((visibility("default"))) const raster::codecs::CodecModule *QelCalsCodecs() noexcept
{
    return &raster::codecs::kModule;
}
