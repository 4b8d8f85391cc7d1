// One conversion: a sheet from the input's reader into the output's writer.

#include "engine/convertfile.h"

#include <vector>

#include "console/console.h"
#include "engine/copycheck.h"
#include "engine/heldg4.h"
#include "engine/previewfile.h"
#include "files/outputfile.h"
#include "raster/raster.h"
#include "raster/threadbudget.h"
#include "transforms/upright.h"
#include "qelerror.h"

namespace {

// A failure met inside a callback of the raster layer, which only knows
// that its reader or writer gave up: the real reason is kept here.
struct SideFailure {
    Failure failure;
    bool failed = false;
};

// A verified copy holds this much of its data ahead of the writer (all
// of any sheet but the largest scans), so that their decoding overlaps the
// writer's start.
constexpr std::size_t kCopyReadAhead = std::size_t{16} << 20;

struct Job {
    const InputFile &input;
    const FormatRow &from;
    const FormatRow &to;
    std::string outLabel;
    bool defaultDensity = false;       // set by Convert: the input stated none
    std::vector<std::string> warnings; // the reader's and the writer's, for once the output is made
    bool verified = false;             // set by Convert: every row of the output was decoded on the way
};

// Keeps a reader's or writer's warnings in the job when it goes, whatever
// path the conversion took.
template <class Side> struct WarningsInto {
    Side *side;
    Job &job;
    ~WarningsInto()
    {
        if (side != nullptr)
            for (std::string &warning : side->TakeWarnings())
                job.warnings.push_back(std::move(warning));
    }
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
        *failure = {job->input.label,
                    "the density across (" + std::to_string(facts->dpi) + " dpi) differs from the density down (" +
                        std::to_string(facts->dpiY) + " dpi); the sheet would be distorted: give --dpi",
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
    const Orientation orientation = facts->orientation;
    facts->orientation = CalsNormalOrientation;
    if (orientation == CalsNormalOrientation)
        return stored;
    if (Transposes(orientation)) {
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
    return side.failed ? side.failure
                       : Failure{file, error.empty() ? "conversion failed" : error, 0, DecodeFailureName(error)};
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

// The sheet reader stands at into the output.
bool ConvertFrom(const DriverModule &driver, SheetReader *reader, Job &job, const OutputTarget &target,
                 const ConvertOptions &options, Failure *failure)
{
    // Counted among the sheets in flight, so that its coders take their
    // share of the process's threads.
    const raster::SheetInFlight inFlight;
    const std::string &label = job.input.label;
    const SheetContext context{driver, &options.pdf, &options.ocr};
    const WarningsInto<SheetReader> readerWarnings{reader, job};
    PageFacts facts = reader->facts();
    if (!ChooseDensity(options, &job, &facts, failure))
        return false;
    if (facts.width == 0 || facts.length == 0) {
        *failure = {
            label,
            "the image is empty (" + std::to_string(facts.width) + " x " + std::to_string(facts.length) + " pels)", 0};
        return false;
    }
    const bool copyG4 = reader->HasG4() && (job.to.takes & TakesG4) != 0;
    if (!copyG4 && (job.to.takes & TakesRows) == 0) {
        *failure = {label,
                    std::string(job.to.title) + " is written from Group 4 data only; convert this " + job.from.title +
                        " file to " + ListTitles(Role::RowsWritten),
                    0};
        return false;
    }
    if (OverPelLimit(label, uint64_t{facts.width} * facts.length, copyG4, options, failure))
        return false;
    if (options.fit != 0) {
        if (!WritePreview(*reader, facts, label, target, options.fit, options.maxPels, failure))
            return false;
        job.verified = true; // a preview takes every row
        return true;
    }
    // Where the data are decoded before the writer takes them (a verified
    // copy, data held for a PDF), the writer's module (libtiff's,
    // libqpdf's) loads on a thread of its own meanwhile, instead of
    // before.  Elsewhere there is nothing to overlap the load with, and the
    // writer loads it itself.
    const bool decodesFirst = copyG4 && (options.verify || (job.to.takes & RecodesZeroLengthRuns) != 0);
    const raster::codecs::ModuleWarmup warmup{decodesFirst ? job.to.module : raster::codecs::ToolModule::None};
    OutputTarget strictTarget = target;
    strictTarget.strictRecords = options.strictRecords;
    auto writer = job.to.openWriter(context, strictTarget, failure);
    if (!writer)
        return false;
    const WarningsInto<SheetWriter> writerWarnings{writer.get(), job};
    writer->NameSheet(label);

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
            *failure = {label,
                        "there is no compressed data (data ends at row 1 of " + std::to_string(facts.length) + ")", 0,
                        "data-short"};
            return false;
        }
        if ((job.to.takes & RecodesZeroLengthRuns) != 0) {
            // Held whole and decoded before anything is written, since
            // data with zero-length runs go out coded again; the decoding
            // is also the copy's verification.
            HeldG4 held;
            std::string error;
            if (!HoldG4(pull, facts, &held, &error)) {
                *failure = RasterFailure(readSide, label, error);
                return false;
            }
            if (options.verify && !held.scan.complete) {
                *failure = {label, held.scan.error, 0, DecodeFailureName(held.scan.error)};
                return false;
            }
            if (!RecodeZeroLengthRuns(facts, &held, &error)) {
                *failure = {label, error, 0};
                return false;
            }
            if (const std::string warning = ZeroLengthRunWarning(held); !warning.empty())
                job.warnings.push_back(warning);
            if (!writer->WriteG4(facts, ServeHeld(held), failure) || !writer->Finish(failure))
                return false;
            job.verified = options.verify;
            return true;
        }
        // Data this tool made from data it decoded whole need no decoding
        // again: every row of the input has been read.
        CopyCheck check({facts.width, facts.length, 0}, options.verify && !reader->G4FromDecodedRows());
        // Read into one buffer of the size the input states.
        const int64_t stated = reader->G4Bytes();
        const raster::ByteReader copy =
            check.TeeAhead(pull, kCopyReadAhead, stated > 0 ? static_cast<std::size_t>(stated) : 0);
        if (!writer->WriteG4(facts, copy, failure)) {
            if (readSide.failed)
                *failure = readSide.failure;
            return false;
        }
        // Waited for before the writer completes its file, so that no
        // writer, staged or not, ever sends out a damaged sheet.
        std::string reason;
        if (!check.Passed(&reason)) {
            *failure = {label, reason, 0, DecodeFailureName(reason)};
            return false;
        }
        // The bytes are kept as they are; the decoding beside them says
        // whether they hold zero-length runs.
        if (const std::string warning = ZeroLengthRunWarning(check.firstZeroLengthRun(), false); !warning.empty())
            job.warnings.push_back(warning);
        job.verified = options.verify;
        return writer->Finish(failure);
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
    if (!CopyRows(*rows, *sink, *writer, job, readSide, failure) || !writer->Finish(failure))
        return false;
    job.verified = true;
    return true;
}

bool Convert(const DriverModule &driver, Job &job, const OutputTarget &target, const ConvertOptions &options,
             Failure *failure)
{
    if (options.page > 0 && (job.from.carries & CarriesPages) == 0) {
        *failure = {job.input.label,
                    std::string("a ") + job.from.title + " file holds one page; --page " +
                        std::to_string(uint64_t{options.page} + 1) + " does not exist",
                    0};
        return false;
    }
    const SheetContext context{driver};
    auto reader = job.from.openReader(
        context, job.input, {options.page, options.threshold, options.maxPels, false, options.dropAnnotations},
        failure);
    return reader && ConvertFrom(driver, reader.get(), job, target, options, failure);
}

} // namespace

bool OverPelLimit(const std::string &label, uint64_t pels, bool copy, const ConvertOptions &options, Failure *failure)
{
    // A verified copy decodes too, so the same limit holds for it.
    if (options.maxPels == 0 || pels <= options.maxPels || (copy && !options.verify))
        return false;
    *failure = {label,
                "the sheet has " + std::to_string(pels) + " pels, more than --max-pels allows (" +
                    std::to_string(options.maxPels) + "); give a larger --max-pels, or 0 for no limit" +
                    (copy ? ", or --no-verify to copy it undecoded" : ""),
                0};
    return true;
}

bool ConvertSheet(const DriverModule &driver, SheetReader &reader, const InputFile &input, const std::string &output,
                  const FormatRow &to, const ConvertOptions &options, Failure *failure, bool *verified)
{
    if (verified != nullptr)
        *verified = false;
    const std::string label = output == "-" ? "standard output" : output;
    files::OutputFile out;
    std::string error;
    if (!out.Begin(output, {options.force, (to.takes & WritesInOnePass) == 0, true}, &error)) {
        *failure = {label, error, 0};
        return false;
    }
    Job job{input, FormatOfInput(input), to, label, false, {}};
    if (!ConvertFrom(driver, &reader, job, {out.fd(), out.fdPath(), label}, options, failure))
        return false;
    if (!out.Commit(&error)) {
        *failure = {label, error, 0};
        return false;
    }
    for (const std::string &warning : job.warnings)
        ReportFailure({input.label, warning, 0});
    if (job.defaultDensity)
        ReportFailure({input.label, "no density in input: wrote " + std::to_string(DefaultDpi) + " dpi; use --dpi", 0});
    if (verified != nullptr)
        *verified = job.verified;
    return true;
}

bool ConvertOne(const DriverModule &driver, const InputFile &input, const std::string &output, const FormatRow &to,
                const ConvertOptions &options, Failure *failure, bool *verified)
{
    if (verified != nullptr)
        *verified = false;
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
    for (const std::string &warning : job.warnings)
        ReportFailure({input.label, warning, 0});
    if (job.defaultDensity)
        ReportFailure({input.label, "no density in input: wrote " + std::to_string(DefaultDpi) + " dpi; use --dpi", 0});
    if (verified != nullptr)
        *verified = job.verified;
    return true;
}
