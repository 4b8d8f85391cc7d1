// Sheets of the formats that hold rows only (PNG, PBM): a reader that
// opens its rows at once (their facts come from them) and hands them out,
// and a writer of one sheet through a row sink.
#ifndef QEL_TOOLS_FORMATS_ROWSHEET_H
#define QEL_TOOLS_FORMATS_ROWSHEET_H

#include <functional>

#include "formats/rasterfacts.h"
#include "formats/sheet.h"

class RowSheetReader final : public SheetReader {
public:
    // Opens the rows from the input's descriptor; records, when the format
    // holds them, land in *records.
    using Opener = std::function<std::unique_ptr<raster::RowSource>(int fd, const InputFile &input,
                                                                    raster::TextRecords *records, std::string *error)>;
    bool Open(const InputFile &input, const Opener &open, Failure *failure);

    const PageFacts &facts() const override { return facts_; }
    bool HasG4() const override { return false; }
    std::unique_ptr<raster::RowSource> OpenRows(std::string *error) override;

private:
    std::unique_ptr<raster::RowSource> rows_;
    PageFacts facts_;
};

class RowSheetWriter final : public SheetWriter {
public:
    using Opener = std::function<std::unique_ptr<raster::RowSink>(
        const OutputTarget &target, const raster::Info &info, const raster::TextRecords &records, std::string *error)>;
    RowSheetWriter(OutputTarget target, const char *title, Opener open)
        : target_(std::move(target)), title_(title), open_(std::move(open))
    {
    }
    std::unique_ptr<raster::RowSink> OpenRows(const PageFacts &facts, Failure *failure) override;
    bool Finish(Failure *) override { return true; }

private:
    OutputTarget target_;
    const char *title_;
    Opener open_;
    bool opened_ = false;
};

#endif
