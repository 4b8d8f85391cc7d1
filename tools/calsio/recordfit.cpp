// Fitting texts into CALS header records.

#include "calsio/recordfit.h"

#include <cstdint>
#include <cstdio>

#include "console/escape.h"

namespace {

// ASCII for the characters of Latin-1's upper half, U+00A0 to U+00FF, in
// the spellings drawing archives use (German umlauts with an e, as an
// index card would have them).
constexpr const char *Latin1[96] = {
    " ",   "!",   "c", "GBP", "?",  "JPY", "|",  "S", "\"", "(C)", "a", "<<", "-",   "",    "(R)", "-",
    "deg", "+/-", "2", "3",   "'",  "u",   "P",  ".", ",",  "1",   "o", ">>", "1/4", "1/2", "3/4", "?",
    "A",   "A",   "A", "A",   "Ae", "A",   "AE", "C", "E",  "E",   "E", "E",  "I",   "I",   "I",   "I",
    "D",   "N",   "O", "O",   "O",  "O",   "Oe", "x", "O",  "U",   "U", "U",  "Ue",  "Y",   "Th",  "ss",
    "a",   "a",   "a", "a",   "ae", "a",   "ae", "c", "e",  "e",   "e", "e",  "i",   "i",   "i",   "i",
    "d",   "n",   "o", "o",   "o",  "o",   "oe", "/", "o",  "u",   "u", "u",  "ue",  "y",   "th",  "y",
};

// One code point and its replacement, which may be longer than one character; AsciiOf searches
// these in turn.
struct Spelling {
    uint32_t code;
    const char *ascii;
};

// Punctuation and signs past Latin-1 that titles and notes hold.
constexpr Spelling Others[] = {
    {0x2010, "-"},  {0x2011, "-"}, {0x2012, "-"},   {0x2013, "-"},    {0x2014, "-"},  {0x2015, "-"},   {0x2018, "'"},
    {0x2019, "'"},  {0x201a, "'"}, {0x201b, "'"},   {0x201c, "\""},   {0x201d, "\""}, {0x201e, "\""},  {0x201f, "\""},
    {0x2020, "+"},  {0x2022, "*"}, {0x2026, "..."}, {0x2030, "o/oo"}, {0x2032, "'"},  {0x2033, "\""},  {0x2039, "<"},
    {0x203a, ">"},  {0x2044, "/"}, {0x20ac, "EUR"}, {0x2122, "(TM)"}, {0x2212, "-"},  {0x2300, "dia"}, {0x0152, "OE"},
    {0x0153, "oe"}, {0x0160, "S"}, {0x0161, "s"},   {0x017d, "Z"},    {0x017e, "z"},  {0x0178, "Y"},
};

// The code point of the valid UTF-8 sequence of length bytes at text[at].
uint32_t CodePoint(std::string_view text, std::size_t at, std::size_t length)
{
    // Indexed by sequence length: the mask keeps the lead byte's payload bits, and each later byte
    // adds six. For C3 BC, 0xC3 & 0x1f is 3, and 3 << 6 | 0x3c is 0xFC, the u with umlaut.
    static constexpr unsigned char LeadBits[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
    uint32_t code = static_cast<unsigned char>(text[at]) & LeadBits[length];
    for (std::size_t i = 1; i < length; ++i)
        code = code << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3fu);
    return code;
}

// The ASCII of a code point past ASCII: its spelling, "" for a combining
// mark (its letter stands without it), or null for none known.
const char *AsciiOf(uint32_t code)
{
    if (code >= 0xa0 && code <= 0xff)
        return Latin1[code - 0xa0];
    // The empty string differs from null: the mark vanishes and counts as transliterated, while
    // null makes the caller write '?'.
    if (code >= 0x300 && code <= 0x36f)
        return "";
    for (const Spelling &s : Others)
        if (s.code == code)
            return s.ascii;
    return nullptr;
}

bool IsControl(uint32_t code)
{
    // The ranges are those below the space, DEL, and C1 (0x80 to 0x9F), which can come from a
    // UTF-8 sequence or a lone byte.
    return code < 0x20 || code == 0x7f || (code >= 0x80 && code <= 0x9f);
}

// Strips spaces only, at both ends; a text of nothing but spaces becomes empty.
std::string Trimmed(std::string text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

// Walks the text once, turning each character into ASCII, then trims, cuts and words the changes.
// A UTF-8 "Tür" followed by a tab and "1" gives "Tuer 1" and "control characters made spaces;
// transliterated to ASCII". Trimming by itself is not mentioned in *what.
std::string FitRecordText(const CalsRecord &row, std::string_view text, std::string *what)
{
    std::string out;
    bool controls = false, transliterated = false;
    std::size_t questioned = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            const bool control = IsControl(byte);
            controls |= control;
            out += control ? ' ' : static_cast<char>(byte);
            ++at;
            continue;
        }
        const std::size_t length = Utf8SequenceAt(text, at);
        // A byte that begins no UTF-8 sequence is taken as Latin-1, which
        // older files hold; its C1 range is not text.
        const uint32_t code = length != 0 ? CodePoint(text, at, length) : byte;
        // At least one byte is consumed even when no sequence begins here, so the loop always
        // ends.
        at += length != 0 ? length : 1;
        if (IsControl(code)) {
            controls = true;
            out += ' ';
        } else if (const char *ascii = AsciiOf(code)) {
            transliterated = true;
            out += ascii;
        } else {
            out += '?';
            ++questioned;
        }
    }
    out = Trimmed(std::move(out));
    // The limit is applied after transliteration, which can lengthen a text ("ß" becomes "ss"). By
    // now every character is one byte, so the cut cannot split one.
    const auto limit = static_cast<std::size_t>(CalsTextLimit(row));
    const bool cut = out.size() > limit;
    // The cut may fall just after a space, hence the second trim; the result can be shorter than
    // the limit.
    if (cut)
        out = Trimmed(out.substr(0, limit));

