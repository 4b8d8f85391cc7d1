// One conversion: a sheet from the input's reader into the output's writer.

#include "engine/convertfile.h"
#include "engine/heldg4.h"

#include <vector>

#include "console/console.h"
#include "engine/previewfile.h"
#include "files/outputfile.h"
#include "image/raster.h"
#include "image/upright.h"
#include "qelerror.h"

namespace {

// A failure met inside a callback of the raster layer, which only knows
// that its reader or writer gave up: the real reason is kept here.
struct SideFailure {
    Failure failure;
    bool failed = false;
};

struct Job {
    const InputFile &input;
    const FormatRow &from;
    const FormatRow &to;
    std::string outLabel;
    bool defaultDensity = false; // set by Convert: the input stated none
    std::string dataWarning;     // set by Convert: what the copied data hold
};

// The density to write: --dpi, else the input's, else the default (noted
// in job); false when the input's two densities differ.
bool ChooseDensity(const ConvertOptions &options, Job *job, PageFacts *facts, Failure *failure)
{
    if (options.dpi != 0) {
        facts->dpi = options.dpi;
        facts->dpiY = 0;
        return true;
    }
    if (facts->dpiY != 0 && facts->dpiY != facts->dpi) {
        *failure = {job->input.label, "the density across (" + std::to_string(facts->dpi) +
                                          " dpi) differs from the density down (" + std::to_string(facts->dpiY) +
                                          " dpi); the sheet would be distorted: give --dpi",
                    0};
        return false;
    }
    if (facts->dpi == 0 && (job->to.carries & CarriesDensity) != 0) {
        facts->dpi = DefaultDpi;
        job->defaultDensity = true;
    }
    return true;
}

// Decoded rows for an output that cannot state an orientation: turned
// upright, the facts with them (the size and densities exchanged when
// rows become columns).
std::unique_ptr<raster::RowSource> Upright(std::unique_ptr<raster::RowSource> stored, PageFacts *facts,
                                           uint64_t maxPels, std::string *error)
{
    const int orientation = facts->orientation;
    facts->orientation = 1;
    if (orientation == 1)
        return stored;
    if (raster::OrientationTransposes(orientation)) {
        std::swap(facts->width, facts->length);
        if (facts->dpiY != 0)
            std::swap(facts->dpi, facts->dpiY);
    }
    return raster::OpenUpright(std::move(stored), orientation, maxPels, error);
}

// The failure of a raster step: the deeper reason when one is known, else
// the raster layer's words about the file named.
Failure RasterFailure(const SideFailure &side, const std::string &file, const std::string &error)
{
    return side.failed ? side.failure : Failure{file, error.empty() ? "conversion failed" : error, 0};
}

bool CopyRows(raster::RowSource &source, raster::RowSink &sink, SheetWriter &writer, const Job &job,
              const SideFailure &readSide, Failure *failure)
{
    auto sinkFailure = [&] {
        if (!writer.TakeFailure(failure))
            *failure = {job.outLabel, sink.error().empty() ? "writing failed" : sink.error(), 0};
        return false;
    };
    const raster::Info &info = source.info();
    std::vector<uint8_t> row(raster::RowBytes(info.width));
    for (uint32_t y = 0; y < info.length; ++y) {
        if (!source.ReadRow(row.data())) {
            *failure = RasterFailure(readSide, job.input.label, source.error());
            return false;
        }
        if (!sink.WriteRow(row.data()))
            return sinkFailure();
    }
    return sink.Finish() || sinkFailure();
}

bool Convert(const DriverModule &driver, Job &job, const OutputTarget &target, const ConvertOptions &options,
             Failure *failure)
{
    const std::string &label = job.input.label;
    if (options.page > 0 && (job.from.carries & CarriesPages) == 0) {
        *failure = {label, std::string("a ") + job.from.title + " file holds one page; --page " +
                               std::to_string(options.page + 1) + " does not exist", 0};
        return false;
    }
    const SheetContext context{driver};
    auto reader = job.from.openReader(context, job.input, {options.page, options.threshold, options.maxPels}, failure);
    if (!reader)
        return false;
    PageFacts facts = reader->facts();
    if (!ChooseDensity(options, &job, &facts, failure))
        return false;
    if (facts.width == 0 || facts.length == 0) {
        *failure = {label, "the image is empty (" + std::to_string(facts.width) + " x " +
                               std::to_string(facts.length) + " pels)", 0};
        return false;
    }
    const bool copyG4 = reader->HasG4() && (job.to.takes & TakesG4) != 0;
    if (!copyG4 && (job.to.takes & TakesRows) == 0) {
        *failure = {label, std::string(job.to.title) + " is written from Group 4 data only; convert this " +
                               job.from.title + " file to " + ListTitles(Role::RowsWritten), 0};
        return false;
    }
    const uint64_t pels = uint64_t{facts.width} * facts.length;
    if (!copyG4 && options.maxPels != 0 && pels > options.maxPels) {
        *failure = {label, "the sheet has " + std::to_string(pels) + " pels, more than --max-pels allows (" +
                               std::to_string(options.maxPels) + "); give a larger --max-pels, or 0 for no limit",
                    0};
        return false;
    }
    if (options.fit != 0)
        return WritePreview(*reader, facts, label, target, options.fit, options.maxPels, failure);
    auto writer = job.to.openWriter(context, target, failure);
    if (!writer)
        return false;

    SideFailure readSide;
    raster::ByteReader pull = [&](void *buffer, std::size_t count) -> int64_t {
        const int64_t got = reader->ReadG4(buffer, count, &readSide.failure);
        readSide.failed = got < 0;
        return got;
    };
    if (copyG4) {
        // A sheet without any data is the input's fault, said as decoding
        // would say it.
        if (reader->G4Bytes() == 0) {
            *failure = {label, "there is no compressed data (data ends at row 1 of " +
                                   std::to_string(facts.length) + ")", 0};
            return false;
        }
        HeldG4 held;
        std::string error;
        if (!HoldG4(pull, facts, &held, &error)) {
            *failure = RasterFailure(readSide, label, error);
            return false;
        }
        if ((job.to.takes & RecodesZeroLengthRuns) != 0 && !RecodeZeroLengthRuns(facts, &held, &error)) {
            *failure = {label, error, 0};
            return false;
        }
        job.dataWarning = ZeroLengthRunWarning(held);
        return writer->WriteG4(facts, ServeHeld(held), failure) && writer->Finish(failure);
    }
    std::string error;
    std::unique_ptr<raster::RowSource> rows = reader->HasG4()
                                                  ? raster::OpenG4Decoder({facts.width, facts.length, 0}, pull, &error)
                                                  : reader->OpenRows(&error);
    if (rows && (job.to.carries & CarriesOrientation) == 0 && !options.keepOrientation)
        rows = Upright(std::move(rows), &facts, options.maxPels, &error);
    if (!rows) {
        *failure = RasterFailure(readSide, label, error);
        return false;
    }
    auto sink = writer->OpenRows(facts, failure);
    if (!sink)
        return false;
    return CopyRows(*rows, *sink, *writer, job, readSide, failure) && writer->Finish(failure);
}

} // namespace

