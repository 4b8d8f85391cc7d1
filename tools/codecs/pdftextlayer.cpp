// Invisible words over the page image, in a glyphless Type 3 font.
#include "pdftextlayer.h"

#include <cmath>
#include <cstdio>

namespace raster {
namespace {

// Each glyph is half an em wide; its procedure only says so.
constexpr int kGlyphWidth = 500;

// UTF-8 into characters; a byte that starts no character stands for
// U+FFFD, so that nothing is lost silently.
std::vector<char32_t> Characters(const std::string &text)
{
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the number of continuation bytes: 0xE2 >> 4 is 14, so two
        // follow. A stray continuation byte, or 0xF8 and above, gives -1 and is rejected below.
        int more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        char32_t value = more == 0 ? c : more == 1 ? c & 0x1f : more == 2 ? c & 0x0f : c & 0x07;
        // The length check comes before the loop, so a sequence cut off by the end of the text is
        // never read past it.
        bool good = more >= 0 && i + more < text.size();
        for (int k = 1; good && k <= more; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            good = (next & 0xc0) == 0x80;
            value = (value << 6) | (next & 0x3f);
        }
        // Surrogates and values above U+10FFFF are refused because Utf16 could not write them as a
        // valid character. Only one byte is skipped, so the bytes after a bad lead are looked at
        // again: E2 41 gives U+FFFD and then "A".
        if (!good || value > 0x10ffff || (value >= 0xd800 && value < 0xe000)) {
            out.push_back(0xfffd);
            ++i;
            continue;
        }
        out.push_back(value);
        i += 1 + more;
    }
    return out;
}

// A point of the upright sheet (in pels, y down) in the stored raster:
// the continuous form of the orientation's pel mapping.
void Stored(Orientation orientation, double w, double l, double x, double y, double *sx, double *sy)
{
    // w and l are the stored raster's sizes. In the last four cases the axes are swapped, so the
    // upright x runs to l and y to w: for RightTop the upright origin (0, 0) lands on (0, l), the
    // stored raster's bottom left corner.
    switch (orientation) {
    case Orientation::TopRight:
        *sx = w - x, *sy = y;
        break;
    case Orientation::BottomRight:
        *sx = w - x, *sy = l - y;
        break;
    case Orientation::BottomLeft:
        *sx = x, *sy = l - y;
        break;
    case Orientation::LeftTop:
        *sx = y, *sy = x;
        break;
    case Orientation::RightTop:
        *sx = y, *sy = l - x;
        break;
    case Orientation::RightBottom:
        *sx = w - y, *sy = l - x;
        break;
    case Orientation::LeftBottom:
        *sx = w - y, *sy = x;
        break;
    default:
        *sx = x, *sy = y;
    }
}

struct Point {
    double x, y;
};

// An upright sheet point on the page, in the page's units: the image's
// first row is at the top of its square, drawn mirrored or not.
Point OnPage(const PdfPagePlace &place, double x, double y)
{
    double sx = 0, sy = 0;
    Stored(place.sheet.orientation, place.sheet.width, place.sheet.length, x, y, &sx, &sy);
    // Scales pels to page units: on a page 612 wide with 2550 pels, sx = 255 gives 61.2, or 550.8
    // when mirrored. The height is subtracted from 1 because PDF's y axis points up while rows
    // count down.
    const double px = place.pageWidth * sx / place.sheet.width;
    return {place.mirror ? place.pageWidth - px : px, place.pageHeight * (1 - sy / place.sheet.length)};
}

// A PDF number in plain decimal, since PDF has no exponent form. Trailing zeros go first and then
// a bare point: 12.500000 becomes "12.5" and 100.000000 becomes "100".
std::string Number(double value)
{
    if (std::fabs(value) < 5e-7)
        value = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", value);
    std::string s = text;
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.')
        s.pop_back();
    return s == "-0" ? "0" : s;
}

std::string Hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// A character as UTF-16BE hex, for the ToUnicode map.
std::string Utf16(char32_t c)
{
    if (c < 0x10000)
        return Hex(c, 4);
    // Beyond the 16-bit range a surrogate pair is needed: U+1F600 leaves 0xF600, whose high ten
    // bits are 0x3D and low ten 0x200, giving D83D DE00.
    c -= 0x10000;
    return Hex(0xd800 + (c >> 10), 4) + Hex(0xdc00 + (c & 0x3ff), 4);
}

} // namespace

// Gives each distinct character one font and one-byte code, kept in codes_ so that a repeat gets
// the same pair. The font objects made here lack their widths, encoding and ToUnicode map until
// Finish adds them.
PdfTextLayer::Code PdfTextLayer::CodeOf(QPDF &pdf, char32_t character)
{
    const auto found = codes_.find(character);
    if (found != codes_.end())
        return found->second;
    // Codes run from 1 to 255, so the 256th distinct character opens a second font and gets code 1
    // there.
    if (fonts_.empty() || fonts_.back().characters.size() == 255) {
        // A single glyph procedure serves every font, so it is made once, on first use.
        if (!glyph_.isInitialized())
            glyph_ = pdf.newStream(std::to_string(kGlyphWidth) + " 0 d0\n");
        QPDFObjectHandle font =
            QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 " + std::to_string(kGlyphWidth) +
                                    " 1000] /FontMatrix [0.001 0 0 0.001 0 0] /Resources << >> >>");
        QPDFObjectHandle procs = QPDFObjectHandle::newDictionary();
        procs.replaceKey("/g", glyph_);
        font.replaceKey("/CharProcs", procs);
        fonts_.push_back({pdf.makeIndirectObject(font), {}});
    }
    Font &font = fonts_.back();
    font.characters.push_back(character);
    // Taken after the push, so the first character gets code 1; Finish relies on this when it
    // writes index i as code i + 1.
    const Code code{fonts_.size() - 1, static_cast<uint8_t>(font.characters.size())};
    codes_.emplace(character, code);
    return code;
}

