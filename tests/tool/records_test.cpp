// The text records of a CALS header survive every conversion: into TIFF's
// ImageDescription and DocumentName, PNG's tEXt chunks, PBM's comments and
// PDF's document information, checked with each format's own library or
// tool, and back into the same 16 records with the same data.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "shell.h"
#include "tempdir.h"
#include "toolfixtures.h"

namespace {

// Serves as both input and expected output. The figid value holds a colon of its own, so a reader
// has to split a record at its first colon only.
const std::map<std::string, std::string> Texts = {
    {"srcdocid", "DWG-4711 REV C"},
    {"dstdocid", "ARCHIVE 2"},
    {"txtfilid", "T-9"},
    {"figid", "Sheet 3 of 7: north elevation"},
    {"srcgph", "SCAN 1998"},
    {"doccls", "UNCLASSIFIED"},
    {"notes", "stamped; see ECN 12"},
};

// Texts replace existing records in place, so order and count stay those of StandardRecords; a
// keyword missing there is not added.
std::vector<std::string> RecordsWithTexts(uint32_t width, uint32_t length)
{
    std::vector<std::string> records = StandardRecords(width, length, 300);
    for (std::string &r : records) {
        // Without a colon, find gives npos and the whole record becomes the keyword, so a blank
        // record matches nothing and stays as it is.
        const std::string keyword = r.substr(0, r.find(':'));
        if (auto it = Texts.find(keyword); it != Texts.end())
            r = keyword + ": " + it->second;
    }
    return records;
}

std::vector<uint8_t> Header(const std::vector<unsigned char> &cals)
{
    // The header is 16 records of 128 bytes, 2048 in all; the input must be at least that long.
    return {cals.begin(), cals.begin() + 2048};
}

std::map<std::string, std::string> PngTexts(const std::string &path)
{
    std::map<std::string, std::string> texts;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    // Reading stops before the image data, so only text chunks written ahead of it are found.
    png_read_info(png, info);
    png_textp text = nullptr;
    const int n = png_get_text(png, info, &text, nullptr);
    for (int i = 0; i < n; ++i)
        texts[text[i].key] = text[i].text;
    // The text array belongs to info, so the strings are copied into the map before this frees
    // them.
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return texts;
}

TEST(Records, EveryFormatKeepsTheTextRecordsBothWays)
{
    TempDir dir;
    const Bitmap drawing = MakeDrawing(120, 90);
    std::vector<uint8_t> cals = HeaderOf(RecordsWithTexts(120, 90));
    const std::vector<uint8_t> g4 = EncodeG4(drawing, dir.file("scratch.tif"));
    // The data starts right at byte 2048, which lets the loop below compare everything after the
    // header with g4.
    cals.insert(cals.end(), g4.begin(), g4.end());
    WriteFileBytes(dir.file("sheet.cal"), cals);

    for (const char *format : {"tif", "png", "pbm", "pdf"}) {
        SCOPED_TRACE(format);
        const std::string via = dir.file(std::string("sheet.") + format);
        const std::string back = dir.file(std::string("back-") + format + ".cal");
        ASSERT_EQ(RunCals({"convert", dir.file("sheet.cal"), via}).status, 0);
        const ToolResult r = RunCals({"convert", via, back});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<unsigned char> again = ReadFileBytes(back);
        EXPECT_EQ(Header(again), Header(cals));
        if (std::string(format) != "png" && std::string(format) != "pbm") { // decoded formats re-code the data
            EXPECT_EQ(std::vector<uint8_t>(again.begin() + 2048, again.end()), g4);
        }
    }

    // What each format's own reader sees.
    TIFF *tif = TIFFOpen(dir.file("sheet.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // Both strings stay owned by the TIFF handle and are valid only until TIFFClose.
    const char *description = nullptr, *name = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description));
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_DOCUMENTNAME, &name));
    EXPECT_EQ(std::string(name), Texts.at("srcdocid"));
    for (const auto &[keyword, value] : Texts)
        EXPECT_NE(std::string(description).find(keyword + ": " + value + "\n"), std::string::npos) << keyword;
    TIFFClose(tif);

    const std::map<std::string, std::string> png = PngTexts(dir.file("sheet.png"));
    // A missing keyword reads as an empty string, which fails here because no value in Texts is
    // empty.
    for (const auto &[keyword, value] : Texts)
        EXPECT_EQ(png.count(keyword) ? png.at(keyword) : "", value) << keyword;

    const std::vector<unsigned char> pbm = ReadFileBytes(dir.file("sheet.pbm"));
    // The pixels alone exceed 400 bytes: even packed, 15 bytes a row times 90 rows is 1350.
    const std::string pbmHead(pbm.begin(), pbm.begin() + 400);
    EXPECT_NE(pbmHead.find("# figid: " + Texts.at("figid") + "\n"), std::string::npos) << pbmHead;

    // The added newline lets a field on the first line match the line-start search too.
    const std::string info = "\n" + Shell("pdfinfo '" + dir.file("sheet.pdf") + "' 2>&1");
    auto field = [&info](const std::string &name) {
        const std::size_t at = info.find("\n" + name + ":");
        if (at == std::string::npos)
            return std::string();
        // Skips the newline, name and colon, then the padding: Title found at 0 is searched from
        // 7. An empty value stops at its newline and gives an empty string.
        const std::size_t from = info.find_first_not_of(' ', at + name.size() + 2);
        return info.substr(from, info.find('\n', from) - from);
    };
    EXPECT_EQ(field("Title"), Texts.at("figid")) << info;
    EXPECT_EQ(field("Subject"), Texts.at("srcdocid")) << info;
}

} // namespace
