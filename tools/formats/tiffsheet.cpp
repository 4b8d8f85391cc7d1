// TIFF sheets through the raster layer: a single-strip Group 4 page is
// Group 4 data as they stand, any other bilevel page is decoded rows; a
// TIFF is written from Group 4 data only, as one strip.

#include <vector>

#include "formats/rasterfacts.h"
#include "formats/sheet.h"

namespace {

class TiffSheetReader final : public SheetReader {
public:
    bool Open(const InputFile &input, const ReadOptions &options, Failure *failure)
    {
        input_ = input;
        options_ = options;
        if (!HoldAsFile(&input_, failure))
            return false;
        std::string error;
        raster::TiffPage page;
        if (!raster::ProbeTiff(input_.path, options.page, &page, &error)) {
            *failure = {input_.label, error, 0};
            return false;
        }
        if (options.page >= page.pages) {
            *failure = {input_.label, "has " + std::to_string(page.pages) + (page.pages == 1 ? " page" : " pages") +
                                          "; --page " + std::to_string(options.page + 1) + " does not exist", 0};
            return false;
        }
        facts_ = FactsOf(page.info);
        g4_ = page.g4SingleStrip;
        return true;
    }

    const PageFacts &facts() const override { return facts_; }
    bool HasG4() const override { return g4_; }
    int64_t ReadG4(void *buffer, std::size_t count, Failure *failure) override
    {
        if (!loaded_) {
            std::string error;
            if (!raster::ReadTiffG4Strip(input_.path, options_.page, &strip_, &error)) {
                *failure = {input_.label, error, 0};
                return -1;
            }
            loaded_ = true;
        }
        const std::size_t take = std::min(count, strip_.size() - served_);
        std::copy_n(strip_.data() + served_, take, static_cast<uint8_t *>(buffer));
        served_ += take;
        return static_cast<int64_t>(take);
    }
    int64_t G4Bytes() const override { return loaded_ ? static_cast<int64_t>(strip_.size()) : -1; }
    std::unique_ptr<raster::RowSource> OpenRows(std::string *error) override
    {
        return raster::OpenTiffReader(input_.path, options_.page, options_.threshold, error);
    }

private:
    InputFile input_;
    ReadOptions options_;
    PageFacts facts_;
    bool g4_ = false;
    bool loaded_ = false;
    std::vector<uint8_t> strip_;
    std::size_t served_ = 0;
};

class TiffSheetWriter final : public SheetWriter {
public:
    TiffSheetWriter(std::string path, std::string label) : path_(std::move(path)), label_(std::move(label)) {}

    bool WriteG4(const PageFacts &facts, const raster::ByteReader &read, Failure *failure) override
    {
        if (written_) {
            *failure = {label_, "a TIFF is written with one sheet", 0};
            return false;
        }
        written_ = true;
        std::string error;
        if (!raster::WriteTiffG4Stream(path_, InfoOf(facts), read, &error)) {
            *failure = {label_, error.empty() ? "writing failed" : error, 0};
            return false;
        }
        return true;
    }
    bool Finish(Failure *) override { return true; }

private:
    std::string path_, label_;
    bool written_ = false;
};

} // namespace

std::unique_ptr<SheetReader> OpenTiffSheetReader(const SheetContext &, const InputFile &input,
                                                 const ReadOptions &options, Failure *failure)
{
    auto reader = std::make_unique<TiffSheetReader>();
    if (!reader->Open(input, options, failure))
        return nullptr;
    return reader;
}

std::unique_ptr<SheetWriter> OpenTiffSheetWriter(const SheetContext &, const std::string &path,
                                                 const std::string &label, Failure *)
{
    return std::make_unique<TiffSheetWriter>(path, label);
}
