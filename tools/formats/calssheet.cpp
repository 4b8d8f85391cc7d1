// CALS sheets: read and written through the driver.  The Group 4 data
// move as they stand; rows are coded to Group 4 on the way in.

#include <vector>

#include "calsio/calsreader.h"
#include "calsio/calswriter.h"
#include "calsio/headertext.h"
#include "calsio/recordfit.h"
#include "formats/sheet.h"

namespace {

class CalsSheetReader final : public SheetReader {
public:
    explicit CalsSheetReader(const DriverModule &driver) : reader_(driver) {}
    bool Open(const InputFile &input, Failure *failure)
    {
        if (!reader_.Open(input, failure))
            return false;
        facts_ = reader_.facts();
        // What the driver gives a page whose header states no density, or
        // reads in a way the format does not define, is said as such.
        std::string header;
        if (!reader_.ReadHeader(&header, failure))
            return false;
        if (!HeaderStatesDensity(header))
            facts_.dpi = 0;
        if (std::string note = AbsoluteOrientationNote(header); !note.empty())
            warnings_.push_back(std::move(note));
        return true;
    }

    const PageFacts &facts() const override { return facts_; }
    std::vector<std::string> TakeWarnings() override { return std::move(warnings_); }
    bool HasG4() const override { return true; }
    int64_t ReadG4(void *buffer, std::size_t count, Failure *failure) override
    {
        return reader_.Read(buffer, count, failure);
    }
    int64_t G4Bytes() const override { return reader_.DataBytes(); }

private:
    CalsReader reader_;
    PageFacts facts_;
    std::vector<std::string> warnings_;
};

// Rows coded to Group 4 straight into the driver's page.
class CalsRowSink final : public raster::RowSink {
public:
    CalsRowSink(CalsWriter &writer, Failure &failure) : writer_(writer), failure_(failure) {}
    bool Open(const PageFacts &facts)
    {
        const raster::Info info{facts.width, facts.length, static_cast<double>(facts.dpi)};
        raster::ByteWriter push = [this](const void *data, std::size_t count) {
            return writer_.Write(data, count, &failure_);
        };
        encoder_ = raster::OpenG4Encoder(info, push, &error_);
        return encoder_ != nullptr;
    }
    bool WriteRow(const uint8_t *row) override { return Check(encoder_->WriteRow(row)); }
    bool Finish() override { return Check(encoder_->Finish()) && Check(writer_.Finish(&failure_)); }
    const std::string &error() const override { return error_; }

private:
    bool Check(bool ok)
    {
        if (!ok && error_.empty())
            error_ = !failure_.what.empty() ? failure_.what : encoder_->error();
        return ok;
    }

    CalsWriter &writer_;
    Failure &failure_;
    std::unique_ptr<raster::RowSink> encoder_;
    std::string error_;
};

class CalsSheetWriter final : public SheetWriter {
public:
    CalsSheetWriter(const DriverModule &driver, std::string path, std::string label, bool strictRecords)
        : writer_(driver), path_(std::move(path)), label_(std::move(label)), strictRecords_(strictRecords)
    { // path: the output's /proc/self/fd name
    }

    std::vector<std::string> TakeWarnings() override { return std::move(warnings_); }

    bool WriteG4(const PageFacts &facts, const raster::ByteReader &read, Failure *failure) override
    {
        if (!Start(facts, failure))
            return false;
        uint64_t total = 0;
        bool readFailed = false;
        if (!PumpG4(
                read, [&](const uint8_t *data, std::size_t count) { return writer_.Write(data, count, failure); },
                &total, &readFailed)) {
            if (readFailed)
                *failure = {label_, "reading the data failed", 0}; // the engine gives the reader's reason
            return false;
        }
        return writer_.Finish(failure);
    }

    std::unique_ptr<raster::RowSink> OpenRows(const PageFacts &facts, Failure *failure) override
    {
        if (!Start(facts, failure))
            return nullptr;
        auto sink = std::make_unique<CalsRowSink>(writer_, sinkFailure_);
        if (!sink->Open(facts)) {
            *failure = {label_, sink->error(), 0};
            return nullptr;
        }
        return sink;
    }

    bool Finish(Failure *) override { return true; }
    bool TakeFailure(Failure *failure) override
    {
        if (sinkFailure_.what.empty())
            return false;
        *failure = sinkFailure_;
        return true;
    }

private:
    bool Start(const PageFacts &facts, Failure *failure)
    {
        if (started_) {
            *failure = {label_, "a CALS file holds one sheet", 0};
            return false;
        }
        started_ = true;
        // Texts from other formats are extras in a CALS header: made fit,
        // with a warning, unless the caller wants them refused.
        PageFacts fitted = facts;
        if (!strictRecords_)
            FitRecordTexts(&fitted, &warnings_);
        return writer_.Create(path_, label_, fitted, failure);
    }

    CalsWriter writer_;
    std::string path_, label_;
    bool strictRecords_;
    Failure sinkFailure_;
    bool started_ = false;
    std::vector<std::string> warnings_;
};

} // namespace

std::unique_ptr<SheetReader> OpenCalsSheetReader(const SheetContext &context, const InputFile &input,
                                                 const ReadOptions &, Failure *failure)
{
    auto reader = std::make_unique<CalsSheetReader>(context.driver);
    if (!reader->Open(input, failure))
        return nullptr;
    return reader;
}

std::unique_ptr<SheetWriter> OpenCalsSheetWriter(const SheetContext &context, const OutputTarget &target, Failure *)
{
    // The driver opens files by name: it is given the output's own
    // descriptor by its /proc/self/fd name, never the output's name.
    return std::make_unique<CalsSheetWriter>(context.driver, target.fdPath, target.label, target.strictRecords);
}
