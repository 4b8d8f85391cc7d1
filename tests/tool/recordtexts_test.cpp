// Texts taken from another format are extras in a CALS header: a text
// too long for its record, UTF-8, a tab, a PDF Title's CR LF never fail
// the sheet.  Each is made fit with a warning naming the record and what
// was done; --strict-records refuses instead, naming the record and its
// limit.  PNG keeps UTF-8 in iTXt chunks, with control characters made
// spaces.  Inputs are made by libtiff, img2pdf and tiff2pdf.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "shell.h"
#include "tempdir.h"
#include "toolfixtures.h"

namespace {

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The text chunks of a PNG file, read chunk by chunk: keyword -> (chunk
// type, text).
std::map<std::string, std::pair<std::string, std::string>> PngTexts(const std::string &path)
{
    const std::vector<unsigned char> bytes = ReadFileBytes(path);
    std::map<std::string, std::pair<std::string, std::string>> texts;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const uint32_t size =
            uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
        const std::string type(bytes.begin() + static_cast<long>(at) + 4, bytes.begin() + static_cast<long>(at) + 8);
        const std::string data(bytes.begin() + static_cast<long>(at) + 8,
                               bytes.begin() + static_cast<long>(at + 8 + size));
        if (type == "tEXt" || type == "iTXt") {
            const std::size_t nul = data.find('\0');
            // iTXt: compression flag and method, then language tag and
            // translated keyword, each ended by a NUL.
            std::size_t text = nul + 1;
            if (type == "iTXt") {
                EXPECT_EQ(data[text], '\0') << "compressed";
                text = data.find('\0', data.find('\0', text + 2) + 1) + 1;
            }
            texts[data.substr(0, nul)] = {type, data.substr(text)};
        }
        at += 12 + size;
    }
    return texts;
}

// The text of record k of a CALS file, after its keyword, as written.
std::string CalsRecordText(const std::string &path, std::size_t k)
{
    const std::vector<unsigned char> bytes = ReadFileBytes(path);
    std::string record(bytes.begin() + static_cast<long>(k * 128), bytes.begin() + static_cast<long>(k * 128 + 128));
    record = record.substr(record.find(':') + 2);
    return record.substr(0, record.find_last_not_of(' ') + 1);
}

class RecordTexts : public ::testing::Test {
protected:
    // A Group 4 TIFF of the sheet with the given tags set.
    std::string Tiff(const std::string &name, const std::vector<std::pair<uint32_t, std::string>> &tags)
    {
        const std::string path = dir.file(name);
        WriteTiff(path, sheet, {"g4", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, 0}, 200);
        TIFF *t = TIFFOpen(path.c_str(), "r+");
        EXPECT_NE(t, nullptr);
        for (const auto &[tag, text] : tags)
            TIFFSetField(t, tag, text.c_str());
        TIFFRewriteDirectory(t);
        TIFFClose(t);
        return path;
    }

    std::string Img2pdf(const std::string &name, const std::string &title)
    {
        const std::string tif = Tiff(name + ".tif", {});
        const std::string pdf = dir.file(name);
        const std::string quoted = "'" + title + "'"; // titles here hold no quote
        const std::string img2pdf = "img2pdf --title " + quoted + " " + tif + " -o " + pdf;
        EXPECT_EQ(ShellStatus(img2pdf), 0) << img2pdf;
        return pdf;
    }

