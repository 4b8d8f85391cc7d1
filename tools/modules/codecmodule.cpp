// The codec module's side of codectable.h: the tables over the raster
// layer's own functions, each call fenced so that no exception leaves the
// module, and the one exported entry that hands them out.
#include "codectable.h"
#include "codecfence.h"

#include <memory>
#include <utility>

namespace raster::codecs {

struct TiffInputHandle {
    std::unique_ptr<TiffInput> input;
};
struct TiffOutputHandle {
    std::unique_ptr<TiffG4Output> output;
};

namespace {

// --- TIFF -------------------------------------------------------------------

TiffInputHandle *OpenTiffInput(int fd, const std::string &name, std::string *error) noexcept
{
    return Fenced<TiffInputHandle *>(error, nullptr, [&]() -> TiffInputHandle * {
        auto handle = std::make_unique<TiffInputHandle>();
        handle->input = TiffInput::Open(fd, name, error);
        return handle->input ? handle.release() : nullptr;
    });
}

void FreeTiffInput(TiffInputHandle *input) noexcept
{
    delete input;
}

uint32_t TiffPages(const TiffInputHandle *input) noexcept
{
    return input->input->pages();
}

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
    return Fenced<RowSource *>(error, nullptr,
                               [&] { return Fence(TiffInput::OpenRows(fd, name, page, threshold, maxPels, error)); });
}

TiffOutputHandle *OpenTiffOutput(int fd, uint32_t pageCount, std::string *error) noexcept
{
    return Fenced<TiffOutputHandle *>(error, nullptr, [&]() -> TiffOutputHandle * {
        auto handle = std::make_unique<TiffOutputHandle>();
        handle->output = TiffG4Output::Open(fd, pageCount, error);
        return handle->output ? handle.release() : nullptr;
    });
}

void FreeTiffOutput(TiffOutputHandle *output) noexcept
{
    delete output;
}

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

constexpr TiffTable kTiff{sizeof(TiffTable), OpenTiffInput, FreeTiffInput,  TiffPages,      ProbeTiffPage,
                          ReadTiffG4,        OpenTiffRows,  OpenTiffOutput, FreeTiffOutput, BeginTiffPage,
                          AppendTiff,        EndTiffPage,   CloseTiff};

// --- PNG --------------------------------------------------------------------

RowSource *OpenPngRows(int fd, int threshold, uint64_t maxPels, TextRecords *records, std::string *error) noexcept
{
    return Fenced<RowSource *>(error, nullptr,
                               [&] { return Fence(OpenPngReaderFd(fd, threshold, maxPels, records, error)); });
}

RowSink *OpenPngSink(int fd, const Info &info, const PngWriteOptions &options, std::string *error) noexcept
{
    return Fenced<RowSink *>(error, nullptr, [&] { return Fence(OpenPngWriterFd(fd, info, options, error)); });
}

constexpr PngTable kPng{sizeof(PngTable), OpenPngRows, OpenPngSink};

constexpr CodecModule kModule{kCodecVersion, sizeof(CodecModule), &kTiff, &kPng};

} // namespace
} // namespace raster::codecs

extern "C" __attribute__((visibility("default"))) const raster::codecs::CodecModule *QelCalsCodecs() noexcept
{
    return &raster::codecs::kModule;
}
