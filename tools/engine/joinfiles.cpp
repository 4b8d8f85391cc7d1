// Joining sheets into one multi-page document.

#include "engine/joinfiles.h"
#include "engine/heldg4.h"

#include <vector>

#include "console/console.h"
#include "files/outputfile.h"
#include "image/raster.h"

namespace {

struct Source {
    InputFile input;
    const FormatRow *from = nullptr;
    uint32_t firstPage = 0; // from 0
    uint32_t pages = 1;     // taken from it
};

std::unique_ptr<SheetReader> OpenPage(const SheetContext &context, const Source &source, uint32_t page,
                                      const ConvertOptions &options, Failure *failure)
{
    if (page > 0 && (source.from->carries & CarriesPages) == 0) {
        *failure = {source.input.label, std::string("a ") + source.from->title + " file holds one page; --page " +
                                            std::to_string(page + 1) + " does not exist", 0};
        return nullptr;
    }
    return source.from->openReader(context, source.input,
                                   {static_cast<uint16_t>(page), options.threshold, options.maxPels}, failure);
}

// One sheet into the document: its Group 4 data as they stand, or its
// rows coded to Group 4 first (held compressed: the document's writer
// takes whole Group 4 streams).
bool AddSheet(SheetReader &reader, SheetWriter &writer, const FormatRow &to, const std::string &label,
              const ConvertOptions &options, Failure *failure)
{
    PageFacts facts = reader.facts();
    if (options.dpi != 0) {
        facts.dpi = options.dpi;
        facts.dpiY = 0;
    }
    if (facts.width == 0 || facts.length == 0) {
        *failure = {label, "the image is empty (" + std::to_string(facts.width) + " x " +
                               std::to_string(facts.length) + " pels)", 0};
        return false;
    }
    Failure readFailure;
    bool readFailed = false;
    if (reader.HasG4()) {
        if (reader.G4Bytes() == 0) {
            *failure = {label, "there is no compressed data (data ends at row 1 of " + std::to_string(facts.length) +
                                   ")", 0};
            return false;
        }
        raster::ByteReader pull = [&](void *buffer, std::size_t count) -> int64_t {
            const int64_t got = reader.ReadG4(buffer, count, &readFailure);
            readFailed = got < 0;
            return got;
        };
        HeldG4 held;
        std::string error;
        if (!HoldG4(pull, facts, &held, &error)) {
            *failure = readFailed ? readFailure : Failure{label, error, 0};
            return false;
        }
        if ((to.takes & RecodesZeroLengthRuns) != 0 && !RecodeZeroLengthRuns(facts, &held, &error)) {
            *failure = {label, error, 0};
            return false;
        }
        if (!writer.WriteG4(facts, ServeHeld(held), failure))
            return false;
        if (const std::string warning = ZeroLengthRunWarning(held); !warning.empty())
            ReportFailure({label, warning, 0});
        return true;
    }
    const uint64_t pels = uint64_t{facts.width} * facts.length;
    if (options.maxPels != 0 && pels > options.maxPels) {
        *failure = {label, "the sheet has " + std::to_string(pels) + " pels, more than --max-pels allows (" +
                               std::to_string(options.maxPels) + "); give a larger --max-pels, or 0 for no limit", 0};
        return false;
    }
    std::string error;
    auto rows = reader.OpenRows(&error);
    if (!rows) {
        *failure = {label, error, 0};
        return false;
    }
    std::vector<uint8_t> g4;
    auto coder = raster::OpenG4Encoder({facts.width, facts.length, static_cast<double>(facts.dpi)},
                                       [&g4](const void *data, std::size_t count) {
                                           const auto *bytes = static_cast<const uint8_t *>(data);
                                           g4.insert(g4.end(), bytes, bytes + count);
                                           return true;
                                       },
                                       &error);
    if (!coder) {
        *failure = {label, error, 0};
        return false;
    }
    std::vector<uint8_t> row(raster::RowBytes(facts.width));
    for (uint32_t y = 0; y < facts.length; ++y) {
        if (!rows->ReadRow(row.data())) {
            *failure = {label, rows->error(), 0};
            return false;
        }
        if (!coder->WriteRow(row.data())) {
            *failure = {label, coder->error(), 0};
            return false;
        }
    }
    if (!coder->Finish()) {
        *failure = {label, coder->error(), 0};
        return false;
    }
    std::size_t served = 0;
    raster::ByteReader pull = [&](void *buffer, std::size_t count) -> int64_t {
        const std::size_t take = std::min(count, g4.size() - served);
        std::copy_n(g4.data() + served, take, static_cast<uint8_t *>(buffer));
        served += take;
        return static_cast<int64_t>(take);
    };
    return writer.WriteG4(facts, pull, failure);
}

} // namespace

bool JoinFiles(const DriverModule &driver, const JoinPlan &plan, Failure *failure)
{
    const SheetContext context{driver};
    const ConvertOptions &options = plan.options;
    // Every input is opened (and, for --page all, its pages counted) first:
    // a multi-page TIFF states its page count on every page.
    std::vector<Source> sources(plan.inputs.size());
    uint32_t sheets = 0;
    for (std::size_t i = 0; i < plan.inputs.size(); ++i) {
        Source &source = sources[i];
        if (!OpenInput(plan.inputs[i], &source.input, failure))
            return false;
        source.from = &FormatOfInput(source.input);
        source.firstPage = options.allPages ? 0 : options.page;
        if (options.allPages) {
            auto reader = OpenPage(context, source, 0, options, failure);
            if (!reader)
                return false;
            source.pages = reader->pages();
        }
        sheets += source.pages;
    }

    const std::string label = plan.output == "-" ? "standard output" : plan.output;
    files::OutputFile out;
    std::string error;
    if (!out.Begin(plan.output, {options.force, (plan.format->takes & WritesInOnePass) == 0, true}, &error)) {
        *failure = {label, error, 0};
        return false;
    }
    auto writer = plan.format->openWriter(context, {out.fd(), out.fdPath(), label, sheets}, failure);
    if (!writer)
        return false;
    for (const Source &source : sources) {
        for (uint32_t page = source.firstPage; page < source.firstPage + source.pages; ++page) {
            auto reader = OpenPage(context, source, page, options, failure);
            if (!reader || !AddSheet(*reader, *writer, *plan.format, source.input.label, options, failure))
                return false;
        }
    }
    if (!writer->Finish(failure))
        return false;
    if (!out.Commit(&error)) {
        *failure = {label, error, 0};
        return false;
    }
    return true;
}
