// Conformance findings of a CALS header.

#include "calsio/headerlint.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <string_view>

#include "calsio/orientationtext.h"
#include "format/orientation.h"
#include "format/records.h"

namespace {

// Judges the form of a header's 16 records. Cut splits each 128-byte slot into text, keyword and
// value, and LintHeader walks the slots once, reporting single faults at once and collecting
// repeated ones in Gathered lists that are reported after the walk. The walk also leaves in seenAt
// the slot of the last record of each table row. A second pass over the table turns that into
// missing-record warnings and the byKeyword pointers, which the value checks at the end read. The
// page's facts supply the density and orientation that the messages say were read.
bool IsPadding(char c)
{
    return c == ' ' || c == '\0' || c == '\r' || c == '\n';
}

std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// One of the 16 records as the file holds it, cut into its parts.
struct CutRecord {
    int index = 0;
    std::string text;    // the 128 bytes
    std::string content; // less trailing padding (spaces, NULs, line ends)
    std::string keyword; // as written, before the colon; empty without one
    std::string known;   // the keyword it is read as (lower case), or empty
    std::string value;   // after the colon and its spaces or tabs, to a NUL or line end, trimmed
    bool spaceAfterColon = false;
    bool nulPadding = false;
    bool lineEndPadding = false;
    bool tab = false;
    bool control = false; // a control byte (not a tab) or a byte over 0x7E inside the text
};

// A slot past the end of a short header gives an empty record. Text without a colon, or with the
// colon first, returns early with keyword, known and value empty, which LintHeader reports as an
// unknown record.
CutRecord Cut(const std::string &header, int index)
{
    CutRecord r;
    r.index = index;
    const std::size_t at = static_cast<std::size_t>(index) * static_cast<std::size_t>(CalsRecordSize);
    r.text = at < header.size() ? header.substr(at, static_cast<std::size_t>(CalsRecordSize)) : std::string();
    std::size_t end = r.text.size();
    // A tab is not padding here, so a trailing tab stays in the content and sets the tab flag
    // below.
    while (end > 0 && IsPadding(r.text[end - 1]))
        --end;
    r.content = r.text.substr(0, end);
    // Only the bytes after the content count as padding. A NUL between two pieces of text is
    // inside the content and counts as a control byte instead.
    for (std::size_t i = end; i < r.text.size(); ++i) {
        r.nulPadding |= r.text[i] == '\0';
        r.lineEndPadding |= r.text[i] == '\r' || r.text[i] == '\n';
    }
    r.tab = r.content.find('\t') != std::string::npos;
    for (const char c : r.content) {
        const auto byte = static_cast<unsigned char>(c);
        r.control |= (byte < 0x20 && byte != '\t') || byte > 0x7e;
    }
    const std::size_t colon = r.content.find(':');
    if (colon == std::string::npos || colon == 0)
        return r;
    r.keyword = r.content.substr(0, colon);
    const std::string lower = Lower(r.keyword);
    // A match on the alias stores the row's main keyword, so known then differs from the keyword
    // as written; LintHeader tells a misspelling by that difference.
    for (const CalsRecord &row : CalsRecords)
        if (lower == row.keyword || (!row.alias.empty() && lower == row.alias))
            r.known = row.keyword;
    r.spaceAfterColon = colon + 1 < r.content.size() && r.content[colon + 1] == ' ';
    std::size_t from = colon + 1;
    while (from < r.content.size() && (r.content[from] == ' ' || r.content[from] == '\t'))
        ++from; // as the driver skips them
    // The length of 3 is needed because the set starts with a NUL: as a plain C string it would be
    // empty and nothing would be found.
    std::size_t to = r.content.find_first_of(std::string_view("\0\r\n", 3), from);
    if (to == std::string::npos)
        to = r.content.size();
    while (to > from && (r.content[to - 1] == ' ' || r.content[to - 1] == '\t'))
        --to;
    // For "rdensty: 0300 ", a NUL and more text, from is at the first digit, to stops at the NUL
    // and steps back over the space, and the value is "0300".
    r.value = r.content.substr(from, to - from);
    return r;
}

// Findings of one kind over many records, said once: "SRCDOCID, DSTDOCID
// and 9 more".
class Gathered {
public:
    // Keeps the text of the first three findings only but counts every one, so List can tell how
    // many it leaves out.
    void Add(const std::string &what)
    {
        if (items_.size() < 3)
            items_.push_back(what);
        ++count_;
    }
    bool empty() const { return count_ == 0; }
    std::string first() const { return items_.empty() ? std::string() : items_[0]; }
    // With 11 findings added, items_ holds 3, and the text is those three followed by "and 8
    // more".
    std::string List() const
    {
        std::string text;
        for (std::size_t i = 0; i < items_.size(); ++i)
            text += (i == 0 ? "" : ", ") + items_[i];
        if (count_ > items_.size())
            text += " and " + std::to_string(count_ - items_.size()) + " more";
        return text;
    }
    std::size_t count() const { return count_; }

private:
    std::vector<std::string> items_;
    std::size_t count_ = 0;
};

std::string Quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

// The zero-padded form of a value: groups of digits of the given widths,
// separated by commas ("000120,000090" is {6, 6}).  0: the form is met;
// 1: the same numbers without their zeros; 2: not numbers at all.
int NumberForm(const std::string &value, std::initializer_list<std::size_t> widths)
{
    std::size_t at = 0;
    bool padded = true;
    std::size_t group = 0;
    for (const std::size_t width : widths) {
        // Every group but the first must follow a comma, so "000120" alone is no match for {6, 6}.
        if (group++ > 0) {
            if (at >= value.size() || value[at] != ',')
                return 2;
            ++at;
        }
        std::size_t end = at;
        while (end < value.size() && value[end] >= '0' && value[end] <= '9')
            ++end;
        if (end == at || end - at > width) // more digits than the field holds: no value the driver reads
            return 2;
        padded &= end - at == width;
        at = end;
    }
    // Anything left after the last group makes the whole value no number: "0300 dpi" gives 2 for
    // {4}. For {6, 6}, "000120,90" gives 1, since one short group is enough to clear padded.
    return at != value.size() ? 2 : padded ? 0 : 1;
}

// The row of the table a value with the line direction absolute
// ("270,000", as some writers put it) is read as, or empty when the value
// is no such pair: a line progression of 000 or 180, which no relative one
// can be.
std::string AbsoluteReading(const std::string &value)
{
    // The orientation is dereferenced only when absolute is set, so an absolute reading must carry
    // one.
    const CalsOrientationReading reading = CalsOrientationRead(value);
    return reading.absolute ? std::string(CalsOrientationText(*reading.orientation)) : std::string();
}

} // namespace