std::string PdfTextLayer::Words(QPDF &pdf, const std::vector<PdfWord> &words, const PdfPagePlace &place,
                                QPDFObjectHandle fonts)
{
    std::string ops;
    for (const PdfWord &word : words) {
        const std::vector<char32_t> characters = Characters(word.text);
        // Written as negated comparisons so that a NaN coordinate is skipped too, along with empty
        // and inverted boxes.
        if (characters.empty() || !(word.x1 > word.x0) || !(word.y1 > word.y0))
            continue;
        // The word in the upright sheet: where its baseline starts, which
        // way it runs (its whole length) and which way is up (its height).
        const double length = word.upward ? word.y1 - word.y0 : word.x1 - word.x0;
        const double height = word.upward ? word.x1 - word.x0 : word.y1 - word.y0;
        // An upward word reads from the bottom of its box to the top, so its baseline is the right
        // edge, starting at the bottom, and its letters' tops point left.
        const Point origin = word.upward ? Point{word.x1, word.y1} : Point{word.x0, word.y1};
        const Point run = word.upward ? Point{0, -1} : Point{1, 0};
        const Point up = word.upward ? Point{-1, 0} : Point{0, -1};
        // Text space: one glyph is kGlyphWidth / 1000 wide at size 1.
        const double advance = length / (characters.size() * kGlyphWidth / 1000.0);
        // Mapping three points and taking differences lets the text matrix carry rotation,
        // mirroring and scale together. Four characters over 100 pels give an advance of 50, and
        // each half-em glyph then covers 25.
        const Point o = OnPage(place, origin.x, origin.y);
        const Point r = OnPage(place, origin.x + run.x * advance, origin.y + run.y * advance);
        const Point u = OnPage(place, origin.x + up.x * height, origin.y + up.y * height);
        // Text mode 3 neither fills nor strokes, so the words can be selected but not seen. The
        // font size stays 1 because the matrix holds the whole scale.
        ops += "BT\n3 Tr\n" + Number(r.x - o.x) + " " + Number(r.y - o.y) + " " + Number(u.x - o.x) + " " +
               Number(u.y - o.y) + " " + Number(o.x) + " " + Number(o.y) + " Tm\n";
        // A run of characters a font.
        std::size_t current = SIZE_MAX;
        std::string run_text;
        auto flush = [&] {
            if (!run_text.empty())
                ops += "<" + run_text + "> Tj\n";
            run_text.clear();
        };
        for (const char32_t c : characters) {
            const Code code = CodeOf(pdf, c);
            if (code.font != current) {
                // Pending codes must be shown before the font changes, or they would be read in
                // the new font. Tj moves the text position on, so the next run continues where
                // this one stopped.
                flush();
                current = code.font;
                const std::string name = "/OcrF" + std::to_string(code.font);
                // The name comes from the font's index in the layer, so it means the same font in
                // whichever resource dictionary it is put.
                fonts.replaceKey(name, fonts_[code.font].object);
                ops += name + " 1 Tf\n";
            }
            run_text += Hex(code.code, 2);
        }
        flush();
        ops += "ET\n";
    }
    return ops;
}

// Completes the fonts from their final character lists, so it must come after the last call to
// Words: a character added later would have no width, glyph or Unicode value.
void PdfTextLayer::Finish(QPDF &pdf)
{
    for (Font &font : fonts_) {
        const std::size_t n = font.characters.size();
        std::vector<QPDFObjectHandle> widths(n, QPDFObjectHandle::newInteger(kGlyphWidth));
        // Differences names glyphs in sequence from code 1, so n entries of /g cover exactly
        // FirstChar to LastChar.
        std::string differences = "[1";
        for (std::size_t i = 0; i < n; ++i)
            differences += " /g";
        differences += "]";
        QPDFObjectHandle encoding = QPDFObjectHandle::newDictionary();
        encoding.replaceKey("/Type", QPDFObjectHandle::newName("/Encoding"));
        encoding.replaceKey("/Differences", QPDFObjectHandle::parse(differences));
        font.object.replaceKey("/FirstChar", QPDFObjectHandle::newInteger(1));
        font.object.replaceKey("/LastChar", QPDFObjectHandle::newInteger(static_cast<long long>(n)));
        font.object.replaceKey("/Widths", QPDFObjectHandle::newArray(widths));
        font.object.replaceKey("/Encoding", encoding);
        std::string cmap = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                           "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                           "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                           "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n";
        for (std::size_t first = 0; first < n; first += 100) {
            // A bfchar block may hold at most 100 entries, so a full font of 255 is written as
            // 100, 100 and 55.
            const std::size_t count = std::min<std::size_t>(100, n - first);
            cmap += std::to_string(count) + " beginbfchar\n";
            for (std::size_t i = first; i < first + count; ++i)
                cmap += "<" + Hex(static_cast<unsigned>(i + 1), 2) + "> <" + Utf16(font.characters[i]) + ">\n";
            cmap += "endbfchar\n";
        }
        cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
        font.object.replaceKey("/ToUnicode", pdf.newStream(cmap));
    }
}

} // namespace raster
