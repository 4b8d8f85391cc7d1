// PDF sheets through the PDF layer of the raster library: a page that
// draws one Group 4 image as CALS holds it is Group 4 data as they stand,
// any other single bilevel image is decoded rows; a page is written from
// Group 4 data untouched (one image XObject under /CCITTFaxDecode), or
// from rows coded to Group 4 on the way.  Density, orientation and the
// text records travel as the page's size, /Rotate and drawing matrix, and
// the document information (codecs/pdfwriter.h says how).

#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <future>
#include <thread>
#include <vector>

#include "console/console.h"
#include "formats/rasterfacts.h"
#include "formats/rowsheet.h"
#include "formats/sheet.h"
#include "codecs/pdfreader.h"
#include "codecs/pdfwriter.h"

namespace {

// The density a sheet that states none is placed at: the usual scanning
// density of drawings, so that the page has a size at all.
constexpr uint32_t UnstatedDpi = 300;

class PdfSheetReader final : public SheetReader {
public:
    bool Open(const InputFile &input, const ReadOptions &options, Failure *failure)
    {
        input_ = input;
        const int fd = InputFd(&input_, failure);
        if (fd < 0)
            return false;
        std::string error;
        // A page asked for is found without reading every page of a long
        // document; a document split or joined page by page reads them all.
        pdf_ = raster::PdfReader::Open(
            fd, &error, options.documentOnly ? raster::PdfPageTree::Whole : raster::PdfPageTree::AsNeeded);
        if (!pdf_)
            return Fail(error, failure);
        pdf_->SetDropAnnotations(options.dropAnnotations);
        pdf_->SetThreshold(options.threshold);
        return options.documentOnly || SelectPage(options.page, failure);
    }

    bool SelectPage(uint32_t number, Failure *failure) override
    {
        loaded_ = false;
        g4Bytes_.clear();
        g4Bytes_.shrink_to_fit();
        served_ = 0;
        std::string error;
        bool has = false;
        if (number < static_cast<uint32_t>(std::numeric_limits<int>::max()) &&
            !pdf_->HasPage(static_cast<int>(number) + 1, &has, &error))
            return Fail(error, failure);
        if (!has) {
            const int pages = pdf_->pages();
            return Fail("has " + std::to_string(pages) + (pages == 1 ? " page" : " pages") + "; --page " +
                            std::to_string(uint64_t{number} + 1) + " does not exist",
                        failure);
        }
        page_ = static_cast<int>(number) + 1;
        raster::PdfPage page;
        if (!pdf_->Probe(page_, &page, &error))
            return Fail(error, failure);
        if (!page.droppedAnnotations.empty())
            ReportFailure({input_.label,
                           "page " + std::to_string(page_) + ": its " + page.droppedAnnotations +
                               " left out: the image alone is converted",
                           0});
        facts_ = FactsOf(page.meta);
        g4_ = page.g4Untouched;
        return true;
    }

    const PageFacts &facts() const override { return facts_; }
    uint32_t pages() const override { return static_cast<uint32_t>(std::max(pdf_->pages(), 0)); }
    bool HasG4() const override { return g4_; }
    int64_t ReadG4(void *buffer, std::size_t count, Failure *failure) override
    {
        if (!loaded_) {
            std::string error;
            if (!pdf_->ReadG4(page_, &g4Bytes_, &error)) {
                Fail(error, failure);
                return -1;
            }
            loaded_ = true;
        }
        const std::size_t take = std::min(count, g4Bytes_.size() - served_);
        std::copy_n(g4Bytes_.data() + served_, take, static_cast<uint8_t *>(buffer));
        served_ += take;
        return static_cast<int64_t>(take);
    }
    int64_t G4Bytes() const override { return loaded_ ? static_cast<int64_t>(g4Bytes_.size()) : -1; }
    std::unique_ptr<raster::RowSource> OpenRows(std::string *error) override { return pdf_->OpenRows(page_, error); }

private:
    bool Fail(const std::string &error, Failure *failure) const
    {
        *failure = {input_.label, error, 0};
        return false;
    }