    TempDir dir;
    Bitmap sheet = MakeDrawing(64, 48);
};

TEST_F(RecordTexts, TextsFromOtherFormatsAreMadeFitOrRefusedByName)
{
    const std::string path135 = "/home/archive/scans/" + std::string(115, 'p');
    const std::string zeichnung = "Zeichnung Nr. 4711 \xe2\x80\x93 \xc3\x84";
    const std::string title130 = "Elevation " + std::string(120, 't');
    struct Case {
        const char *name;
        std::function<std::string()> input;
        const char *record;
        std::size_t index;
        std::string cals;    // the record as the CALS file holds it; empty: only printable and within its limit
        std::string warning; // convert's words
        std::string refusal; // with --strict-records
        std::string pngType; // the PNG chunk of the record
        std::string png;     // and its text
    };
    const std::vector<Case> cases = {
        {"a TIFF DocumentName of 135 characters",
         [&] {
             return Tiff("long.tif", {{TIFFTAG_DOCUMENTNAME, path135}});
         },
         "srcdocid", 0, path135.substr(0, 118), "srcdocid: cut to 118 characters",
         "srcdocid: 135 characters; the record holds 118", "tEXt", path135},
        {"UTF-8",
         [&] {
             return Tiff("utf8.tif", {{TIFFTAG_IMAGEDESCRIPTION, "figid: " + zeichnung}});
         },
         "figid", 3, "Zeichnung Nr. 4711 - Ae", "figid: transliterated to ASCII",
         "figid: a byte outside ASCII (0xE2) at character 20; the record holds printable ASCII only, up to 121", "iTXt",
         zeichnung},
        {"a tab",
         [&] {
             return Tiff("tab.tif", {{TIFFTAG_DOCUMENTNAME, "DWG\t12"}});
         },
         "srcdocid", 0, "DWG 12", "srcdocid: control characters made spaces",
         "srcdocid: a control character (0x09) at character 4", "tEXt", "DWG 12"},
        {"CR LF in a PDF Title", [&] { return Img2pdf("crlf.pdf", "Line one\r\nLine two"); }, "figid", 3,
         "Line one  Line two", "figid: control characters made spaces",
         "figid: a control character (0x0D) at character 9", "tEXt", "Line one  Line two"},
        {"img2pdf --title of 130 characters", [&] { return Img2pdf("title.pdf", title130); }, "figid", 3,
         title130.substr(0, 121), "figid: cut to 121 characters", "figid: 130 characters; the record holds 121", "tEXt",
         title130},
        {"the tool's own ImageDescription after tiff2pdf",
         [&] {
             const std::string tif = Tiff(
                 "own.tif", {{TIFFTAG_IMAGEDESCRIPTION, "srcdocid: DWG-4711\nfigid: " + title130 + "\nnotes: rev B"}});
             EXPECT_EQ(ShellStatus("tiff2pdf -o " + dir.file("own.pdf") + " " + tif), 0) << tif;
             return dir.file("own.pdf");
         },
         "srcdocid", 0, "", "srcdocid: control characters made spaces; cut to 118 characters",
         "srcdocid: a control character (0x0A) at character 19", "tEXt", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = c.input();
        const std::string cal = dir.file("out.cal");
        ToolResult run = RunCals({"convert", "-f", input, cal});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(Contains(run.err, c.warning)) << run.err;
        const std::string text = CalsRecordText(cal, c.index);
        if (!c.cals.empty()) {
            EXPECT_EQ(text, c.cals);
        }
        EXPECT_LE(text.size(), 128 - std::string(c.record).size() - 2);
        EXPECT_EQ(text.find_first_not_of(" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
                                         "abcdefghijklmnopqrstuvwxyz{|}~"),
                  std::string::npos)
            << text;

        const std::string refused = dir.file("refused.cal");
        run = RunCals({"convert", "--strict-records", input, refused});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(Contains(run.err, c.refusal)) << run.err;
        EXPECT_FALSE(Contains(run.err, "[-4501]")) << run.err;
        const std::vector<std::string> files = ListDir(dir.path());
        EXPECT_EQ(std::count(files.begin(), files.end(), "refused.cal"), 0);

        const std::string png = dir.file("out.png");
        run = RunCals({"convert", "-f", input, png});
        ASSERT_EQ(run.status, 0) << run.err;
        const auto texts = PngTexts(png);
        ASSERT_EQ(texts.count(c.record), 1u);
        EXPECT_EQ(texts.at(c.record).first, c.pngType);
        if (!c.png.empty()) {
            EXPECT_EQ(texts.at(c.record).second, c.png);
        }
        EXPECT_EQ(texts.at(c.record).second.find_first_of("\t\r\n"), std::string::npos);
    }
}

// A text typed for a record is refused with the record and its limit, not
// fitted.
TEST_F(RecordTexts, SetRefusesWhatTheRecordCannotHoldByName)
{
    const std::string cal = dir.file("sheet.cal");
    ASSERT_EQ(RunCals({"convert", Tiff("plain.tif", {}), cal}).status, 0);
    const ToolResult run = RunCals({"set", "--figid", std::string(122, 'f'), cal});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.err, "figid: 122 characters; the record holds 121")) << run.err;
}

} // namespace
