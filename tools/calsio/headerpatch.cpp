// Editing header records in place; see headerpatch.h.

#include "calsio/headerpatch.h"

#include <strings.h>

#include "format/records.h"

namespace {

// The header's layout in the sizes this file counts in.
constexpr std::size_t RecordBytes = CalsRecordSize;
constexpr std::size_t RecordCount = CalsRecordCount;
constexpr std::size_t HeaderBytes = CalsHeaderSize;

// Tabs count too, so a record holding nothing but tabs is blank and may be given to a new keyword.
bool IsPadding(char c)
{
    return c == ' ' || c == '\0' || c == '\r' || c == '\n' || c == '\t';
}

// The view points into the header's own bytes and ends with them. The offset must not lie past the
// end, or substr throws; PatchHeader checks the sizes and ChangedRecords the offset beforehand.
std::string_view RecordAt(std::string_view header, std::size_t k)
{
    return header.substr(k * RecordBytes, RecordBytes);
}

// The record's text without its trailing padding.
std::string_view TextOf(std::string_view record)
{
    std::size_t end = record.size();
    while (end > 0 && IsPadding(record[end - 1]))
        --end;
    return record.substr(0, end);
}

bool HasKeyword(std::string_view record, std::string_view keyword)
{
    // The size test keeps the look at the colon inside the record. The colon must follow the
    // spelling directly, so "FIGID: 3" matches "figid" and " figid: 3" does not.
    auto at = [&](std::string_view spelling) {
        return record.size() > spelling.size() && record[spelling.size()] == ':' &&
               strncasecmp(record.data(), spelling.data(), spelling.size()) == 0;
    };
    return at(keyword) || (keyword == "srcdocid" && at("scrdocid"));
}

// The new record's text in the old record's padding: its filler (spaces
// or NULs) and a closing CR LF, when the text leaves room for them.
std::string Padded(std::string_view text, std::string_view old)
{
    // With a closing CR LF the room is 126 bytes: a text of 20 gets 106 filler bytes and the CR
    // LF, 128 in all.
    const bool crlf = old.size() == RecordBytes && old.substr(RecordBytes - 2) == "\r\n";
    const std::size_t room = RecordBytes - (crlf ? 2 : 0);
    std::string record(text);
    // A text of 127 or 128 bytes displaces the CR LF. The text comes from one record, so it is
    // never longer than 128 and the subtraction cannot wrap.
    if (text.size() > room)
        return record.append(RecordBytes - text.size(), ' ');
    const std::string_view oldText = TextOf(old);
    // The first byte after the old text decides the filler. The size test comes first so that a
    // full old record is not read past its end.
    const char filler = oldText.size() < room && old[oldText.size()] == '\0' ? '\0' : ' ';
    record.append(room - text.size(), filler);
    if (crlf)
        record += "\r\n";
    return record;
}

bool IsBlank(std::string_view record)
{
    return TextOf(record).empty();
}

} // namespace

bool PatchHeader(const std::string &header, const std::string &canonical, const std::vector<std::string_view> &keywords,
                 std::string *patched, std::string *error)
{
    if (header.size() != HeaderBytes || canonical.size() != HeaderBytes) {
        *error = "the header is not " + std::to_string(HeaderBytes) + " bytes";
        return false;
    }
    // The work is done on a copy, so *patched is left alone on failure.
    std::string out = header;
    for (const std::string_view keyword : keywords) {
        std::size_t from = RecordCount;
        for (std::size_t k = 0; k < RecordCount && from == RecordCount; ++k)
            if (HasKeyword(RecordAt(canonical, k), keyword))
                from = k;
        if (from == RecordCount) {
            *error = "the driver wrote no \"" + std::string(keyword) + ": \" record";
            return false;
        }
        const std::string_view text = TextOf(RecordAt(canonical, from));
        bool found = false;
        for (std::size_t k = 0; k < RecordCount; ++k) {
            if (!HasKeyword(RecordAt(out, k), keyword))
                continue;
            // The padding is taken from the original header, so a keyword given twice yields the
            // same bytes again.
            out.replace(k * RecordBytes, RecordBytes, Padded(text, RecordAt(header, k)));
            found = true;
        }
        if (found)
            continue;
        // Blankness is tested in out and not in header, so a slot filled for an earlier keyword is
        // not given away again.
        std::size_t to = IsBlank(RecordAt(out, from)) ? from : RecordCount;
        for (std::size_t k = 0; k < RecordCount && to == RecordCount; ++k)
            if (IsBlank(RecordAt(out, k)))
                to = k;
        if (to == RecordCount) {
            *error = "the header has no blank record left for \"" + std::string(keyword) + ": \"";
            return false;
        }
        out.replace(to * RecordBytes, RecordBytes, Padded(text, RecordAt(header, to)));
    }
    *patched = std::move(out);
    return true;
}

std::vector<RecordChange> ChangedRecords(const std::string &before, const std::string &after)
{
    std::vector<RecordChange> changes;
    for (std::size_t k = 0; k < RecordCount; ++k) {
        const std::size_t at = k * RecordBytes;
        if (at >= before.size() || at >= after.size())
            break;
        const std::string_view a = RecordAt(before, k), b = RecordAt(after, k);
        // Whole records are compared, so a change of padding alone is listed too, with the same
        // text before and after.
        if (a != b)
            changes.push_back({k, std::string(TextOf(a)), std::string(TextOf(b))});
    }
    return changes;
}