    InputFile input_;
    int page_ = 1;
    std::unique_ptr<raster::PdfReader> pdf_;
    PageFacts facts_;
    bool g4_ = false;
    bool loaded_ = false;
    std::vector<uint8_t> g4Bytes_;
    std::size_t served_ = 0;
};

// A page of the document from a sheet's facts; its Group 4 data come after.
raster::PdfSheet SheetOf(const PageFacts &facts)
{
    raster::PdfSheet sheet;
    sheet.meta = MetaOf(facts, UnstatedDpi);
    return sheet;
}

// Rows coded to Group 4 into the page's data, the page added at Finish.
class PdfRowSink final : public raster::RowSink {
public:
    using Done = std::function<bool(raster::PdfSheet &&, std::string *)>;
    PdfRowSink(raster::PdfSheet sheet, Done done) : sheet_(std::move(sheet)), done_(std::move(done)) {}
    bool Open()
    {
        raster::ByteWriter push = [this](const void *data, std::size_t count) {
            const auto *bytes = static_cast<const uint8_t *>(data);
            sheet_.g4.insert(sheet_.g4.end(), bytes, bytes + count);
            return true;
        };
        encoder_ = raster::OpenG4Encoder(raster::InfoOf(sheet_.meta), push, &error_);
        return encoder_ != nullptr;
    }
    bool WriteRow(const uint8_t *row) override { return encoder_->WriteRow(row) || Coder(); }
    bool Finish() override { return (encoder_->Finish() || Coder()) && done_(std::move(sheet_), &error_); }
    const std::string &error() const override { return error_; }

private:
    bool Coder()
    {
        error_ = encoder_->error();
        return false;
    }

    raster::PdfSheet sheet_;
    Done done_;
    std::unique_ptr<raster::RowSink> encoder_;
    std::string error_;
};

// Sheets are gathered (their compressed data only) and the document is
// written through the output's descriptor at Finish.
class PdfSheetWriter final : public SheetWriter {
public:
    PdfSheetWriter(OutputTarget target, const raster::PdfDocument *document, const OcrOptions *ocr)
        : target_(std::move(target)), document_(document != nullptr ? *document : raster::PdfDocument{}),
          ocr_(ocr != nullptr ? *ocr : OcrOptions{})
    {
    }
    ~PdfSheetWriter() override
    {
        for (Pending &pending : pending_)
            if (pending.reading.valid())
                pending.reading.wait();
    }

    // The outline names a sheet without a figid by its file's name.
    void NameSheet(const std::string &name) override { name_ = name.substr(name.find_last_of('/') + 1); }

    bool WriteG4(const PageFacts &facts, const raster::ByteReader &read, Failure *failure) override
    {
        raster::PdfSheet sheet = Sheet(facts);
        uint64_t total = 0;
        bool readFailed = false;
        const auto keep = [&sheet](const uint8_t *data, std::size_t count) {
            sheet.g4.insert(sheet.g4.end(), data, data + count);
            return true;
        };
        if (!PumpG4(read, keep, &total, &readFailed))
            return Fail("reading the Group 4 data failed", failure); // the engine gives the reader's reason
        if (total == 0)
            return Fail("there is no Group 4 data to write", failure);
        std::string error;
        return Take(std::move(sheet), &error) || Fail(error, failure);
    }

    // Sheets whose text is read need their data at once; the others give
    // theirs when the document is written.
    bool TakesG4Later() const override { return !ocr_.on; }
    bool WriteG4Later(const PageFacts &facts, G4Supplier supply, Failure *failure) override
    {
        raster::PdfSheet sheet = Sheet(facts);
        sheet.supply = std::move(supply);
        std::string error;
        return pdf_.AddSheet(std::move(sheet), &error) || Fail(error, failure);
    }

    std::unique_ptr<raster::RowSink> OpenRows(const PageFacts &facts, Failure *failure) override
    {
        auto sink = std::make_unique<PdfRowSink>(Sheet(facts), [this](raster::PdfSheet &&sheet, std::string *error) {
            return Take(std::move(sheet), error);
        });
        if (!sink->Open()) {
            Fail(sink->error(), failure);
            return nullptr;
        }
        return sink;
    }

