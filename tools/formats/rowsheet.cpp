// Row-only sheets, and the PNG and PBM formats built on them.

#include "formats/rowsheet.h"

bool RowSheetReader::Open(const InputFile &input, const Opener &open, Failure *failure)
{
    InputFile held = input;
    if (!HoldAsFile(&held, failure))
        return false;
    std::string error;
    rows_ = open(held.path, &error);
    if (!rows_) {
        *failure = {input.label, error, 0};
        return false;
    }
    facts_ = FactsOf(rows_->info());
    return true;
}

std::unique_ptr<raster::RowSource> RowSheetReader::OpenRows(std::string *error)
{
    if (!rows_)
        *error = "the rows were read already";
    return std::move(rows_);
}

std::unique_ptr<raster::RowSink> RowSheetWriter::OpenRows(const PageFacts &facts, Failure *failure)
{
    if (opened_) {
        *failure = {label_, std::string("a ") + title_ + " file holds one sheet", 0};
        return nullptr;
    }
    opened_ = true;
    std::string error;
    auto sink = open_(path_, InfoOf(facts), &error);
    if (!sink)
        *failure = {label_, error, 0};
    return sink;
}

std::unique_ptr<SheetReader> OpenPngSheetReader(const SheetContext &, const InputFile &input,
                                                const ReadOptions &options, Failure *failure)
{
    auto reader = std::make_unique<RowSheetReader>();
    const int threshold = options.threshold;
    if (!reader->Open(input, [threshold](const std::string &path, std::string *error) {
            return raster::OpenPngReader(path, threshold, error);
        }, failure))
        return nullptr;
    return reader;
}

std::unique_ptr<SheetWriter> OpenPngSheetWriter(const SheetContext &, const std::string &path,
                                                const std::string &label, Failure *)
{
    return std::make_unique<RowSheetWriter>(path, label, "PNG", raster::OpenPngWriter);
}

std::unique_ptr<SheetReader> OpenPbmSheetReader(const SheetContext &, const InputFile &input, const ReadOptions &,
                                                Failure *failure)
{
    auto reader = std::make_unique<RowSheetReader>();
    if (!reader->Open(input, raster::OpenPbmReader, failure))
        return nullptr;
    return reader;
}

std::unique_ptr<SheetWriter> OpenPbmSheetWriter(const SheetContext &, const std::string &path,
                                                const std::string &label, Failure *)
{
    return std::make_unique<RowSheetWriter>(path, label, "PBM", raster::OpenPbmWriter);
}
