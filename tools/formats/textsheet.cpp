// The text formats' writers: the sheet's words read (sheettext.h) and
// written as ALTO XML or plain text (wordtext.h).  They take Group 4 data
// as they stand, or rows coded to Group 4 on the way, so that every sheet
// is read the same way.

#include <cerrno>
#include <cstring>
#include <exception>
#include <unistd.h>

#include "formats/rasterfacts.h"
#include "formats/sheet.h"
#include "formats/sheettext.h"
#include "formats/wordtext.h"
#include "raster/raster.h"

namespace {

// Collects a sheet's Group 4 bytes in memory, reads its words and writes them to the target's
// descriptor as ALTO XML or plain text. Bytes arrive through WriteG4, or through the encoder that
// OpenRows returns, and both append to the same buffer after the sheet's facts are noted. Nothing
// is recognised or written until Finish, so it has to come after the last byte.
constexpr double UnstatedDpi = 300;

class TextSheetWriter final : public SheetWriter {
public:
    TextSheetWriter(OutputTarget target, bool alto, std::string language)
        : target_(std::move(target)), alto_(alto), language_(std::move(language))
    {
    }

    // With no slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    void NameSheet(const std::string &name) override { name_ = name.substr(name.find_last_of('/') + 1); }

    bool WriteG4(const PageFacts &facts, const raster::ByteReader &read, Failure *failure) override
    {
        Take(facts);
        uint64_t total = 0;
        bool readFailed = false;
        // Keeping bytes never refuses, so a false from PumpG4 is reported as a failed read.
        const auto keep = [this](const uint8_t *data, std::size_t count) {
            g4_.insert(g4_.end(), data, data + count);
            return true;
        };
        if (!PumpG4(read, keep, &total, &readFailed))
            return Fail("reading the Group 4 data failed", failure);
        return total > 0 || Fail("there is no Group 4 data to read text from", failure);
    }

    std::unique_ptr<raster::RowSink> OpenRows(const PageFacts &facts, Failure *failure) override
    {
        Take(facts);
        std::string error;
        // The callback holds this writer's address, so the writer must outlive the sink it
        // returns.
        auto sink = raster::OpenG4Encoder(
            raster::InfoOf(sheet_.meta),
            [this](const void *data, std::size_t count) {
                const auto *bytes = static_cast<const uint8_t *>(data);
                g4_.insert(g4_.end(), bytes, bytes + count);
                return true;
            },
            &error);
        if (!sink)
            Fail(error, failure);
        return sink;
    }

    bool Finish(Failure *failure) override
    {
        if (g4_.empty())
            return Fail("there is no sheet to read text from", failure);
        std::vector<raster::OcrWord> words;
        std::string error;
        bool read = false;
        try {
            // SheetImage only points at the bytes; g4_ must stay unchanged while they are read.
            sheet_.g4 = &g4_;
            read = ReadSheetText(sheet_, language_, &words, &error);
        } catch (const std::exception &e) {
            error = e.what(); // out of memory, most likely
        }
        if (!read)
            return Fail("reading the text failed: " + error, failure);
        // The words' boxes are upright, so a sheet stored on its side has its page size swapped:
        // 3000 x 2000 is written as 2000 x 3000.
        const bool across = Transposes(sheet_.meta.orientation);
        const uint32_t width = sheet_.meta.width, length = sheet_.meta.length;
        const std::string text =
            alto_ ? AltoXml(words, across ? length : width, across ? width : length, name_) : PlainText(words);
        const char *data = text.data();
        std::size_t left = text.size();
        // write() may take only part: of 10000 bytes it may accept 4096, and the loop goes on with
        // the other 5904. A sheet without words gives empty plain text, so nothing is written and
        // Finish still succeeds.
        while (left > 0) {
            const ssize_t n = ::write(target_.fd, data, left);
            if (n < 0 && errno == EINTR)
                continue;
            // A return of 0 ends the loop as a failure, since retrying might never advance.
            if (n <= 0)
                return Fail(std::string("cannot write: ") + (n < 0 ? std::strerror(errno) : "nothing written"),
                            failure);
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    void Take(const PageFacts &facts) { sheet_.meta = MetaOf(facts, UnstatedDpi); }

    bool Fail(const std::string &error, Failure *failure) const
    {
        *failure = {target_.label, error.empty() ? "writing failed" : error, 0};
        return false;
    }

    OutputTarget target_;
    bool alto_;
    std::string language_;
    std::string name_;
    std::vector<uint8_t> g4_;
    SheetImage sheet_{{0, 0, UnstatedDpi, UnstatedDpi, CalsNormalOrientation, {}}, nullptr};
};

std::string LanguageOf(const SheetContext &context)
{
    // Without OCR options the default language of OcrOptions holds, "eng".
    return context.ocr != nullptr ? context.ocr->language : OcrOptions{}.language;
}

} // namespace

std::unique_ptr<SheetWriter> OpenAltoSheetWriter(const SheetContext &context, const OutputTarget &target, Failure *)
{
    return std::make_unique<TextSheetWriter>(target, true, LanguageOf(context));
}

std::unique_ptr<SheetWriter> OpenTextSheetWriter(const SheetContext &context, const OutputTarget &target, Failure *)
{
    return std::make_unique<TextSheetWriter>(target, false, LanguageOf(context));
}
