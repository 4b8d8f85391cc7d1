// One conversion, and the `cals convert` command.

#include "convert.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

#include "atomicfile.h"
#include "batch.h"
#include "command.h"
#include "image/raster.h"
#include "options.h"
#include "records.h"

namespace {

// Chunk of Group 4 bytes moved per driver call when copying.
constexpr std::size_t CopyChunk = 1 << 20;

// A failure met inside a callback of the raster layer, which only knows
// that its reader or writer gave up: the real reason is kept here.
struct SideFailure {
    Failure failure;
    bool failed = false;
};

// Where a conversion stands: what it reads, what it writes.
struct Job {
    const DriverModule &driver;
    const InputFile &input;
    std::string temp;        // the file written
    std::string outLabel;    // how messages name it
    Format format;
    const ConvertOptions &options;
};

uint32_t RoundDpi(double dpi)
{
    return dpi > 0 && dpi < 1e6 ? static_cast<uint32_t>(std::lround(dpi)) : 0;
}

// The failure of a raster step: the driver's own reason when a callback
// met one, else the raster layer's words about the file named.
Failure RasterFailure(const SideFailure &side, const std::string &file, const std::string &error)
{
    return side.failed ? side.failure : Failure{file, error.empty() ? "conversion failed" : error, 0};
}

bool CopyRows(raster::RowSource &source, raster::RowSink &sink, const Job &job, const SideFailure &readSide,
              const SideFailure &writeSide, Failure *failure)
{
    const raster::Info &info = source.info();
    std::vector<uint8_t> row(raster::RowBytes(info.width));
    for (uint32_t y = 0; y < info.length; ++y) {
        if (!source.ReadRow(row.data())) {
            *failure = RasterFailure(readSide, job.input.label, source.error());
            return false;
        }
        if (!sink.WriteRow(row.data())) {
            *failure = RasterFailure(writeSide, job.outLabel, sink.error());
            return false;
        }
    }
    if (!sink.Finish()) {
        *failure = RasterFailure(writeSide, job.outLabel, sink.error());
        return false;
    }
    return true;
}

std::unique_ptr<raster::RowSink> OpenImageWriter(const Job &job, const raster::Info &info, std::string *error)
{
    return job.format == Format::Png ? raster::OpenPngWriter(job.temp, info, error)
                                     : raster::OpenPbmWriter(job.temp, info, error);
}

// --- From CALS -------------------------------------------------------------

bool CalsToCals(const Job &job, CalsReader &reader, const HeaderRecords &records, uint32_t dpi, Failure *failure)
{
    CalsWriter writer(job.driver);
    const PageSpec spec{reader.width(), reader.length(), dpi, OrientationForRotation(records.rotation)};
    if (!writer.Create(job.temp, job.outLabel, spec, failure))
        return false;
    std::vector<uint8_t> chunk(CopyChunk);
    for (;;) {
        const int64_t got = reader.Read(chunk.data(), chunk.size(), failure);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (!writer.Write(chunk.data(), static_cast<std::size_t>(got), failure))
            return false;
    }
    return writer.Finish(failure);
}

bool FromCals(const Job &job, Failure *failure)
{
    if (job.options.page > 0) {
        *failure = {job.input.label, "a CALS file holds one page; --page " +
                                         std::to_string(job.options.page + 1) + " does not exist", 0};
        return false;
    }
    CalsReader reader(job.driver);
    std::string header;
    if (!reader.Open(job.input, failure) || !reader.ReadHeader(&header, failure))
        return false;
    const HeaderRecords records = ParseRecords(header);
    const uint32_t dpi = job.options.dpi != 0 ? job.options.dpi : records.dpi;
    if (!CheckPageSpec({reader.width(), reader.length(), 0, 1}, job.input.label, failure))
        return false;
    if (job.format == Format::Cals)
        return CalsToCals(job, reader, records, dpi, failure);

    const raster::Info info{reader.width(), reader.length(), static_cast<double>(dpi)};
    SideFailure readSide, writeSide;
    raster::ByteReader pull = [&](void *buffer, std::size_t count) -> int64_t {
        const int64_t got = reader.Read(buffer, count, &readSide.failure);
        readSide.failed = got < 0;
        return got;
    };
    std::string error;
    if (job.format == Format::Tiff) {
        // The Group 4 bytes become the TIFF's strip as they stand.  A file
        // without any is the input's fault, said as decoding would say it.
        if (reader.DataBytes() == 0) {
            *failure = {job.input.label, "there is no compressed data (data ends at row 1 of " +
                                             std::to_string(info.length) + ")", 0};
            return false;
        }
        if (!raster::WriteTiffG4Stream(job.temp, info, pull, &error)) {
            *failure = RasterFailure(readSide, job.outLabel, error);
            return false;
        }
        return true;
    }
    auto decoder = raster::OpenG4Decoder(info, pull, &error);
    if (!decoder) {
        *failure = RasterFailure(readSide, job.input.label, error);
        return false;
    }
    auto sink = OpenImageWriter(job, info, &error);
    if (!sink) {
        *failure = {job.outLabel, error, 0};
        return false;
    }
    return CopyRows(*decoder, *sink, job, readSide, writeSide, failure);
}

// --- From TIFF, PNG, PBM -----------------------------------------------------

bool G4StripToCals(const Job &job, const raster::TiffPage &page, Failure *failure)
{
    std::vector<uint8_t> g4;
    std::string error;
    if (!raster::ReadTiffG4Strip(job.input.path, job.options.page, &g4, &error)) {
        *failure = {job.input.label, error, 0};
        return false;
    }
    const uint32_t dpi = job.options.dpi != 0 ? job.options.dpi : RoundDpi(page.info.dpi);
    CalsWriter writer(job.driver);
    return writer.Create(job.temp, job.outLabel, {page.info.width, page.info.length, dpi, 1}, failure) &&
           writer.Write(g4.data(), g4.size(), failure) && writer.Finish(failure);
}

std::unique_ptr<raster::RowSource> OpenImageReader(const Job &job, std::string *error)
{
    switch (job.input.format) {
    case Format::Tiff: return raster::OpenTiffReader(job.input.path, job.options.page, job.options.threshold, error);
    case Format::Png: return raster::OpenPngReader(job.input.path, job.options.threshold, error);
    default: return raster::OpenPbmReader(job.input.path, error);
    }
}

bool RowsToCals(const Job &job, raster::RowSource &source, Failure *failure)
{
    const raster::Info &info = source.info();
    const uint32_t dpi = job.options.dpi != 0 ? job.options.dpi : RoundDpi(info.dpi);
    CalsWriter writer(job.driver);
    if (!writer.Create(job.temp, job.outLabel, {info.width, info.length, dpi, 1}, failure))
        return false;
    SideFailure readSide, writeSide;
    raster::ByteWriter push = [&](const void *data, std::size_t count) {
        writeSide.failed = !writer.Write(data, count, &writeSide.failure);
        return !writeSide.failed;
    };
    std::string error;
    auto encoder = raster::OpenG4Encoder(info, push, &error);
    if (!encoder) {
        *failure = {job.outLabel, error, 0};
        return false;
    }
    return CopyRows(source, *encoder, job, readSide, writeSide, failure) && writer.Finish(failure);
}

bool FromImage(const Job &job, Failure *failure)
{
    const std::string &label = job.input.label;
    if (job.format == Format::Tiff) {
        *failure = {label, std::string("TIFF is written from CALS files only; convert this ") +
                               FormatTitle(job.input.format) + " file to CALS, PNG or PBM", 0};
        return false;
    }
    if (job.input.format != Format::Tiff && job.options.page > 0) {
        *failure = {label, std::string("a ") + FormatTitle(job.input.format) + " file holds one page", 0};
        return false;
    }
    std::string error;
    if (job.input.format == Format::Tiff) {
        raster::TiffPage page;
        if (!raster::ProbeTiff(job.input.path, job.options.page, &page, &error)) {
            *failure = {label, error, 0};
            return false;
        }
        if (job.options.page >= page.pages) {
            *failure = {label, "has " + std::to_string(page.pages) + (page.pages == 1 ? " page" : " pages") +
                                   "; --page " + std::to_string(job.options.page + 1) + " does not exist", 0};
            return false;
        }
        if (job.format == Format::Cals && page.g4SingleStrip)
            return G4StripToCals(job, page, failure);
    }
    auto source = OpenImageReader(job, &error);
    if (!source) {
        *failure = {label, error, 0};
        return false;
    }
    if (job.format == Format::Cals)
        return RowsToCals(job, *source, failure);
    const raster::Info &info = source->info();
    const raster::Info out{info.width, info.length, job.options.dpi != 0 ? job.options.dpi : info.dpi};
    auto sink = OpenImageWriter(job, out, &error);
    if (!sink) {
        *failure = {job.outLabel, error, 0};
        return false;
    }
    const SideFailure none;
    return CopyRows(*source, *sink, job, none, none, failure);
}

// --- The command ---------------------------------------------------------------

const OptionSpec ConvertOptionsTable[] = {
    {"to", 't', true},       {"dpi", 0, true},     {"threshold", 0, true}, {"page", 0, true},
    {"force", 'f', false},   {"output", 'o', true}, {"jobs", 'j', true},   {"quiet", 'q', false},
    {"driver", 0, true},     {"help", 'h', false},
};

const char ConvertHelp[] =
    "Usage: cals convert [OPTIONS] INPUT OUTPUT\n"
    "       cals convert --to FORMAT -o DIR [OPTIONS] INPUT...\n"
    "\n"
    "Converts CALS Type 1 files to TIFF, PNG or PBM, and TIFF, PNG or PBM files\n"
    "to CALS.  Formats come from the file extensions (.cal, .tif, .png, .pbm)\n"
    "or from --to.  '-' reads standard input or writes standard output.\n"
    "CALS to TIFF and Group 4 TIFF to CALS move the compressed data unchanged.\n"
    "\n"
    "  -t, --to FORMAT     output format: cal, tif, png or pbm\n"
    "      --dpi N         density to write, in pels per inch\n"
    "      --threshold N   grey or colour input: values below N become black\n"
    "      --page N        page of a multi-page TIFF (default 1)\n"
    "  -f, --force         replace existing outputs\n"
    "  -o, --output DIR    convert every INPUT into DIR\n"
    "  -j, --jobs N        conversions at once with -o (default: one per core)\n"
    "  -q, --quiet         no progress bar or summary, only failures\n"
    "      --driver PATH   the driver module to use\n"
    "  -h, --help          show this help\n"
    "\n"
    "Outputs are written to a temporary file and renamed into place when\n"
    "complete.  Exit status: 0 all converted, 1 a file failed, 2 bad usage.\n";

bool ParseConvertOptions(const ParsedArgs &args, ConvertOptions *options, std::string *error)
{
    long value = 0;
    if (args.has("dpi")) {
        if (!ParseNumber(args.get("dpi"), 1, CalsMaxDensity, &value)) {
            *error = "--dpi takes a density from 1 to 9999";
            return false;
        }
        options->dpi = static_cast<uint32_t>(value);
    }
    if (args.has("threshold")) {
        if (!ParseNumber(args.get("threshold"), 0, 256, &value)) {
            *error = "--threshold takes a grey level from 0 to 256";
            return false;
        }
        options->threshold = static_cast<int>(value);
    }
    if (args.has("page")) {
        if (!ParseNumber(args.get("page"), 1, 65535, &value)) {
            *error = "--page takes a page number from 1";
            return false;
        }
        options->page = static_cast<uint16_t>(value - 1);
    }
    options->force = args.has("force");
    return true;
}

} // namespace

