// ALTO XML and plain text from a sheet's words.

#include "formats/wordtext.h"

#include "raster/xmltext.h"

#include <algorithm>
#include <cstdio>

namespace {

// Text for an attribute or element: markup escaped, and the characters
// XML 1.0 cannot hold at all left out.
std::string XmlText(const std::string &text)
{
    std::string kept;
    kept.reserve(text.size());
    for (const char c : text) {
        // Plain char may be signed; compared as such, the bytes of UTF-8 letters above 0x7F would
        // be negative and dropped. Below 0x20 only tab and newline are kept, so a carriage return
        // goes.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 || c == '\t' || c == '\n')
            kept += c;
    }
    return raster::XmlEscaped(kept);
}

// Starts inside out, so that the first word added sets all four edges. At least one word must be
// added before Attributes(), or the unsigned differences there would wrap.
struct Box {
    uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
    // Words spanning 10 to 50 and 60 to 90 across give a box from 10 to 90, written as HPOS 10 and
    // WIDTH 80.
    void Add(const raster::OcrWord &w)
    {
        x0 = std::min(x0, w.x0), y0 = std::min(y0, w.y0), x1 = std::max(x1, w.x1), y1 = std::max(y1, w.y1);
    }
    std::string Attributes() const
    {
        return " HPOS=\"" + std::to_string(x0) + "\" VPOS=\"" + std::to_string(y0) + "\" WIDTH=\"" +
               std::to_string(x1 - x0) + "\" HEIGHT=\"" + std::to_string(y1 - y0) + "\"";
    }
};

// Runs of words that share a block (or a line): [first, last).
template <class Key>
std::vector<std::pair<std::size_t, std::size_t>> Runs(const std::vector<raster::OcrWord> &words, std::size_t first,
                                                      std::size_t last, Key key)
{
    // Only neighbours are joined, so the words' order is kept: blocks 1, 1, 2, 1 give [0,2), [2,3)
    // and [3,4). No run is empty, and no words give no runs.
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t i = first; i < last;) {
        std::size_t j = i + 1;
        while (j < last && key(words[j]) == key(words[i]))
            ++j;
        runs.emplace_back(i, j);
        i = j;
    }
    return runs;
}

} // namespace

std::string AltoXml(const std::vector<raster::OcrWord> &words, uint32_t width, uint32_t length,
                    const std::string &source)
{
    const std::string size = " WIDTH=\"" + std::to_string(width) + "\" HEIGHT=\"" + std::to_string(length) + "\"";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<alto xmlns=\"" +
                      std::string(AltoNamespace) +
                      "\">\n"
                      "  <Description>\n"
                      "    <MeasurementUnit>pixel</MeasurementUnit>\n"
                      "    <sourceImageInformation>\n"
                      "      <fileName>" +
                      XmlText(source) +
                      "</fileName>\n"
                      "    </sourceImageInformation>\n"
                      "  </Description>\n"
                      "  <Layout>\n"
                      "    <Page ID=\"P1\" PHYSICAL_IMG_NR=\"1\"" +
                      size +
                      ">\n"
                      "      <PrintSpace HPOS=\"0\" VPOS=\"0\"" +
                      size + ">\n";
    // The numbers run on through the page rather than restarting in each block, which keeps every
    // ID unique.
    int blockId = 0, lineId = 0, stringId = 0;
    for (const auto &[bFirst, bLast] : Runs(words, 0, words.size(), [](const raster::OcrWord &w) { return w.block; })) {
        Box block;
        for (std::size_t i = bFirst; i < bLast; ++i)
            block.Add(words[i]);
        // The first word's direction stands for the whole block.
        const bool upward = words[bFirst].upward;
        xml += "        <TextBlock ID=\"B" + std::to_string(++blockId) + "\"" + block.Attributes() +
               (upward ? " ROTATION=\"90\"" : "") + ">\n";
        // Lines are sought only inside the block's range, so equal line numbers in two blocks stay
        // apart.
        for (const auto &[lFirst, lLast] :
             Runs(words, bFirst, bLast, [](const raster::OcrWord &w) { return w.line; })) {
            Box line;
            for (std::size_t i = lFirst; i < lLast; ++i)
                line.Add(words[i]);
            xml += "          <TextLine ID=\"L" + std::to_string(++lineId) + "\"" + line.Attributes() + ">\n";
            for (std::size_t i = lFirst; i < lLast; ++i) {
                Box box;
                box.Add(words[i]);
                char confidence[16];
                // A confidence of 87 is written as 0.87; values outside 0 to 100 are held to 0.00
                // or 1.00, which also keeps the text within the buffer.
                std::snprintf(confidence, sizeof confidence, "%.2f",
                              std::clamp(words[i].confidence / 100.0f, 0.0f, 1.0f));
                if (i > lFirst)
                    xml += "            <SP/>\n";
                xml += "            <String ID=\"S" + std::to_string(++stringId) + "\" CONTENT=\"" +
                       XmlText(words[i].text) + "\"" + box.Attributes() + " WC=\"" + confidence + "\"/>\n";
            }
            xml += "          </TextLine>\n";
        }
        xml += "        </TextBlock>\n";
    }
    xml += "      </PrintSpace>\n    </Page>\n  </Layout>\n</alto>\n";
    return xml;
}

std::string PlainText(const std::vector<raster::OcrWord> &words)
{
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The block is compared before the line, so a new block gets its blank line even when the
        // line number happens to repeat. Words a and b on one line, c on the next and d in a new
        // block come out as "a b", "c", an empty line and "d".
        if (i > 0)
            text += words[i].block != words[i - 1].block ? "\n\n" : words[i].line != words[i - 1].line ? "\n" : " ";
        text += words[i].text;
    }
    // No words give an empty text, not a lone newline.
    if (!text.empty())
        text += "\n";
    return text;
}
