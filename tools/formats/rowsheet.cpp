// Row-only sheets, and the PNG and PBM formats built on them.

#include "formats/rowsheet.h"

#include "console/escape.h"
#include "codecs/pbmfiles.h"
#include "codecs/pngwriter.h"
#include "raster/threadbudget.h"

namespace {

// A record as a PNG text: control characters (a tab, a PDF Title's CR LF)
// become spaces; a text that is UTF-8 beyond ASCII goes into an iTXt
// chunk, any other into tEXt as Latin-1, whose C1 controls become spaces.
raster::PngText PngTextOf(const std::string &keyword, const std::string &value)
{
    raster::PngText text{keyword, value, false};
    bool utf8 = true, beyondAscii = false;
    // Steps by whole sequences; a length of 0 marks a byte that starts no valid one, and the step
    // of 1 keeps the loop moving. The bytes C3 A9 count as one sequence of 2, while a lone E9
    // clears utf8 and makes the whole text Latin-1.
    for (std::size_t at = 0; at < value.size();) {
        const std::size_t length = Utf8SequenceAt(value, at);
        beyondAscii |= length > 1;
        utf8 &= length != 0;
        at += length != 0 ? length : 1;
    }
    // Plain ASCII is valid UTF-8 too, but stays out of iTXt because beyondAscii is false.
    text.utf8 = utf8 && beyondAscii;
    std::string &out = text.text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (c < 0x20 || c == 0x7f)
            out[i] = ' ';
        else if (text.utf8 && c == 0xc2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) <= 0x9f)
            out.replace(i, 2, " "); // U+0080 to U+009F
        else if (!text.utf8 && c >= 0x80 && c <= 0x9f)
            out[i] = ' ';
    }
    return text;
}

} // namespace

bool RowSheetReader::Open(const InputFile &input, const Opener &open, Failure *failure)
{
    // InputFd is given a copy, since the caller's input is const; the opener sees that same copy.
    InputFile held = input;
    const int fd = InputFd(&held, failure);
    if (fd < 0)
        return false;
    std::string error;
    raster::TextRecords records;
    rows_ = open(fd, held, &records, &error);
    if (!rows_) {
        *failure = {input.label, error, 0};
        return false;
    }
    facts_ = FactsOf(rows_->info());
    // Comes after FactsOf, whose assignment replaces the facts whole and would wipe any texts set
    // before it.
    TakeRecords(records, &facts_);
    return true;
}

std::unique_ptr<raster::RowSource> RowSheetReader::OpenRows(std::string *error)
{
    if (!rows_)
        *error = "the rows were read already";
    // The move leaves rows_ null, which is how a second call knows to report an error. The facts
    // were copied at Open and stay readable.
    return std::move(rows_);
}

std::unique_ptr<raster::RowSink> RowSheetWriter::OpenRows(const PageFacts &facts, Failure *failure)
{
    if (opened_) {
        *failure = {target_.label, std::string("a ") + title_ + " file holds one sheet", 0};
        return nullptr;
    }
    // Set before the sink is opened, so a failed attempt uses up the one sheet as well.
    opened_ = true;
    std::string error;
    // InfoOf carries only size and dpi: a separate dpiY and the orientation do not reach the sink
    // except through the records.
    auto sink = open_(target_, InfoOf(facts), RecordsOf(facts), &error);
    if (!sink)
        *failure = {target_.label, error, 0};
    return sink;
}

std::unique_ptr<SheetReader> OpenPngSheetReader(const SheetContext &, const InputFile &input,
                                                const ReadOptions &options, Failure *failure)
{
    auto reader = std::make_unique<RowSheetReader>();
    const int threshold = options.threshold;
    const uint64_t maxPels = options.maxPels;
    // Open calls the opener before it returns, so a file that cannot be opened as PNG fails here
    // with the reason in *failure, not at the first row.
    if (!reader->Open(
            input,
            [threshold, maxPels](int fd, const InputFile &, raster::TextRecords *records, std::string *error) {
                return raster::OpenPngReaderFd(fd, threshold, maxPels, records, error);
            },
            failure))
        return nullptr;
    return reader;
}

std::unique_ptr<SheetWriter> OpenPngSheetWriter(const SheetContext &, const OutputTarget &target, Failure *)
{
    return std::make_unique<RowSheetWriter>(
        target, "PNG",
        [](const OutputTarget &out, const raster::Info &info, const raster::TextRecords &records, std::string *error) {
            // The records as tEXt chunks keyed by their keywords.
            raster::PngWriteOptions options;
            // Each text is cleaned on its own, so one record may go out as UTF-8 and the next as
            // Latin-1.
            for (const auto &[keyword, value] : records)
                options.texts.push_back(PngTextOf(keyword, value));
            // A thread for compression is asked for only when the sheet's share is more than one,
            // so a share of 1 stays on the caller's thread.
            options.deflateThread = raster::ThreadsPerSheet() > 1;
            return raster::OpenPngWriterFd(out.fd, info, options, error);
        });
}

std::unique_ptr<SheetReader> OpenPbmSheetReader(const SheetContext &, const InputFile &input,
                                                const ReadOptions &options, Failure *failure)
{
    auto reader = std::make_unique<RowSheetReader>();
    const uint64_t maxPels = options.maxPels;
    // Unlike PNG, the threshold is not passed on; only the size limit applies.
    if (!reader->Open(
            input,
            [maxPels](int fd, const InputFile &, raster::TextRecords *records, std::string *error) {
                return raster::OpenPbmReaderFd(fd, maxPels, records, error);
            },
            failure))
        return nullptr;
    return reader;
}

std::unique_ptr<SheetWriter> OpenPbmSheetWriter(const SheetContext &, const OutputTarget &target, Failure *)
{
    return std::make_unique<RowSheetWriter>(
        target, "PBM",
        [](const OutputTarget &out, const raster::Info &info, const raster::TextRecords &records, std::string *error) {
            // The records go on as they stand, without the cleaning PNG texts get.
            return raster::OpenPbmWriterFd(out.fd, info, records, error);
        });
}
