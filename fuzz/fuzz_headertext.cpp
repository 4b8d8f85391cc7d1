// The tool's reading of a header's text and its lint: any 2048 bytes, and
// page facts as a driver might have read them, through every function that
// looks at the text (display lines, raw records, a record's value, density
// and orientation notes, the words for a refusal, check's findings), and
// every text record made fit for the header.  Nothing may crash or read
// out of bounds, and a text made fit must go into its record as it stands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "calsio/headerlint.h"
#include "calsio/headertext.h"
#include "calsio/recordfit.h"
#include "format/records.h"
#include "fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    PageFacts facts;
    facts.width = in.u32() % 1000000;
    facts.length = in.u32() % 1000000;
    facts.dpi = in.u16() % 10000;
    facts.orientation = *OrientationFromTiff(1 + in.byte() % 8);
    std::string header(CalsHeaderSize, ' ');
    in.take(header.data(), header.size());

    const auto lines = HeaderLines(header);
    const RawHeader raw = RawRecords(header);
    std::size_t total = 0;
    for (const std::string &line : lines)
        total += line.size();
    if (total > header.size())
        std::abort(); // display lines come from the header's bytes alone
    for (const CalsRecord &row : CalsRecords) {
        std::string value;
        FindRecordValue(header, row.keyword, &value);
    }
    HeaderStatesDensity(header);
    AbsoluteOrientationNote(header);
    ExplainRefusal(header);
    for (const RawRecord &record : raw) {
        if (const CalsRecord *row = CalsRecordNamed(record.keyword); row != nullptr && row->kind == CalsValueKind::Text)
            facts.SetText(row->keyword, record.value);
    }
    LintHeader(header, facts);

    // Whatever a record held, made fit it fits.
    for (const CalsRecord &row : CalsRecords) {
        if (row.kind != CalsValueKind::Text)
            continue;
        const std::string *text = facts.Text(row.keyword);
        std::string what;
        const std::string fitted = FitRecordText(row, text ? *text : header.substr(0, 300), &what);
        if (!RecordTextProblem(row, fitted).empty())
            std::abort();
    }
    std::vector<std::string> notes;
    FitRecordTexts(&facts, &notes);
    return 0;
}