const char *SeverityName(Severity severity)
{
    return severity == Severity::Error ? "error" : "warning";
}

bool IsStandardDensity(uint32_t dpi)
{
    static constexpr std::array<uint32_t, 6> standard = {200, 240, 300, 400, 600, 1200};
    return std::find(standard.begin(), standard.end(), dpi) != standard.end();
}

// The findings come in a fixed order: unknown, misspelt and duplicate records in slot order, then
// the gathered kinds, then missing records in table order, then the values.
std::vector<Finding> LintHeader(const std::string &header, const PageFacts &facts)
{
    std::vector<Finding> findings;
    // The code comes before the message here but after it in Finding. Both are strings, so a call
    // with the two swapped still compiles.
    auto warn = [&](const std::string &record, const std::string &code, const std::string &message) {
        findings.push_back({Severity::Warning, record, message, code});
    };

    std::array<CutRecord, CalsRecordCount> records;
    for (std::size_t k = 0; k < records.size(); ++k)
        records[k] = Cut(header, static_cast<int>(k));

    Gathered capitals, noSpace, nulPadded, lineEnded, tabs, controls, misplaced;
    // For each row of the record table, the slot of the last record seen with its keyword, or -1
    // for none.
    std::array<int, CalsRecordRowCount> seenAt;
    seenAt.fill(-1);
    for (const CutRecord &r : records) {
        // A blank slot is no unknown record, but its padding is still judged. It has no keyword,
        // so it is named by its number, counted from 1.
        if (r.content.empty()) {
            if (r.nulPadding)
                nulPadded.Add("record " + std::to_string(r.index + 1));
            if (r.lineEndPadding)
                lineEnded.Add("record " + std::to_string(r.index + 1));
            continue;
        }
        const std::string name = r.known.empty() ? "record " + std::to_string(r.index + 1) : r.known;
        if (r.nulPadding)
            nulPadded.Add(name);
        if (r.lineEndPadding)
            lineEnded.Add(name);
        if (r.tab)
            tabs.Add(name);
        if (r.control)
            controls.Add(name);
        // An unknown record has no table row, so the checks of spelling, spacing and place below
        // cannot apply to it.
        if (r.known.empty()) {
            warn("", "unknown-record",
                 "record " + std::to_string(r.index + 1) + " " + Quoted(r.content) + " is no record of the format");
            continue;
        }
        // An alias is reported as misspelt whatever its letter case; only the proper keyword in
        // other letters counts as a matter of case.
        if (Lower(r.keyword) != r.known)
            warn(r.known, "misspelt-keyword", Quoted(r.keyword + ":") + " is read as " + Quoted(r.known + ":"));
        else if (r.keyword != r.known)
            capitals.Add(r.keyword);
        if (!r.spaceAfterColon)
            noSpace.Add(r.known);
        // known was copied from a row of the table, so the lookup's result is dereferenced without
        // a test.
        const CalsRecord *row = CalsRecordNamed(r.known);
        const std::size_t at = CalsRecordRow(*row);
        // Only the first record of a keyword is judged for its place. Copies in records 3, 5 and 9
        // give two warnings, "3 and 5" and "5 and 9", because seenAt moves on to each copy.
        if (seenAt[at] >= 0)
            warn(r.known, "duplicate-record",
                 r.known + " is in records " + std::to_string(seenAt[at] + 1) + " and " + std::to_string(r.index + 1) +
                     "; the last counts");
        else if (row->index != r.index)
            misplaced.Add(r.known + " at " + std::to_string(r.index + 1) + " (not " + std::to_string(row->index + 1) +
                          ")");
        seenAt[at] = r.index;
    }
    if (!misplaced.empty())
        warn(misplaced.first().substr(0, misplaced.first().find(' ')), "record-order",
             "records not where the format puts them: " + misplaced.List());
    if (!capitals.empty())
        warn(Lower(capitals.first()), "keyword-case", "keywords not in lower case: " + capitals.List());
    if (!noSpace.empty())
        warn(noSpace.first(), "no-space", "no space after the colon: " + noSpace.List());
    if (!tabs.empty())
        warn(tabs.first(), "tab", "a tab where spaces belong: " + tabs.List());
    if (!controls.empty())
        warn(controls.first(), "control-character",
             "control characters or bytes over 0x7E, which the format does not allow: " + controls.List());
    if (!nulPadded.empty())
        warn("", "nul-padding", "padded with NUL bytes, not spaces: " + nulPadded.List());
    if (!lineEnded.empty())
        warn("", "line-end-padding", "padded with line ends, not spaces: " + lineEnded.List());

    // These point into the local records array and stay null for a missing record, so each value
    // check below tests for null first.
    const CutRecord *byKeyword[CalsRecordRowCount] = {};
    for (std::size_t i = 0; i < CalsRecordRowCount; ++i) {
        if (seenAt[i] >= 0)
            byKeyword[i] = &records[static_cast<std::size_t>(seenAt[i])];
        else if (CalsRecords[i].kind == CalsValueKind::Density)
            warn(std::string(CalsRecords[i].keyword), "density-missing",
                 "no \"rdensty:\" record: the sheet's size is not known; read as " + std::to_string(facts.dpi) +
                     " dpi");
        else
            warn(std::string(CalsRecords[i].keyword), "missing-record",
                 "no " + Quoted(std::string(CalsRecords[i].keyword) + ":") + " record" +
                     (CalsRecords[i].kind == CalsValueKind::Orientation ? "; read as 000,270" : ""));
    }
    auto value = [&](CalsValueKind kind) { return byKeyword[CalsRecordRow(CalsRecordOf(kind))]; };

    // Only form 1 is reported: "120,90" gets the warning and "000120,000090" does not. Form 2
    // gives no finding here.
    if (const CutRecord *r = value(CalsValueKind::PelCount); r != nullptr && NumberForm(r->value, {6, 6}) == 1)
        warn("rpelcnt", "unpadded", "rpelcnt: " + Quoted(r->value) + " is not written with six digits each");
    // This relies on the driver having accepted the header: a raster type it refuses must not
    // reach this message.
    if (const CutRecord *r = value(CalsValueKind::RasterType); r != nullptr && r->value != "1")
        warn("rtype", "unpadded", "rtype: " + Quoted(r->value) + " is read as 1; the format writes \"1\"");
    if (const CutRecord *r = value(CalsValueKind::Density); r != nullptr) {
        const int form = NumberForm(r->value, {4});
        // An empty value or "12345" has form 2. "0000" has the right form but no digit other than
        // zero, so it needs the second test.
        if (form == 2 || r->value.find_first_not_of('0') == std::string::npos)
            warn("rdensty", "bad-density",
                 "rdensty: " + Quoted(r->value) + " is not a density; read as " + std::to_string(facts.dpi) + " dpi");
        else if (form == 1)
            warn("rdensty", "unpadded", "rdensty: " + Quoted(r->value) + " is not written with four digits");
        // With form 2 the density in facts did not come from this record, so it is not held
        // against the list.
        if (form != 2 && !IsStandardDensity(facts.dpi))
            warn("rdensty", "density",
                 std::to_string(facts.dpi) + " dpi is none of the format's densities (200, 240, 300, 400, 600, 1200)");
    }
    if (const CutRecord *r = value(CalsValueKind::Orientation); r != nullptr) {
        // The absolute reading is tested first, so that such a pair is reported with the
        // orientation it is read as and not with the 000,270 of the next branch. A value gets at
        // most one of the three warnings; "0,270" can only reach the last one.
        if (const std::string absolute = AbsoluteReading(r->value); !absolute.empty()) {
            warn("rorient", "absolute-orientation",
                 "rorient: " + Quoted(r->value) +
                     " gives the line direction as an absolute angle, which the format does not define; read so, "
                     "as " +
                     absolute + " (" + DescribeOrientation(facts.orientation).view + ")");
        } else if (!OrientationOfRecord(r->value)) {
            warn("rorient", "bad-orientation",
                 "rorient: " + Quoted(r->value) + " is none of the eight orientations; read as 000,270");
        } else if (NumberForm(r->value, {3, 3}) == 1) {
            warn("rorient", "unpadded",
                 "rorient: " + Quoted(r->value) + " is not written with three digits each (" +
                     DescribeOrientation(facts.orientation).record + ")");
        }
    }
    return findings;
}
