// Page facts to and from the page's tags.

#include "calsio/pagefacts.h"

#include <cmath>
#include <vector>

namespace {

// An ASCII entry's text, when the entry exists and holds one.
std::optional<std::string> AsciiValue(TagEntry entry)
{
    int32_t type = 0, count = 0;
    // A missing entry, another type or a count outside 0 to 4096 all read as no text, which also
    // bounds the buffer made below.
    if (entry == nullptr || TagGetDesc(entry, nullptr, &type, &count, nullptr) != 0 || type != TagAscii || count < 0 ||
        count > 4096)
        return std::nullopt;
    // The extra zeroed byte ends the text even when the stored values have no NUL. An entry with
    // count 0 gives an empty string, not an absent one.
    std::vector<char> text(static_cast<std::size_t>(count) + 1, '\0');
    if (count > 0 && TagGetValues(entry, 0, TagAscii, count + 1, text.data()) != 0)
        return std::nullopt;
    return std::string(text.data());
}

int32_t SetAscii(TagList tags, int32_t tag, const std::string &text)
{
    // An entry already in the list is reused, so setting a text twice does not add a second entry
    // for the tag.
    TagEntry entry = TagListFind(tags, tag);
    if (entry == nullptr) {
        entry = TagCreate(tag, TagAscii, 0);
        if (entry == nullptr)
            return TagErrNoMemory;
        if (const int32_t added = TagListAdd(tags, entry); added != 0)
            return added; // the list destroyed it
    }
    return TagSetValues(entry, 0, TagAscii, 0, text.c_str());
}

} // namespace

// Null stands both for an unknown keyword and for a record without text. The pointer leads into
// this object, so it must not be kept past a change to that text or the object's end.
const std::string *PageFacts::Text(std::string_view keyword) const
{
    const CalsRecord *row = CalsRecordNamed(keyword);
    if (row == nullptr || !texts[CalsRecordRow(*row)])
        return nullptr;
    return &*texts[CalsRecordRow(*row)];
}

// An unknown keyword, or one whose record is not a text record, is ignored without a sign to the
// caller.
void PageFacts::SetText(std::string_view keyword, std::string text)
{
    if (const CalsRecord *row = CalsRecordNamed(keyword); row != nullptr && row->kind == CalsValueKind::Text)
        texts[CalsRecordRow(*row)] = std::move(text);
}

int32_t ReadPageFacts(TagList tags, PageFacts *facts)
{
    int32_t width = 0, length = 0;
    int32_t result = TagGetLong(TagListFind(tags, TagImageWidth), &width);
    if (result == 0)
        result = TagGetLong(TagListFind(tags, TagImageLength), &length);
    // Width and length are required, and *facts is untouched when either fails. Everything read
    // after this is optional and falls back to a default.
    if (result != 0)
        return result;
    facts->width = static_cast<uint32_t>(width);
    facts->length = static_cast<uint32_t>(length);
    int32_t resolution[2] = {0, 0};
    facts->dpi = 0;
    // The rational is a numerator and a denominator: 2004 over 10 is 200.4 and becomes 200. A zero
    // or negative part leaves dpi at 0, for not stated.
    if (TagGetValues(TagListFind(tags, TagXResolution), 0, TagRational, 1, resolution) == 0 && resolution[1] > 0 &&
        resolution[0] > 0)
        facts->dpi = static_cast<uint32_t>(std::lround(static_cast<double>(resolution[0]) / resolution[1]));
    int32_t orientation = 0;
    // A missing tag and a number that is no orientation both give the normal page.
    facts->orientation = TagGetLong(TagListFind(tags, TagOrientation), &orientation) == 0
                             ? OrientationFromTiff(orientation).value_or(CalsNormalOrientation)
                             : CalsNormalOrientation;
    for (const CalsRecord &row : CalsRecords) {
        if (row.kind == CalsValueKind::Text)
            facts->texts[CalsRecordRow(row)] = AsciiValue(TagListFind(tags, row.tag));
    }
    return 0;
}

// The first failure stops the later steps through the result checks, but tags already set stay
// set. The size, orientation and density entries are looked up, whereas SetAscii also creates a
// missing text entry.
int32_t WritePageFacts(TagList tags, const PageFacts &facts)
{
    int32_t result = TagSetLong(TagListFind(tags, TagImageWidth), static_cast<int32_t>(facts.width));
    if (result == 0)
        result = TagSetLong(TagListFind(tags, TagImageLength), static_cast<int32_t>(facts.length));
    if (result == 0)
        result = TagSetLong(TagListFind(tags, TagOrientation), TiffNumber(facts.orientation));
    if (result == 0 && facts.dpi != 0) {
        // The density goes out as a whole number over 1, so 300 is written as 300/1; dpiY is not
        // written.
        const int32_t resolution[2] = {static_cast<int32_t>(facts.dpi), 1};
        result = TagSetValues(TagListFind(tags, TagXResolution), 0, TagRational, 1, resolution);
    }
    for (const CalsRecord &row : CalsRecords) {
        if (result == 0 && row.kind == CalsValueKind::Text && facts.texts[CalsRecordRow(row)])
            result = SetAscii(tags, row.tag, *facts.texts[CalsRecordRow(row)]);
    }
    return result;
}
