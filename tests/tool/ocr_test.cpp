// Reading the text of sheets: --ocr lays the words over the untouched
// Group 4 image as invisible text that pdftotext finds where it stands and
// PDF/A-1b still holds; --to alto and --to txt write them as ALTO XML v4
// and plain text.  The sheets are drawn here with GraphicsMagick and the
// DejaVu fonts: words whose places are known, some of them vertical.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell.h"
#include "tempdir.h"
#include "toolfixtures.h"

namespace {

std::set<std::string> WordsOf(const std::string &text)
{
    std::set<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.insert(word);
    return words;
}

// The share of want that got holds.
double Recall(const std::vector<std::string> &want, const std::set<std::string> &got)
{
    std::size_t found = 0;
    for (const std::string &word : want)
        found += got.count(word);
    return want.empty() ? 1 : double(found) / want.size();
}

const std::vector<std::string> kNotes = {"GENERAL", "NOTES:", "remove", "all", "burrs", "and", "sharp", "edges"};
const std::vector<std::string> kMaterial = {"Material", "aluminium", "alloy", "housing", "pump"};
const std::vector<std::string> kVertical = {"Vertical", "label"};

// A 6 x 2.67 inch sheet at dpi: the notes in 12 point at (0.5 in, 0.67 in),
// the material in 10 point below, a vertical label reading upwards.
void DrawSheet(const std::string &pbm, int dpi)
{
    const auto at = [dpi](double inches) { return std::to_string(static_cast<int>(inches * dpi)); };
    const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const std::string command =
        "gm convert -size " + at(6) + "x" + at(2.67) + " xc:white -font " + font + " -density " + std::to_string(dpi) +
        " -fill black -pointsize 12 -draw \"text " + at(0.5) + "," + at(0.67) +
        " 'GENERAL NOTES: remove all burrs and sharp edges'\" -pointsize 10 -draw \"text " + at(0.5) + "," + at(1) +
        " 'Material aluminium alloy housing pump'\" -pointsize 12 -draw \"rotate -90 text -" + at(2.4) + "," + at(5.6) +
        " 'Vertical label'\" -draw \"line " + at(0.3) + "," + at(1.3) + " " + at(5.3) + "," + at(1.3) +
        "\" -monochrome " + Quoted(pbm) + " 2>&1";
    int status = -1;
    const std::string out = Shell(command, &status);
    ASSERT_EQ(status, 0) << out;
}

class SheetText : public ::testing::Test {
protected:
    void SetUp() override
    {
        DrawSheet(dir.file("s300.pbm"), 300);
        const ToolResult run = RunCals({"convert", "--dpi", "300", dir.file("s300.pbm"), dir.file("s300.cal")});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    TempDir dir;
};

// A CALS sheet's words, found by pdftotext in the PDF, where they were
// drawn; the image and what is seen are those of the plain copy; PDF/A-1b
// holds with the font the text needs.
TEST_F(SheetText, OcrPdfFindsTheWordsOverTheUntouchedImage)
{
    ToolResult run = RunCals({"convert", "--ocr", dir.file("s300.cal"), dir.file("ocr.pdf")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    run = RunCals({"convert", dir.file("s300.cal"), dir.file("plain.pdf")});
    ASSERT_EQ(run.status, 0) << run.err;

    const std::set<std::string> words = WordsOf(Shell("pdftotext " + Quoted(dir.file("ocr.pdf")) + " -"));
    std::vector<std::string> horizontal = kNotes;
    horizontal.insert(horizontal.end(), kMaterial.begin(), kMaterial.end());
    EXPECT_GE(Recall(horizontal, words), 0.9) << Shell("pdftotext " + Quoted(dir.file("ocr.pdf")) + " -");
    EXPECT_EQ(Recall(kVertical, words), 1.0) << Shell("pdftotext " + Quoted(dir.file("ocr.pdf")) + " -");

    // "GENERAL" starts half an inch in, its baseline two thirds down: in
    // points from the top left of the page, as pdftotext gives boxes.
    const std::string boxes = Shell("pdftotext -bbox " + Quoted(dir.file("ocr.pdf")) + " -");
    const std::size_t at = boxes.find(">GENERAL<");
    ASSERT_NE(at, std::string::npos) << boxes;
    const std::size_t tag = boxes.rfind("<word", at);
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    ASSERT_EQ(std::sscanf(boxes.c_str() + tag, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &xMin,
                          &yMin, &xMax, &yMax),
              4)
        << boxes.substr(tag, 100);
    EXPECT_NEAR(xMin, 36, 3);
    EXPECT_NEAR(yMax, 48, 4);
    EXPECT_GT(yMin, 30);

    // The Group 4 bytes are the plain copy's, and so is what is seen.
    Shell("cd " + Quoted(dir.path()) + " && pdfimages -ccitt ocr.pdf o && pdfimages -ccitt plain.pdf p");
    EXPECT_EQ(FileText(dir.file("o-000.ccitt")), FileText(dir.file("p-000.ccitt")));
    EXPECT_FALSE(FileText(dir.file("o-000.ccitt")).empty());
    Shell("mutool draw -q -r 100 -o " + Quoted(dir.file("o.pgm")) + " " + Quoted(dir.file("ocr.pdf")) + " 2>&1");
    Shell("mutool draw -q -r 100 -o " + Quoted(dir.file("p.pgm")) + " " + Quoted(dir.file("plain.pdf")) + " 2>&1");
    EXPECT_EQ(FileText(dir.file("o.pgm")), FileText(dir.file("p.pgm"))) << "the text shows";

    const std::string jars = "/usr/share/java/";
    std::string cp;
    for (const char *jar :
         {"preflight", "pdfbox2", "fontbox2", "xmpbox", "commons-logging", "javax.activation", "jaxb-api"})
        cp += (cp.empty() ? "" : ":") + jars + jar + ".jar";
    int status = -1;
    const std::string verdict =
        Shell("java -cp " + cp + " org.apache.pdfbox.preflight.Validator_A1b " + Quoted(dir.file("ocr.pdf")) + " 2>&1",
              &status);
    EXPECT_NE(verdict.find("is a valid PDF/A-1b file"), std::string::npos) << verdict;
    const std::string check = Shell("qpdf --check " + Quoted(dir.file("ocr.pdf")) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << check;
}

// Sheets joined, each read on its own thread: each page holds its own
// sheet's words, the 400 dpi one read reduced to the density the
// recogniser reads best.
TEST_F(SheetText, JoinedSheetsKeepTheirOwnWords)
{
    DrawSheet(dir.file("s400.pbm"), 400);
    Bitmap blank;
    blank.width = 600;
    blank.length = 400;
    blank.bits.assign(blank.stride() * blank.length, 0);
    WritePbm(dir.file("blank.pbm"), blank);
    const ToolResult run = RunCals({"convert", "--ocr", "--dpi", "400", "--join", dir.file("j.pdf"),
                                    dir.file("blank.pbm"), dir.file("s400.pbm"), dir.file("blank.pbm")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string pdf = Quoted(dir.file("j.pdf"));
    EXPECT_EQ(WordsOf(Shell("pdftotext -f 1 -l 1 " + pdf + " -")).size(), 0u);
    EXPECT_GE(Recall(kNotes, WordsOf(Shell("pdftotext -f 2 -l 2 " + pdf + " -"))), 0.9);
    EXPECT_EQ(WordsOf(Shell("pdftotext -f 3 -l 3 " + pdf + " -")).size(), 0u);
}

// ALTO XML v4: well-formed, in its namespace, the structure it asks for,
// boxes in sheet pels; plain text a line a text line.
TEST_F(SheetText, AltoAndPlainText)
{
    ToolResult run = RunCals({"convert", "--to", "alto", dir.file("s300.cal"), "-o", dir.file("s.xml")});
    ASSERT_EQ(run.status, 0) << run.err;
    run = RunCals({"convert", dir.file("s300.cal"), dir.file("s.txt")});
    ASSERT_EQ(run.status, 0) << run.err;

    const std::string xml = Quoted(dir.file("s.xml"));
    int status = -1;
    const std::string lint = Shell("xmllint --noout " + xml + " 2>&1", &status);
    EXPECT_EQ(status, 0) << lint;
    const std::string ns = "namespace-uri()='http://www.loc.gov/standards/alto/ns-v4#'";
    for (const char *element : {"Page", "PrintSpace", "TextBlock", "TextLine", "String"}) {
        const std::string count =
            Shell("xmllint --xpath \"count(//*[local-name()='" + std::string(element) + "' and " + ns + "])\" " + xml);
        EXPECT_GE(std::atoi(count.c_str()), 1) << element;
    }
    EXPECT_EQ(Shell("xmllint --xpath \"string(//*[local-name()='Page']/@WIDTH)\" " + xml), "1800\n");
    // GENERAL at 150 pels in, its top some 40 pels above the baseline at 201.
    const std::string hpos =
        Shell("xmllint --xpath \"string(//*[local-name()='String' and @CONTENT='GENERAL']/@HPOS)\" " + xml);
    const std::string vpos =
        Shell("xmllint --xpath \"string(//*[local-name()='String' and @CONTENT='GENERAL']/@VPOS)\" " + xml);
    EXPECT_NEAR(std::atoi(hpos.c_str()), 150, 8) << hpos;
    EXPECT_NEAR(std::atoi(vpos.c_str()), 165, 12) << vpos;

    const std::string text = FileText(dir.file("s.txt"));
    EXPECT_NE(text.find("GENERAL NOTES: remove all burrs and sharp edges\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Vertical label"), std::string::npos) << text;
}

// A sheet stored turned a quarter (its orientation says so) is read as
// it is seen: the same words in the same places.
TEST_F(SheetText, TurnedSheetIsReadUpright)
{
    int status = -1;
    const std::string out =
        Shell("gm convert " + Quoted(dir.file("s300.pbm")) + " -rotate -90 " + Quoted(dir.file("stored.pbm")) + " 2>&1",
              &status);
    ASSERT_EQ(status, 0) << out;
    ToolResult run = RunCals({"convert", "--dpi", "300", dir.file("stored.pbm"), dir.file("turned.cal")});
    ASSERT_EQ(run.status, 0) << run.err;
    run = RunCals({"set", "--orientation", "6", dir.file("turned.cal")});
    ASSERT_EQ(run.status, 0) << run.err;
    run = RunCals({"convert", "--to", "alto", dir.file("turned.cal"), "-o", dir.file("t.xml")});
    ASSERT_EQ(run.status, 0) << run.err;
    run = RunCals({"convert", "--ocr", dir.file("turned.cal"), dir.file("t.pdf")});
    ASSERT_EQ(run.status, 0) << run.err;

    const std::string xml = Quoted(dir.file("t.xml"));
    EXPECT_EQ(Shell("xmllint --xpath \"string(//*[local-name()='Page']/@WIDTH)\" " + xml), "1800\n");
    const std::string hpos =
        Shell("xmllint --xpath \"string(//*[local-name()='String' and @CONTENT='GENERAL']/@HPOS)\" " + xml);
    const std::string vpos =
        Shell("xmllint --xpath \"string(//*[local-name()='String' and @CONTENT='GENERAL']/@VPOS)\" " + xml);
    EXPECT_NEAR(std::atoi(hpos.c_str()), 150, 8) << hpos;
    EXPECT_NEAR(std::atoi(vpos.c_str()), 165, 12) << vpos;

    const std::string boxes = Shell("pdftotext -bbox " + Quoted(dir.file("t.pdf")) + " -");
    const std::size_t at = boxes.find(">GENERAL<");
    ASSERT_NE(at, std::string::npos) << boxes;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    ASSERT_EQ(std::sscanf(boxes.c_str() + boxes.rfind("<word", at),
                          "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &xMin, &yMin, &xMax, &yMax),
              4);
    EXPECT_NEAR(xMin, 36, 3);
    EXPECT_NEAR(yMax, 48, 4);
    EXPECT_GE(Recall(kVertical, WordsOf(Shell("pdftotext " + Quoted(dir.file("t.pdf")) + " -"))), 1.0);
}

// Text on the lines of the drawing (a rule along its baseline, an upright
// line against a turned label) is read, and the lines give no words.
TEST(SheetTextOnLines, WordsTouchingLinesAreRead)
{
    TempDir dir;
    const int dpi = 300;
    const auto at = [](double inches) { return std::to_string(static_cast<int>(inches * dpi)); };
    const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const std::string baseline = std::to_string(static_cast<int>(0.67 * dpi) + 1);
    const std::string side = std::to_string(static_cast<int>(4.6 * dpi) + 1);
    int status = -1;
    const std::string out = Shell(
        "gm convert -size " + at(6) + "x" + at(2.67) + " xc:white -font " + font + " -density 300 -fill black" +
            " -pointsize 12 -draw \"text " + at(0.5) + "," + at(0.67) + " 'SECTION DETAIL PUMP HOUSING'\"" +
            " -draw \"line " + at(0.2) + "," + baseline + " " + at(5.8) + "," + baseline + "\"" +
            " -draw \"rotate -90 text -" + at(2.4) + "," + at(4.6) + " 'Vertical label'\"" + " -draw \"line " + side +
            "," + at(0.2) + " " + side + "," + at(2.5) + "\" -monochrome " + Quoted(dir.file("l.pbm")) + " 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
    ToolResult run = RunCals({"convert", "--dpi", "300", dir.file("l.pbm"), dir.file("l.cal")});
    ASSERT_EQ(run.status, 0) << run.err;
    run = RunCals({"convert", "--ocr", dir.file("l.cal"), dir.file("l.pdf")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string text = Shell("pdftotext " + Quoted(dir.file("l.pdf")) + " -");
    EXPECT_EQ(WordsOf(text), (std::set<std::string>{"SECTION", "DETAIL", "PUMP", "HOUSING", "Vertical", "label"}))
        << text;
}

// A language without its data fails the sheet, leaving no output; --ocr
// is for PDF.
TEST_F(SheetText, UnknownLanguageFails)
{
    const ToolResult run = RunCals({"convert", "--ocr", "--ocr-lang", "qqq", dir.file("s300.cal"), dir.file("x.pdf")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("language 'qqq'"), std::string::npos) << run.err;
    EXPECT_EQ(FileText(dir.file("x.pdf")), "");
    EXPECT_EQ(RunCals({"convert", "--ocr", "--ocr-lang", "../x", dir.file("s300.cal"), dir.file("y.pdf")}).status, 2);
    const ToolResult tiff = RunCals({"convert", "--ocr", dir.file("s300.cal"), dir.file("y.tif")});
    EXPECT_EQ(tiff.status, 2);
    EXPECT_NE(tiff.err.find("--ocr lays text over PDF pages, not TIFF"), std::string::npos) << tiff.err;
}

} // namespace
