// Joining sheets into one multi-page document.

#include "engine/joinfiles.h"
#include "engine/heldg4.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "console/console.h"
#include "console/summary.h"
#include "files/outputfile.h"
#include "codecs/g4scan.h"
#include "raster/raster.h"
#include "raster/threadbudget.h"

namespace {

// The malloc heaps a join's threads share: one, whose free memory
// malloc_trim gives back whole once the first pass is done (it cannot
// shrink the top of a thread's heap); a decoding thread takes one block
// from it a sheet, so that the threads seldom wait for it.
constexpr int JoinArenas = 1;

// A sheet of the document: which input, which page of it (from 0).
struct SheetRef {
    std::size_t input = 0;
    uint32_t page = 0;
};

// One input open for its sheets: the document parsed once, its pages
// chosen in turn.
class OpenSource {
public:
    // stdinBytes: standard input once read, for every later opening of "-".
    OpenSource(const SheetContext &context, const ConvertOptions &options, std::shared_ptr<InputFile> *stdinBytes)
        : context_(context), options_(options), stdin_(stdinBytes)
    {
    }

    // Opens an input; false with *failure when it cannot be read as a
    // document.
    bool Open(const files::FoundInput &found, Failure *failure)
    {
        reader_.reset();
        used_ = false;
        const std::string &name = found.path;
        if (name == "-" && found.below.empty() && *stdin_) {
            input_ = **stdin_;
        } else {
            if (!OpenListedInput(found, &input_, failure))
                return false;
            if (name == "-" && found.below.empty())
                *stdin_ = std::make_shared<InputFile>(input_);
        }
        name_ = found;
        from_ = &FormatOfInput(input_);
        paged_ = (from_->carries & CarriesPages) != 0;
        reader_ = from_->openReader(
            context_, input_, {0, options_.threshold, options_.maxPels, paged_, options_.dropAnnotations}, failure);
        return reader_ != nullptr;
    }
    uint32_t pages() const { return reader_->pages(); }
    const InputFile &input() const { return input_; }

