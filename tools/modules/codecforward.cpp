// The raster layer's functions built on outside libraries, as the tool
// links them: each one loads the codec module on first use
// (codecloader.h) and calls its table.  The names and contracts are those
// of raster.h, tiffpages.h and pngwriter.h, for what the tool calls; when
// the module cannot be loaded, each fails with the loader's message.  PDF
// goes through its own module (pdfforward.cpp).
#include "codecloader.h"

#include <memory>
#include <utility>

namespace raster {

using codecs::LoadCodecModule;

// --- TIFF -----------------------------------------------------------------------

struct TiffInput::State {
    const codecs::TiffTable *ops = nullptr;
    codecs::TiffInputHandle *handle = nullptr;
    ~State()
    {
        if (handle != nullptr)
            ops->freeInput(handle);
    }
};

TiffInput::TiffInput(std::unique_ptr<State> state) : state_(std::move(state)) {}
TiffInput::~TiffInput() = default;

std::unique_ptr<TiffInput> TiffInput::Open(int fd, const std::string &name, std::string *error)
{
    const auto *module = LoadCodecModule(error);
    if (module == nullptr)
        return nullptr;
    auto state = std::make_unique<State>();
    state->ops = module->tiff;
    state->handle = module->tiff->openInput(fd, name, error);
    if (state->handle == nullptr)
        return nullptr;
    return std::unique_ptr<TiffInput>(new TiffInput(std::move(state)));
}

uint32_t TiffInput::pages() const
{
    return state_->ops->pages(state_->handle);
}

bool TiffInput::Probe(uint32_t page, TiffPageInfo *out, std::string *error)
{
    return state_->ops->probe(state_->handle, page, out, error);
}

bool TiffInput::ReadG4(uint32_t page, std::vector<uint8_t> *bytes, std::string *error)
{
    return state_->ops->readG4(state_->handle, page, bytes, error);
}

std::unique_ptr<RowSource> TiffInput::OpenRows(int fd, const std::string &name, uint32_t page, int threshold,
                                               uint64_t maxPels, std::string *error)
{
    const auto *module = LoadCodecModule(error);
    return std::unique_ptr<RowSource>(
        module != nullptr ? module->tiff->openRows(fd, name, page, threshold, maxPels, error) : nullptr);
}

struct TiffG4Output::State {
    const codecs::TiffTable *ops = nullptr;
    codecs::TiffOutputHandle *handle = nullptr;
    ~State()
    {
        if (handle != nullptr)
            ops->freeOutput(handle);
    }
};

TiffG4Output::TiffG4Output(std::unique_ptr<State> state) : state_(std::move(state)) {}
TiffG4Output::~TiffG4Output() = default;

std::unique_ptr<TiffG4Output> TiffG4Output::Open(int fd, uint32_t pageCount, std::string *error)
{
    const auto *module = LoadCodecModule(error);
    if (module == nullptr)
        return nullptr;
    auto state = std::make_unique<State>();
    state->ops = module->tiff;
    state->handle = module->tiff->openOutput(fd, pageCount, error);
    if (state->handle == nullptr)
        return nullptr;
    return std::unique_ptr<TiffG4Output>(new TiffG4Output(std::move(state)));
}

bool TiffG4Output::BeginPage(const Info &info, const SheetMeta &meta, std::string *error)
{
    return state_->ops->beginPage(state_->handle, info, meta, error);
}

bool TiffG4Output::Append(const void *data, std::size_t count, std::string *error)
{
    return state_->ops->append(state_->handle, data, count, error);
}

bool TiffG4Output::EndPage(std::string *error)
{
    return state_->ops->endPage(state_->handle, error);
}

bool TiffG4Output::Close(std::string *error)
{
    return state_->ops->close(state_->handle, error);
}

// --- PNG ------------------------------------------------------------------------

std::unique_ptr<RowSource> OpenPngReaderFd(int fd, int threshold, uint64_t maxPels, TextRecords *records,
                                           std::string *error)
{
    const auto *module = LoadCodecModule(error);
    return std::unique_ptr<RowSource>(
        module != nullptr ? module->png->openReader(fd, threshold, maxPels, records, error) : nullptr);
}

std::unique_ptr<RowSink> OpenPngWriterFd(int fd, const Info &info, const PngWriteOptions &options, std::string *error)
{
    const auto *module = LoadCodecModule(error);
    return std::unique_ptr<RowSink>(module != nullptr ? module->png->openWriter(fd, info, options, error) : nullptr);
}

} // namespace raster