bool ConvertOne(const DriverModule &driver, const InputFile &input, const std::string &output, Format format,
                const ConvertOptions &options, Failure *failure)
{
    AtomicFile out;
    if (!out.Begin(output, options.force, failure))
        return false;
    const Job job{driver, input, out.tempPath(), output == "-" ? "standard output" : output, format, options};
    const bool converted = input.format == Format::Unknown ? FromCals(job, failure) : FromImage(job, failure);
    // A refused input that is not CALS either: say what the tool reads.
    if (!converted && input.format == Format::Unknown && failure->code == QelErrBadFormat &&
        failure->file == input.label && failure->what.rfind("not a CALS file", 0) == 0)
        failure->what = "not a CALS, TIFF, PNG or PBM file";
    return converted && out.Commit(failure);
}

int RunConvert(const std::string &driverPath, int argc, char **argv)
{
    ParsedArgs args;
    int status = ExitOk;
    if (!ParseCommandArgs("convert", argc, argv, ConvertOptionsTable, ConvertHelp, &args, &status))
        return status;
    std::string error;
    ConvertOptions options;
    if (!ParseConvertOptions(args, &options, &error))
        return UsageError("convert", error);
    Format format = Format::Unknown;
    if (args.has("to") && (format = FormatFromName(args.get("to"))) == Format::Unknown)
        return UsageError("convert", "unknown format '" + args.get("to") + "' (cal, tif, png or pbm)");
    const std::string driver = args.has("driver") ? args.get("driver") : driverPath;

    if (args.has("output")) {
        BatchPlan plan;
        plan.dir = args.get("output");
        plan.inputs = args.operands;
        plan.format = format;
        plan.options = options;
        plan.quiet = args.has("quiet");
        if (args.has("jobs")) {
            long jobs = 0;
            if (!ParseNumber(args.get("jobs"), 1, MaxBatchJobs, &jobs))
                return UsageError("convert", "--jobs takes a number from 1 to " + std::to_string(MaxBatchJobs));
            plan.jobs = static_cast<int>(jobs);
        }
        if (format == Format::Unknown)
            return UsageError("convert", "converting into a directory needs --to FORMAT");
        if (plan.inputs.empty())
            return UsageError("convert", "no input files");
        DriverModule module;
        if (!LoadDriver(driver, &module))
            return ExitFailed;
        return RunBatch(module, plan);
    }

    if (args.operands.size() != 2)
        return UsageError("convert", args.operands.size() < 2 ? "needs an INPUT and an OUTPUT"
                                                              : "takes one INPUT and one OUTPUT (use -o DIR for many)");
    const std::string &inName = args.operands[0];
    const std::string &outName = args.operands[1];
    if (format == Format::Unknown && (format = FormatFromExtension(outName)) == Format::Unknown)
        return UsageError("convert", "cannot tell the output format of '" + outName + "': use --to cal|tif|png|pbm");
    if (inName == "-" && isatty(STDIN_FILENO))
        return UsageError("convert", "standard input is a terminal, not an image");
    if (outName == "-" && isatty(STDOUT_FILENO))
        return UsageError("convert", "standard output is a terminal: name an output file or redirect it");
    DriverModule module;
    if (!LoadDriver(driver, &module))
        return ExitFailed;
    InputFile input;
    Failure failure;
    if (!OpenInput(inName, &input, &failure) || !ConvertOne(module, input, outName, format, options, &failure)) {
        ReportFailure(failure);
        return ExitFailed;
    }
    return ExitOk;
}
