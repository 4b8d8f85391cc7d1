// The table of header records and the kinds of value its rows hold.

#include "headerrecords.h"

#include <cstring>

#include "headerlayout.h"
#include "format/orientation.h"
#include "printdigits.h"
#include "qelerror.h"
#include "qeltags.h"

namespace {

// The document-id keyword, whose record begins every CALS file.
static_assert(CalsRecords[0].keyword.size() + 1 == HeaderSignatureSize);
static_assert(CalsRecordSize == HeaderRecordSize && CalsRecordCount == HeaderRecordCount);

// A tag read's result as the writer reports it: 0, the host's own code, or
// QelErrBadParameter for a positive one that no code table knows.
int32_t ReadFailure(int32_t result) noexcept
{
    return result <= 0 ? result : QelErrBadParameter;
}

// A tag store's result as the reader reports it, likewise.
int32_t StoreFailure(int32_t result) noexcept
{
    return result <= 0 ? result : QelErrBadFormat;
}

// --- Text records: the document's identity and notes -----------------------

int32_t ParseText(const CalsRecord &field, HeaderValue value, HeaderValues &values) noexcept
{
    HeaderParseText(value, values.texts[field.index]);
    return 0;
}

// A record the header has gets an entry of its tag: the page's own when
// it has one (a page reset reads the header again), else a new one.
int32_t StoreText(const CalsRecord &field, const HeaderValues &values, bool present, QelCalsPage *page) noexcept
{
    if (!present)
        return 0;
    TagEntry entry = TagListFind(page->pageTags, field.tag);
    if (entry == nullptr) {
        entry = TagCreate(field.tag, TagAscii, 0);
        if (entry == nullptr)
            return QelErrNoMemory;
        const int32_t added = TagListAdd(page->pageTags, entry);
        if (added != 0)
            return StoreFailure(added);
    }
    return StoreFailure(TagSetValues(entry, 0, TagAscii, 0, values.texts[field.index]));
}

// The host's text, or "NONE" when it set none: no entry, an entry without
// a value, an empty text.  A text the record cannot carry as written (too
// long, or with a byte that is not printable ASCII) is refused rather than
// cut or changed.
int32_t TakeText(const CalsRecord &field, const QelCalsPage *page, HeaderValues &values) noexcept
{
    char *const out = values.texts[field.index];
    std::memcpy(out, HeaderNoText, sizeof HeaderNoText);
    const TagEntry entry = TagListFind(page->pageTags, field.tag);
    if (entry == nullptr)
        return 0;
    // One byte more than a record holds, so that a longer text shows.
    char text[HeaderRecordSize + 1];
    const int32_t read = TagGetValues(entry, 0, TagAscii, sizeof text, text);
    if (read == TagErrNoValue)
        return 0;
    if (read == TagErrType)
        return QelErrBadParameter;
    if (read != 0)
        return ReadFailure(read);
    const auto size = static_cast<int32_t>(std::strlen(text));
    if (size == 0)
        return 0;
    if (size > CalsTextLimit(field) || !HeaderIsPrintable(text, size))
        return QelErrBadParameter;
    std::memcpy(out, text, static_cast<std::size_t>(size) + 1);
    return 0;
}

void FormatText(const CalsRecord &field, const HeaderValues &values, char *out, int32_t room) noexcept
{
    const char *text = values.texts[field.index];
    const std::size_t size = std::strlen(text);
    std::memcpy(out, text, size < static_cast<std::size_t>(room) ? size : static_cast<std::size_t>(room));
}

constexpr HeaderKind TextKind = {ParseText, StoreText, TakeText, FormatText};

// --- rtype: the raster type, always 1 as written -----------------------------

// Only Type 1 is read: its data are Group 4 from the header's end on.
int32_t ParseType(const CalsRecord &, HeaderValue value, HeaderValues &values) noexcept
{
    int32_t type = -1;
    if (HeaderParseRasterType(value, &type) < 0 || type != 1)
        return QelErrBadFormat;
    values.type = type;
    return 0;
}

int32_t StoreNothing(const CalsRecord &, const HeaderValues &, bool, QelCalsPage *) noexcept
{
    return 0;
}

int32_t TakeType(const CalsRecord &, const QelCalsPage *, HeaderValues &values) noexcept
{
    values.type = 1;
    return 0;
}

void FormatType(const CalsRecord &, const HeaderValues &values, char *out, int32_t) noexcept
{
    PrintDecimal(out, values.type, 1);
}

constexpr HeaderKind TypeKind = {ParseType, StoreNothing, TakeType, FormatType};

// --- rorient: the page's Orientation ---------------------------------------

// A record that names no orientation, or none, is the normal page; a line
// progression of 000 or 180 is read as absolute (headerfields.h).
int32_t ParseOrientation(const CalsRecord &, HeaderValue value, HeaderValues &values) noexcept
{
    values.orientation = HeaderParseOrientation(value);
    return 0;
}

int32_t StoreOrientation(const CalsRecord &, const HeaderValues &values, bool, QelCalsPage *page) noexcept
{
    return StoreFailure(TagSetLong(page->orientationEntry, values.orientation));
}

int32_t TakeOrientation(const CalsRecord &, const QelCalsPage *page, HeaderValues &values) noexcept
{
    return ReadFailure(TagGetLong(page->orientationEntry, &values.orientation));
}

// An Orientation outside 1 to 8 is written as the normal page, which is
// also how the reader takes any record it does not know.
void FormatOrientation(const CalsRecord &, const HeaderValues &values, char *out, int32_t) noexcept
{
    const std::string_view text =
        CalsOrientationText(OrientationFromTiff(values.orientation).value_or(CalsNormalOrientation));
    std::memcpy(out, text.data(), text.size());
}

constexpr HeaderKind OrientationKind = {ParseOrientation, StoreOrientation, TakeOrientation, FormatOrientation};

// --- rpelcnt: ImageWidth and ImageLength -------------------------------------

int32_t ParsePelCount(const CalsRecord &, HeaderValue value, HeaderValues &values) noexcept
{
    return HeaderParsePelCount(value, &values.width, &values.length);
}

int32_t StorePelCount(const CalsRecord &, const HeaderValues &values, bool, QelCalsPage *page) noexcept
{
    const int32_t width = TagSetLong(page->widthEntry, values.width);
    if (width != 0)
        return StoreFailure(width);
    return StoreFailure(TagSetLong(page->lengthEntry, values.length));
}

// A count of more than six digits is refused: the fixed columns would
// silently keep only its lowest digits.
int32_t TakePelCount(const CalsRecord &, const QelCalsPage *page, HeaderValues &values) noexcept
{
    int32_t width = 0;
    int32_t length = 0;
    const int32_t reads[] = {TagGetLong(page->widthEntry, &width), TagGetLong(page->lengthEntry, &length)};
    for (const int32_t read : reads)
        if (read != 0)
            return ReadFailure(read);
    if (width < 0 || width > HeaderMaxPelCount || length < 0 || length > HeaderMaxPelCount)
        return QelErrBadParameter;
    values.width = width;
    values.length = length;
    return 0;
}

void FormatPelCount(const CalsRecord &, const HeaderValues &values, char *out, int32_t) noexcept
{
    out = PrintDecimal(out, values.width, 6);
    *out++ = ',';
    PrintDecimal(out, values.length, 6);
}

constexpr HeaderKind PelCountKind = {ParsePelCount, StorePelCount, TakePelCount, FormatPelCount};

// --- rdensty: XResolution ------------------------------------------------------

// A density that does not fit leaves the page at the default one.
int32_t ParseDensity(const CalsRecord &, HeaderValue value, HeaderValues &values) noexcept
{
    const int32_t density = HeaderParseDensity(value);
    values.density = density > 0 ? density : HeaderDefaultDensity;
    return 0;
}

int32_t StoreDensity(const CalsRecord &, const HeaderValues &values, bool, QelCalsPage *page) noexcept
{
    const int32_t resolution[2] = {values.density, 1};
    return StoreFailure(TagSetValues(page->resolutionEntry, 0, TagRational, 1, resolution));
}

int32_t TakeDensity(const CalsRecord &, const QelCalsPage *page, HeaderValues &values) noexcept
{
    int32_t resolution[2] = {0, 0};
    const int32_t read = TagGetValues(page->resolutionEntry, 0, TagRational, 1, resolution);
    if (read != 0)
        return ReadFailure(read);
    const int32_t density = HeaderDensity(resolution[0], resolution[1]);
    if (density < 0)
        return QelErrBadParameter;
    values.density = density;
    return 0;
}

void FormatDensity(const CalsRecord &, const HeaderValues &values, char *out, int32_t) noexcept
{
    PrintDecimal(out, values.density, 4);
}

constexpr HeaderKind DensityKind = {ParseDensity, StoreDensity, TakeDensity, FormatDensity};

char Lower(uint8_t c) noexcept
{
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// The record begins with the name, in any case, and a colon.
bool BeginsWith(const uint8_t *record, std::string_view name) noexcept
{
    if (name.empty())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (Lower(record[i]) != name[i])
            return false;
    return record[name.size()] == ':';
}

// By CalsValueKind.
constexpr const HeaderKind *Kinds[] = {&TextKind, &TypeKind, &OrientationKind, &PelCountKind, &DensityKind};
static_assert(static_cast<std::size_t>(CalsValueKind::Text) == 0 &&
              static_cast<std::size_t>(CalsValueKind::Density) + 1 == sizeof Kinds / sizeof Kinds[0]);

} // namespace

const HeaderKind &HeaderKindOf(const CalsRecord &field) noexcept
{
    return *Kinds[static_cast<std::size_t>(field.kind)];
}

void HeaderValuesInit(HeaderValues &values) noexcept
{
    values.width = -1;
    values.length = -1;
    values.type = -1;
    values.orientation = TiffNumber(CalsNormalOrientation);
    values.density = HeaderDefaultDensity;
    for (char *text : values.texts)
        text[0] = '\0';
}

int32_t HeaderMatchField(const uint8_t *record, HeaderValue *value) noexcept
{
    for (int32_t k = 0; k < static_cast<int32_t>(CalsRecordRowCount); ++k) {
        const CalsRecord &field = CalsRecords[k];
        std::size_t column = 0;
        if (BeginsWith(record, field.keyword))
            column = field.keyword.size() + 1;
        else if (BeginsWith(record, field.alias))
            column = field.alias.size() + 1;
        else
            continue;
        while (column < HeaderRecordSize && (record[column] == ' ' || record[column] == '\t'))
            ++column;
        *value = {record + column, static_cast<int32_t>(HeaderRecordSize - column)};
        return k;
    }
    return -1;
}

bool HeaderIsSignature(const uint8_t *bytes) noexcept
{
    const CalsRecord &id = CalsRecords[0];
    return BeginsWith(bytes, id.keyword) || BeginsWith(bytes, id.alias);
}

bool HeaderIsUnorderedHeader(const uint8_t *header) noexcept
{
    for (int32_t i = 0; i < HeaderSize; ++i)
        if (header[i] < 0x20 || header[i] > 0x7e)
            return false;
    bool present[CalsRecordRowCount] = {};
    for (int32_t k = 0; k < HeaderRecordCount; ++k) {
        HeaderValue value;
        const int32_t row = HeaderMatchField(header + k * HeaderRecordSize, &value);
        if (row >= 0)
            present[row] = true;
    }
    for (const CalsRecord &field : CalsRecords)
        if (field.required && !present[CalsRecordRow(field)])
            return false;
    return true;
}

void HeaderFormatRecord(int32_t record, const HeaderValues &values, char *out) noexcept
{
    std::memset(out, ' ', HeaderRecordSize);
    for (int32_t k = 0; k < static_cast<int32_t>(CalsRecordRowCount); ++k) {
        const CalsRecord &field = CalsRecords[k];
        if (field.index != record)
            continue;
        std::memcpy(out, field.keyword.data(), field.keyword.size());
        out[field.keyword.size()] = ':';
        const int32_t columns = CalsKeywordColumns(field);
        HeaderKindOf(field).format(field, values, out + columns, HeaderRecordSize - columns);
        return;
    }
}