    bool Finish(Failure *failure) override
    {
        // The sheets whose text is being read join the document in order.
        for (Pending &pending : pending_) {
            std::string error = pending.reading.get();
            if (!error.empty())
                return Fail(error, failure);
            if (!pdf_.AddSheet(std::move(pending.sheet), &error))
                return Fail(error, failure);
        }
        pending_.clear();
        if (pdf_.sheets() == 0)
            return Fail("there is no sheet to write", failure);
        std::string error;
        return pdf_.Write(target_.fd, document_, &error) || Fail(error, failure);
    }

private:
    // A sheet whose text is read on a thread of its own (one recogniser a
    // core at most: OcrSlot), then added at Finish.
    struct Pending {
        raster::PdfSheet sheet;
        std::future<std::string> reading; // "" when read, else why not
    };

    bool Take(raster::PdfSheet &&sheet, std::string *error)
    {
        if (!ocr_.on)
            return pdf_.AddSheet(std::move(sheet), error);
        // No more readers at once than cores: the oldest finishes first.
        const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
        if (pending_.size() >= cores)
            pending_[pending_.size() - cores].reading.wait();
        Pending &pending = pending_.emplace_back();
        pending.sheet = std::move(sheet);
        raster::PdfSheet *held = &pending.sheet;
        const int number = static_cast<int>(pending_.size());
        const std::string language = ocr_.language;
        pending.reading = std::async(std::launch::async, [held, number, language]() -> std::string {
            const std::string which = "sheet " + std::to_string(number) + ": reading its text failed: ";
            try {
                std::vector<raster::OcrWord> words;
                std::string why;
                const SheetImage image{held->meta, &held->g4};
                if (!ReadSheetText(image, language, &words, &why))
                    return which + why;
                for (raster::OcrWord &word : words)
                    held->words.push_back({std::move(word.text), double(word.x0), double(word.y0), double(word.x1),
                                           double(word.y1), word.upward});
                return {};
            } catch (const std::exception &e) {
                return which + e.what(); // out of memory, most likely
            }
        });
        return true;
    }

    // The sheet's page, its outline entry and, once a document, the
    // warning that a sheet too large for PDF/A makes it plain PDF.
    raster::PdfSheet Sheet(const PageFacts &facts)
    {
        raster::PdfSheet sheet = SheetOf(facts);
        if (!FigId(facts))
            sheet.label = name_;
        if (document_.archival && !warned_ &&
            raster::PdfNeedsUserUnit(sheet.meta.width, sheet.meta.length, sheet.meta.dpiX, sheet.meta.dpiY)) {
            warned_ = true;
            ReportLine(target_.label + ": a sheet over 200 inches on a side needs PDF 1.6: written as plain PDF, "
                                       "not PDF/A-1b");
        }
        return sheet;
    }

    static bool FigId(const PageFacts &facts)
    {
        for (const auto &[keyword, value] : RecordsOf(facts))
            if (keyword == "figid" && !value.empty())
                return true;
        return false;
    }

    bool Fail(const std::string &error, Failure *failure) const
    {
        *failure = {target_.label, error.empty() ? "writing failed" : error, 0};
        return false;
    }

    OutputTarget target_;
    raster::PdfDocument document_;
    OcrOptions ocr_;
    std::deque<Pending> pending_; // stable addresses: the readers hold their sheets
    std::string name_;
    bool warned_ = false;
    raster::PdfWriter pdf_;
};

} // namespace

std::unique_ptr<SheetReader> OpenPdfSheetReader(const SheetContext &, const InputFile &input,
                                                const ReadOptions &options, Failure *failure)
{
    auto reader = std::make_unique<PdfSheetReader>();
    if (!reader->Open(input, options, failure))
        return nullptr;
    return reader;
}

std::unique_ptr<SheetWriter> OpenPdfSheetWriter(const SheetContext &context, const OutputTarget &target, Failure *)
{
    return std::make_unique<PdfSheetWriter>(target, context.pdf, context.ocr);
}
