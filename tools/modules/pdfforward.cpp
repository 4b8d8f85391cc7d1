// The raster layer's PDF reader and writer, as the tool links them: each
// loads the PDF module on first use (codecloader.h) and calls its table.
// The names and contracts are those of pdfreader.h and pdfwriter.h, for
// what the tool calls; when the module cannot be loaded, each fails with
// the loader's message.
#include "codecloader.h"

#include <memory>
#include <utility>

namespace raster {

using codecs::LoadPdfModule;

struct PdfReader::State {
    const codecs::PdfTable *ops = nullptr;
    codecs::PdfReaderHandle *handle = nullptr;
    ~State()
    {
        if (handle != nullptr)
            ops->freeReader(handle);
    }
};

PdfReader::PdfReader() : state_(std::make_unique<State>()) {}
PdfReader::~PdfReader() = default;

std::unique_ptr<PdfReader> PdfReader::Open(int fd, std::string *error)
{
    const auto *module = LoadPdfModule(error);
    if (module == nullptr)
        return nullptr;
    std::unique_ptr<PdfReader> reader(new PdfReader);
    reader->state_->ops = module->pdf;
    reader->state_->handle = module->pdf->openReader(fd, error);
    if (reader->state_->handle == nullptr)
        return nullptr;
    return reader;
}

int PdfReader::pages() const
{
    return state_->ops->pages(state_->handle);
}

void PdfReader::SetDropAnnotations(bool drop)
{
    state_->ops->dropAnnotations(state_->handle, drop);
}

void PdfReader::SetThreshold(int threshold)
{
    state_->ops->setThreshold(state_->handle, threshold);
}

bool PdfReader::Probe(int page, PdfPage *out, std::string *error)
{
    return state_->ops->probe(state_->handle, page, out, error);
}

bool PdfReader::ReadG4(int page, std::vector<uint8_t> *g4, std::string *error)
{
    return state_->ops->readG4(state_->handle, page, g4, error);
}

std::unique_ptr<RowSource> PdfReader::OpenRows(int page, std::string *error)
{
    return std::unique_ptr<RowSource>(state_->ops->openRows(state_->handle, page, error));
}

PdfRecords PdfReader::Records(int page)
{
    PdfRecords records;
    state_->ops->records(state_->handle, page, &records);
    return records;
}

// The writer is made in the module with the first sheet, so that merely
// holding a PdfWriter loads nothing.
struct PdfWriter::State {
    const codecs::PdfTable *ops = nullptr;
    codecs::PdfWriterHandle *handle = nullptr;
    ~State()
    {
        if (handle != nullptr)
            ops->freeWriter(handle);
    }
    bool Ready(std::string *error)
    {
        if (handle != nullptr)
            return true;
        const auto *module = LoadPdfModule(error);
        if (module == nullptr)
            return false;
        ops = module->pdf;
        handle = ops->newWriter(error);
        return handle != nullptr;
    }
};

PdfWriter::PdfWriter() : state_(std::make_unique<State>()) {}
PdfWriter::~PdfWriter() = default;

bool PdfWriter::AddSheet(PdfSheet &&sheet, std::string *error)
{
    return state_->Ready(error) && state_->ops->addSheet(state_->handle, &sheet, error);
}

int PdfWriter::sheets() const
{
    return state_->handle != nullptr ? state_->ops->sheets(state_->handle) : 0;
}

bool PdfWriter::Write(int fd, const PdfDocument &document, std::string *error)
{
    return state_->Ready(error) && state_->ops->write(state_->handle, fd, &document, error);
}

} // namespace raster