    what->clear();
    const auto add = [&](const std::string &words) { *what += (what->empty() ? "" : "; ") + words; };
    if (controls)
        add("control characters made spaces");
    if (transliterated)
        add("transliterated to ASCII");
    if (questioned > 0)
        add(std::to_string(questioned) + (questioned == 1 ? " character" : " characters") +
            " outside ASCII made \"?\"");
    if (cut)
        add("cut to " + std::to_string(limit) + " characters");
    return out;
}

// Reports only the first problem, and a byte the record cannot hold comes before excess length.
// Nothing is changed, unlike in FitRecordText.
std::string RecordTextProblem(const CalsRecord &row, std::string_view text)
{
    const std::string name(row.keyword);
    const std::string limit = std::to_string(CalsTextLimit(row));
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte > 0x7e) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", byte);
            // Positions are counted from 1 and in bytes: a tab at index 3 reads "a control
            // character (0x09) at character 4". DEL counts as a control character, bytes from 0x80
            // up as outside ASCII.
            return name + ": " + (byte < 0x20 || byte == 0x7f ? "a control character" : "a byte outside ASCII") + " (" +
                   hex + ") at character " + std::to_string(i + 1) + "; the record holds printable ASCII only, up to " +
                   limit + " characters";
        }
    }
    // A text of exactly the limit fits.
    if (text.size() > static_cast<std::size_t>(CalsTextLimit(row)))
        return name + ": " + std::to_string(text.size()) + " characters; the record holds " + limit;
    return {};
}

void FitRecordTexts(PageFacts *facts, std::vector<std::string> *notes)
{
    for (const CalsRecord &row : CalsRecords) {
        std::optional<std::string> &text = facts->texts[CalsRecordRow(row)];
        if (row.kind != CalsValueKind::Text || !text)
            continue;
        std::string what;
        std::string fitted = FitRecordText(row, *text, &what);
        // An empty report leaves the stored text as it was, including any outer spaces that the
        // fitted copy has lost.
        if (what.empty())
            continue;
        notes->push_back(std::string(row.keyword) + ": " + what);
        *text = std::move(fitted);
    }
}
