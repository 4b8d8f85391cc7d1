// TIFF sheets through the raster layer: a single-strip Group 4 page is
// Group 4 data as they stand, a Group 4 page of several strips the same
// re-coded as one stream, any other bilevel page is decoded rows; a
// TIFF is written from Group 4 data only, one strip a sheet, one sheet
// or the number the target states.  Density,
// orientation and the text records ride in the TIFF's own tags
// (codecs/tiffpages.h says which).

#include <vector>

#include "formats/rasterfacts.h"
#include "formats/sheet.h"
#include "codecs/tiffpages.h"

namespace {

// A sheet's facts from a TIFF page: the text records the CALS header
// knows, by keyword; other "keyword: value" lines are not records.
PageFacts FactsOfPage(const raster::TiffPageInfo &page)
{
    return FactsOf(page.meta);
}

// Reads one selected page at a time. SelectPage probes the page and notes whether it can be given
// as Group 4; ReadG4 then serves it from memory, while OpenRows decodes it through the same
// descriptor without using that buffer.
class TiffSheetReader final : public SheetReader {
public:
    bool Open(const InputFile &input, const ReadOptions &options, Failure *failure)
    {
        input_ = input;
        options_ = options;
        fd_ = InputFd(&input_, failure);
        if (fd_ < 0)
            return false;
        std::string error;
        tiff_ = raster::TiffInput::Open(fd_, input_.label, &error);
        if (!tiff_) {
            *failure = {input_.label, error, 0};
            return false;
        }
        // With documentOnly no page is probed, so facts() and HasG4() hold their defaults until
        // SelectPage is called.
        return options.documentOnly || SelectPage(options.page, failure);
    }

    // number counts from 0 while the message counts from 1: asking for 3 in a file of 3 pages
    // reports that --page 4 does not exist.
    bool SelectPage(uint32_t number, Failure *failure) override
    {
        options_.page = number;
        // What was kept of the page before goes first, so that ReadG4 cannot serve its bytes for
        // the new page.
        loaded_ = false;
        strip_.clear();
        strip_.shrink_to_fit();
        served_ = 0;
        const uint32_t pages = tiff_->pages();
        if (number >= pages) {
            *failure = {input_.label,
                        "has " + std::to_string(pages) + (pages == 1 ? " page" : " pages") + "; --page " +
                            std::to_string(number + 1) + " does not exist",
                        0};
            return false;
        }
        std::string error;
        raster::TiffPageInfo page;
        if (!tiff_->Probe(number, &page, &error)) {
            *failure = {input_.label, error, 0};
            return false;
        }
        facts_ = FactsOfPage(page);
        // Either kind can be served by ReadG4; recoded_ lets a caller tell re-coded data from the
        // page's own strip.
        g4_ = page.g4SingleStrip || page.g4Recoded;
        recoded_ = page.g4Recoded;
        return true;
    }

    const PageFacts &facts() const override { return facts_; }
    uint32_t pages() const override { return tiff_->pages(); }
    bool HasG4() const override { return g4_; }
    int64_t ReadG4(void *buffer, std::size_t count, Failure *failure) override
    {
        // The page's data is fetched whole on the first call, and later calls only copy on from
        // served_. Once all of it is served, take is 0, which marks the end.
        if (!loaded_) {
            std::string error;
            if (!tiff_->ReadG4(options_.page, &strip_, &error)) {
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
    // The size is known only once the data is loaded; -1 stands for not yet known.
    int64_t G4Bytes() const override { return loaded_ ? static_cast<int64_t>(strip_.size()) : -1; }
    bool G4FromDecodedRows() const override { return recoded_; }
    std::unique_ptr<raster::RowSource> OpenRows(std::string *error) override
    {
        return raster::TiffInput::OpenRows(fd_, input_.label, options_.page, options_.threshold, options_.maxPels,
                                           error);
    }

private:
    InputFile input_;
    ReadOptions options_;
    int fd_ = -1;
    std::unique_ptr<raster::TiffInput> tiff_;
    PageFacts facts_;
    bool g4_ = false;
    bool recoded_ = false; // g4_ from re-coding the page's strips
    bool loaded_ = false;
    std::vector<uint8_t> strip_;
    std::size_t served_ = 0;
};

// Writes sheets in the order of the WriteG4 calls, each as one page between BeginPage and EndPage;
// Finish closes the document after the last.
class TiffSheetWriter final : public SheetWriter {
public:
    explicit TiffSheetWriter(OutputTarget target) : target_(std::move(target)) {}

    bool WriteG4(const PageFacts &facts, const raster::ByteReader &read, Failure *failure) override
    {
        std::string error;
        // The first sheet opens the output, stating the number of sheets at the start, and later
        // sheets go on with it.
        if (!out_ && !(out_ = raster::TiffG4Output::Open(target_.fd, target_.sheets, &error)))
            return Fail(error, failure);
        // The count goes up before anything is written, so a sheet that fails later has used its
        // place. With one sheet stated, the first call tests 0 >= 1 and passes, and the second
        // tests 1 >= 1 and is refused.
        if (sheets_++ >= target_.sheets) {
            *failure = {target_.label,
                        "a TIFF is written with " + std::to_string(target_.sheets) +
                            (target_.sheets == 1 ? " sheet" : " sheets"),
                        0};
            return false;
        }
        if (!out_->BeginPage(MetaOf(facts), &error))
            return Fail(error, failure);
        uint64_t total = 0;
        bool readFailed = false;
        const auto append = [&](const uint8_t *data, std::size_t count) { return out_->Append(data, count, &error); };
        // append leaves its reason in error, but a failed read leaves none there, so readFailed
        // picks the message.
        if (!PumpG4(read, append, &total, &readFailed))
            return Fail(readFailed ? "reading the Group 4 data failed" : error,
                        failure); // the engine gives the reader's reason
        if (total == 0)
            return Fail("there is no Group 4 data to write", failure);
        return out_->EndPage(&error) || Fail(error, failure);
    }
    bool Finish(Failure *failure) override
    {
        std::string error;
        // If no output was ever opened there is nothing to close, and that counts as success.
        return !out_ || out_->Close(&error) || Fail(error, failure);
    }

private:
    bool Fail(const std::string &error, Failure *failure) const
    {
        *failure = {target_.label, error.empty() ? "writing failed" : error, 0};
        return false;
    }

    OutputTarget target_;
    std::unique_ptr<raster::TiffG4Output> out_;
    uint32_t sheets_ = 0;
};

} // namespace

std::unique_ptr<SheetReader> OpenTiffSheetReader(const SheetContext &, const InputFile &input,
                                                 const ReadOptions &options, Failure *failure)
{
    auto reader = std::make_unique<TiffSheetReader>();
    // A failed Open leaves its reason in *failure, and the half-opened reader is dropped here.
    if (!reader->Open(input, options, failure))
        return nullptr;
    return reader;
}

std::unique_ptr<SheetWriter> OpenTiffSheetWriter(const SheetContext &, const OutputTarget &target, Failure *)
{
    return std::make_unique<TiffSheetWriter>(target);
}