bool ConvertOne(const DriverModule &driver, const InputFile &input, const std::string &output, const FormatRow &to,
                const ConvertOptions &options, Failure *failure)
{
    const std::string label = output == "-" ? "standard output" : output;
    files::OutputFile out;
    std::string error;
    if (!out.Begin(output, {options.force, (to.takes & WritesInOnePass) == 0, true}, &error)) {
        *failure = {label, error, 0};
        return false;
    }
    Job job{input, FormatOfInput(input), to, label, false, {}};
    const bool converted = Convert(driver, job, {out.fd(), out.fdPath(), label}, options, failure);
    // An input refused by the fallback reader that is no other format
    // either: say what the tool reads.
    if (!converted && job.from.fallback && failure->code == QelErrBadFormat && failure->file == input.label &&
        failure->what.rfind("not a CALS file", 0) == 0)
        failure->what = "not a " + ListTitles(Role::Read) + " file";
    if (!converted)
        return false;
    if (!out.Commit(&error)) {
        *failure = {label, error, 0};
        return false;
    }
    if (job.defaultDensity)
        ReportFailure({input.label, "no density in input: wrote " + std::to_string(DefaultDpi) + " dpi; use --dpi", 0});
    if (!job.dataWarning.empty())
        ReportFailure({input.label, job.dataWarning, 0});
    return true;
}