    // The reader at page (from 0); null with *failure when that page is
    // not a sheet.
    SheetReader *Page(uint32_t page, Failure *failure)
    {
        if (page > 0 && !paged_) {
            *failure = {input_.label,
                        std::string("a ") + from_->title + " file holds one page; --page " +
                            std::to_string(uint64_t{page} + 1) + " does not exist",
                        0};
            return nullptr;
        }
        if (!paged_ && used_) { // a one-page reader serves its data once
            if (!Open(name_, failure))
                return nullptr;
        }
        if (paged_ && !reader_->SelectPage(page, failure))
            return nullptr;
        used_ = true;
        return reader_.get();
    }

private:
    const SheetContext &context_;
    const ConvertOptions &options_;
    std::shared_ptr<InputFile> *stdin_;
    files::FoundInput name_;
    InputFile input_;
    const FormatRow *from_ = nullptr;
    bool paged_ = false;
    bool used_ = false;
    std::unique_ptr<SheetReader> reader_;
};

// A sheet read whole: its facts and its Group 4 data.
struct ReadSheet {
    PageFacts facts;
    std::vector<uint8_t> g4;
    bool copied = false; // g4 are the input's own bytes, not coded here from rows
};

// One sheet read whole: its Group 4 data as they stand, or its rows
// coded to Group 4 (the document's writer takes whole Group 4 streams).
// What the reader says it read in a way the format does not define, and a
// density supplied for a sheet that states none, go into notes (when
// given), to be said once the document is made.  expected: how many
// bytes the data came to when read before, to make room for them at once.
bool ReadWhole(SheetReader &reader, const std::string &label, const ConvertOptions &options, ReadSheet *sheet,
               std::vector<Failure> *notes, Failure *failure, std::size_t expected = 0)
{
    if (notes != nullptr) {
        for (std::string &warning : reader.TakeWarnings())
            notes->push_back({label, std::move(warning), 0});
    }
    PageFacts &facts = sheet->facts;
    facts = reader.facts();
    sheet->g4.clear();
    if (options.dpi != 0) {
        facts.dpi = options.dpi;
        facts.dpiY = 0;
    } else if (facts.dpi == 0) {
        facts.dpi = DefaultDpi;
        if (notes != nullptr)
            notes->push_back(
                {label, "no density in input: wrote " + std::to_string(DefaultDpi) + " dpi; use --dpi", 0});
    }
    if (facts.width == 0 || facts.length == 0) {
        *failure = {
            label,
            "the image is empty (" + std::to_string(facts.width) + " x " + std::to_string(facts.length) + " pels)", 0};
        return false;
    }
    sheet->copied = reader.HasG4();
    if (OverPelLimit(label, uint64_t{facts.width} * facts.length, sheet->copied, options, failure))
        return false;
    if (reader.HasG4()) {
        if (reader.G4Bytes() == 0) {
            *failure = {label,
                        "there is no compressed data (data ends at row 1 of " + std::to_string(facts.length) + ")", 0,
                        "data-short"};
            return false;
        }
        Failure readFailure;
        // Read straight into the sheet's bytes, a block at a time (the
        // last read, which finds the end, needs a block's room too).
        std::vector<uint8_t> &g4 = sheet->g4;
        if (expected != 0)
            g4.reserve(expected + kG4PumpBytes);
        for (;;) {
            const std::size_t held = g4.size();
            g4.resize(held + kG4PumpBytes);
            const int64_t got = reader.ReadG4(g4.data() + held, kG4PumpBytes, &readFailure);
            g4.resize(held + static_cast<std::size_t>(std::max<int64_t>(got, 0)));
            if (got < 0) {
                *failure = readFailure.file.empty() ? Failure{label, readFailure.what, readFailure.code} : readFailure;
                return false;
            }
            if (got == 0)
                break;
        }
        if (sheet->g4.empty()) {
            *failure = {label, "there is no compressed data", 0, "data-short"};
            return false;
        }
        return true;
    }
    std::string error;
    auto rows = reader.OpenRows(&error);
    if (!rows) {
        *failure = {label, error, 0};
        return false;
    }
    std::vector<uint8_t> &g4 = sheet->g4;
    auto coder = raster::OpenG4Encoder(
        {facts.width, facts.length, static_cast<double>(facts.dpi)},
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
            *failure = {label, rows->error(), 0, DecodeFailureName(rows->error())};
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
    return true;
}

bool AddSheet(const ReadSheet &sheet, SheetWriter &writer, Failure *failure)
{
    std::size_t served = 0;
    raster::ByteReader pull = [&](void *buffer, std::size_t count) -> int64_t {
        const std::size_t take = std::min(count, sheet.g4.size() - served);
        std::copy_n(sheet.g4.data() + served, take, static_cast<uint8_t *>(buffer));
        served += take;
        return static_cast<int64_t>(take);
    };
    return writer.WriteG4(sheet.facts, pull, failure);
}

// A failure of a sheet of a multi-page input named by its page.
Failure OfSheet(Failure failure, const OpenSource &source, uint32_t page, bool paged)
{
    if (paged && (failure.file.empty() || failure.file == source.input().label)) {
        const std::string named = "page " + std::to_string(uint64_t{page} + 1);
        failure.file = source.input().label + " " + named;
        for (const std::string &prefix : {named + ": ", named + " "})
            if (failure.what.rfind(prefix, 0) == 0) {
                failure.what.erase(0, prefix.size());
                break;
            }
    }
    return failure;
}

// What the first pass's decoding of a copied sheet found, for the
// document to act on without decoding the sheet again.
struct FirstScan {
    bool decoded = false;       // every row of the sheet decoded
    uint32_t zeroLengthRun = 0; // row (from 1) of the first zero-length run; 0 when none or not decoded
};

// What a sheet's Group 4 data were when first read, so that reading
// them again for the document is known to give the same bytes: a file
// changed between the two reads is not written unchecked.
struct G4Digest {
    std::size_t size = 0;
    std::size_t hash = 0;
    bool operator==(const G4Digest &) const = default;
};

G4Digest DigestOf(const std::vector<uint8_t> &g4)
{
    const std::string_view bytes(reinterpret_cast<const char *>(g4.data()), g4.size());
    return {g4.size(), std::hash<std::string_view>{}(bytes)};
}

// A sheet's facts but its text records.
struct SheetShape {
    uint32_t width = 0, length = 0, dpi = 0, dpiY = 0;
    Orientation orientation = CalsNormalOrientation;
    bool operator==(const SheetShape &) const = default;
};

SheetShape ShapeOf(const PageFacts &facts)
{
    return {facts.width, facts.length, facts.dpi, facts.dpiY, facts.orientation};
}

// The text records a sheet has, by row: most sheets have few or none, and
// a join holds every sheet's until the document's writer has them.
using HeldTexts = std::vector<std::pair<uint8_t, std::string>>;

HeldTexts TextsOf(const PageFacts &facts)
{
    HeldTexts texts;
    for (std::size_t row = 0; row < facts.texts.size(); ++row)
        if (facts.texts[row])
            texts.emplace_back(static_cast<uint8_t>(row), *facts.texts[row]);
    return texts;
}

// The text records as one value, each with its row and length, so that
// a sheet read again is known to state the same ones without holding them.
std::size_t TextsHash(const PageFacts &facts)
{
    std::string all;
    for (std::size_t row = 0; row < facts.texts.size(); ++row)
        if (facts.texts[row])
            all += std::to_string(row) + ":" + std::to_string(facts.texts[row]->size()) + ":" + *facts.texts[row];
    return std::hash<std::string>{}(all);
}

// A sheet of the first pass: where it is, and whether it goes into the
// document (else why not, named as it is reported; when it goes in,
// failure.file is its name for what is said about it, and the rest says
// what was read).  What only the document's writer needs (the text
// records, the input's name) is let go once the writer has it, so that a
// long join holds little a sheet while the document is written.
struct Candidate {
    SheetRef ref;
    bool ok = false;
    Failure failure;
    FirstScan scan;
    SheetShape shape;
    std::size_t textsHash = 0;
    G4Digest digest;   // of its Group 4 data as read (before any recoding)
    HeldTexts texts;   // until handed over
    std::string input; // its input's name, until handed over

    PageFacts Facts() const
    {
        PageFacts facts;
        facts.width = shape.width;
        facts.length = shape.length;
        facts.dpi = shape.dpi;
        facts.dpiY = shape.dpiY;
        facts.orientation = shape.orientation;
        for (const auto &[row, text] : texts)
            facts.texts[row] = text;
        return facts;
    }
    void HandedOver()
    {
        HeldTexts().swap(texts);
        std::string().swap(input);
    }
};

bool SameFacts(const PageFacts &facts, const Candidate &candidate)
{
    return ShapeOf(facts) == candidate.shape && TextsHash(facts) == candidate.textsHash;
}

// The copied sheets of the first pass decoded in full (no pels kept), each
// over the bytes read on a thread of its own while the next sheets are
// read, up to one a core at once: when verifying, a sheet whose data do
// not give exactly its rows is left out of the document as a sheet that
// cannot be read is.  What the decoding found goes with the sheet.
class SheetScans {
public:
    explicit SheetScans(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}
    ~SheetScans() { WaitAll(); }
    SheetScans(const SheetScans &) = delete;
    SheetScans &operator=(const SheetScans &) = delete;

    // Decodes data as a sheet of facts; the verdict goes into *sheet
    // (which must stay where it is) once waited for, leaving it out when
    // verify and the data do not decode.
    void Add(const PageFacts &facts, std::vector<uint8_t> data, bool verify, Candidate *sheet)
    {
        auto scan = std::make_unique<Scan>();
        scan->info = {facts.width, facts.length, 0};
        scan->data = std::move(data);
        scan->verify = verify;
        scan->sheet = sheet;
        Scan *running = scan.get();
        try {
            running->thread = std::thread([running] { running->Run(); });
        } catch (const std::system_error &) {
            running->Run(); // no thread to spare: decoded here and now
        }
        pending_.push_back(std::move(scan));
        while (pending_.size() > limit_)
            WaitOldest();
    }
    void WaitAll()
    {
        while (!pending_.empty())
            WaitOldest();
    }

private:
    struct Scan {
        raster::Info info;
        std::vector<uint8_t> data;
        bool verify = true;
        Candidate *sheet = nullptr;
        std::thread thread;
        bool passed = false;
        raster::G4Scan result;
        void Run()
        {
            // Decoded where the sheet's bytes lie: a copy for each sheet in
            // flight, one a core, was much of a long join's memory.
            passed = raster::ScanG4Over(info, data.data(), data.size(), &result);
        }
    };
    void WaitOldest()
    {
        std::unique_ptr<Scan> scan = std::move(pending_.front());
        pending_.pop_front();
        if (scan->thread.joinable())
            scan->thread.join();
        scan->sheet->scan = {scan->passed, scan->result.firstZeroLengthRun};
        if (!scan->passed && scan->verify) {
            scan->sheet->ok = false;
            scan->sheet->failure.what = scan->result.error;
            scan->sheet->failure.name = DecodeFailureName(scan->result.error);
        }
    }

    std::size_t limit_;
    std::deque<std::unique_ptr<Scan>> pending_;
};

// Copied data with zero-length runs, as the first pass found them: coded
// again from their rows for a document that recodes them (when they
// decoded whole), else kept; either way said once the document is made.
bool CodeZeroLengthRunsAgain(const Candidate *candidate, bool recodes, ReadSheet *sheet, std::vector<Failure> *notes,
                             Failure *failure)
{
    HeldG4 held;
    held.scan.complete = candidate->scan.decoded;
    held.scan.firstZeroLengthRun = candidate->scan.zeroLengthRun;
    if (held.scan.firstZeroLengthRun == 0)
        return true;
    if (recodes) {
        held.bytes = std::move(sheet->g4);
        std::string error;
        const bool recoded = RecodeZeroLengthRuns(sheet->facts, &held, &error);
        sheet->g4 = std::move(held.bytes);
        if (!recoded) {
            *failure = {candidate->failure.file, error, 0};
            return false;
        }
    }
    notes->push_back({candidate->failure.file, ZeroLengthRunWarning(held), 0});
    return true;
}

// The sheets of the document read again as it is written, one input open
// at a time: each must give exactly what the first pass read (and
// checked), else the document fails.
class Rereads {
public:
    Rereads(const SheetContext &context, const JoinPlan &plan, std::shared_ptr<InputFile> *stdinBytes,
            std::vector<Failure> *notes)
        : context_(context), plan_(plan), stdin_(stdinBytes), notes_(notes),
          recodes_((plan.format->takes & RecodesZeroLengthRuns) != 0)
    {
    }

    bool Read(const Candidate &candidate, ReadSheet *sheet, Failure *failure)
    {
        const SheetRef &ref = candidate.ref;
        if (source_ == nullptr || ref.input != open_) {
            source_ = std::make_unique<OpenSource>(context_, plan_.options, stdin_);
            open_ = ref.input;
            if (!source_->Open(plan_.inputs[ref.input], failure)) {
                source_.reset();
                return false; // read a moment ago: the file changed meanwhile
            }
        }
        SheetReader *reader = source_->Page(ref.page, failure);
        if (reader == nullptr ||
            !ReadWhole(*reader, source_->input().label, plan_.options, sheet, notes_, failure, candidate.digest.size))
            return false;
        if (DigestOf(sheet->g4) != candidate.digest || !SameFacts(sheet->facts, candidate)) {
            *failure = {candidate.failure.file, "changed while the document was made: not the sheet that was checked",
                        0};
            return false;
        }
        return !sheet->copied || CodeZeroLengthRunsAgain(&candidate, recodes_, sheet, notes_, failure);
    }

private:
    const SheetContext &context_;
    const JoinPlan &plan_;
    std::shared_ptr<InputFile> *stdin_;
    std::vector<Failure> *notes_;
    bool recodes_;
    std::unique_ptr<OpenSource> source_;
    std::size_t open_ = 0;
};

} // namespace

bool JoinFiles(const DriverModule &driver, const JoinPlan &plan, JoinOutcome *outcome, Failure *failure)
{
    *outcome = JoinOutcome{};
    const ConvertOptions &options = plan.options;
    const SheetContext context{driver, &options.pdf, &options.ocr};
    const std::string label = !plan.label.empty() ? plan.label : plan.output == "-" ? "standard output" : plan.output;
    // First every sheet is read through, one input open at a time: those
    // that cannot be read are left out, and the document knows how many
    // pages it has (a multi-page TIFF states it on every page).  Copied
    // Group 4 data are decoded there too, unless --no-verify, so that a
    // damaged sheet is one that cannot be read; and always for a document
    // whose readers take zero-length runs otherwise, since such data go
    // into it coded again.
    const bool recodes = (plan.format->takes & RecodesZeroLengthRuns) != 0;
#if defined(__GLIBC__)
    // Each decoding thread would otherwise get a heap of its own, which
    // glibc keeps, part filled, for threads to come: megabytes held
    // through the whole document for no speed the join can measure.
    mallopt(M_ARENA_MAX, JoinArenas);
#endif
    std::deque<Candidate> candidates; // in the document's order; stays put as it grows
    std::shared_ptr<InputFile> stdinBytes;
    {
        SheetScans scans(raster::BudgetCores());
        ReadSheet sheet;
        for (std::size_t i = 0; i < plan.inputs.size(); ++i) {
            OpenSource source(context, options, &stdinBytes);
            Failure why;
            if (!source.Open(plan.inputs[i], &why)) {
                Candidate &left = candidates.emplace_back();
                left.ref = {i, 0};
                left.failure = why.file.empty() ? Failure{plan.inputs[i].path, why.what, why.code, why.name} : why;
                continue;
            }
            const uint32_t first = options.allPages ? 0 : options.page;
            const uint32_t last = options.allPages ? source.pages() : first + 1;
            const bool paged = options.allPages && source.pages() > 1;
            for (uint32_t page = first; page < last; ++page) {
                SheetReader *reader = source.Page(page, &why);
                Candidate &candidate = candidates.emplace_back();
                candidate.ref = {i, page};
                if (reader == nullptr || !ReadWhole(*reader, source.input().label, options, &sheet, nullptr, &why)) {
                    candidate.failure = OfSheet(why, source, page, paged);
                    continue;
                }
                candidate.ok = true;
                // Named now as a failure of this sheet would be, should its
                // data not decode.
                candidate.failure = OfSheet({source.input().label, "", 0}, source, page, paged);
                candidate.shape = ShapeOf(sheet.facts);
                candidate.textsHash = TextsHash(sheet.facts);
                candidate.digest = DigestOf(sheet.g4);
                candidate.texts = TextsOf(sheet.facts);
                candidate.input = source.input().label;
                if (sheet.copied && (options.verify || recodes))
                    scans.Add(sheet.facts, std::move(sheet.g4), options.verify, &candidates.back());
            }
        }
        scans.WaitAll();
    }
#if defined(__GLIBC__)
    // What the first pass's sheets and decoders held goes back to the
    // system: the allocator keeps freed memory for speed, and this would
    // otherwise stay resident beside the document's objects to the end.
    malloc_trim(0);
#endif
    std::vector<Candidate *> sheets;
    for (Candidate &candidate : candidates) {
        if (candidate.ok)
            sheets.push_back(&candidate);
        else
            outcome->failures.push_back(std::move(candidate.failure));
    }
    ReadSheet sheet;
    if (sheets.empty()) {
        *failure = {label, "no sheet could be read: nothing was written", 0};
        return false;
    }

    files::OutputFile out;
    std::string error;
    if (!out.Begin(plan.output, {options.force, (plan.format->takes & WritesInOnePass) == 0, true}, &error)) {
        *failure = {label, error, 0};
        return false;
    }
    auto writer = plan.format->openWriter(
        context, {out.fd(), out.fdPath(), label, static_cast<uint32_t>(sheets.size())}, failure);
    if (!writer)
        return false;
    // Then each sheet is read again for the document: now, or when the
    // writer asks for its data (so that it holds one sheet's at a time).
    std::vector<Failure> notes;
    Rereads rereads(context, plan, &stdinBytes, &notes);
    const bool later = writer->TakesG4Later();
    Failure rereadFailure; // why a sheet asked for later could not be given
    const struct {
        Rereads *rereads;
        Failure *failure;
    } asking{&rereads, &rereadFailure};
    for (Candidate *candidate : sheets) {
        writer->NameSheet(candidate->input); // its outline entry, when it has no figid
        if (later) {
            // Two pointers, which the supplier holds in place (no
            // allocation a sheet).
            const Candidate *asked = candidate;
            auto supply = [&asking, asked](const SheetWriter::G4Put &put, std::string *error) {
                ReadSheet again;
                if (!asking.rereads->Read(*asked, &again, asking.failure)) {
                    *error = asking.failure->what;
                    return false;
                }
                put(again.g4.data(), again.g4.size());
                return true;
            };
            if (!writer->WriteG4Later(candidate->Facts(), std::move(supply), failure))
                return false;
        } else if (!rereads.Read(*candidate, &sheet, failure) || !AddSheet(sheet, *writer, failure)) {
            return false;
        }
        candidate->HandedOver();
        ++outcome->joined;
    }
    if (!writer->Finish(failure)) {
        if (!rereadFailure.what.empty())
            *failure = rereadFailure;
        return false;
    }
    if (!out.Commit(&error)) {
        *failure = {label, error, 0};
        return false;
    }
    for (const Failure &note : notes)
        ReportFailure(note);
    for (std::string &warning : writer->TakeWarnings())
        ReportFailure({label, std::move(warning), 0});
    return true;
}

std::string JoinSummary(std::size_t documents, std::size_t joined, std::size_t skipped, std::size_t failed,
                        double seconds)
{
    const std::size_t total = joined + skipped + failed;
    return std::to_string(total) + (total == 1 ? " sheet" : " sheets") +
           (documents > 1 ? " into " + std::to_string(documents) + " documents" : std::string()) + ": " +
           std::to_string(joined) + " joined, " + std::to_string(skipped) + " skipped, " + std::to_string(failed) +
           " failed in " + FormatDuration(seconds);
}
