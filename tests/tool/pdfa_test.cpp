// PDF for archives: every kind of PDF the tool writes is PDF/A-1b as
// Apache PDFBox's preflight judges it and sound as qpdf checks it; the
// document information, its XMP restatement and the outline say what the
// options and the sheets say; plain PDF on request or where PDF/A cannot
// hold the sheet.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell.h"
#include "tempdir.h"
#include "toolfixtures.h"

namespace {

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// PDFBox's PDF/A-1b validator on one file (it takes one a run): its
// verdict line and whatever it found.
std::string Preflight(const std::string &path, int *status)
{
    const std::string jars = "/usr/share/java/";
    std::string cp;
    for (const char *jar :
         {"preflight", "pdfbox2", "fontbox2", "xmpbox", "commons-logging", "javax.activation", "jaxb-api"})
        cp += (cp.empty() ? "" : ":") + jars + jar + ".jar";
    return Shell("java -cp " + cp + " org.apache.pdfbox.preflight.Validator_A1b " + Quoted(path) + " 2>&1", status);
}

// A CALS file with the given text records (and the ones a header needs).
void WriteCals(const std::string &path, const Bitmap &bitmap, uint32_t dpi, const std::vector<std::string> &records,
               const std::string &scratch)
{
    char counts[64], density[32];
    std::snprintf(counts, sizeof counts, "rpelcnt: %06u,%06u", bitmap.width, bitmap.length);
    std::snprintf(density, sizeof density, "rdensty: %04u", dpi);
    std::vector<std::string> all = records;
    for (const char *fixed : {"rtype: 1", "rorient: 000,270"})
        all.push_back(fixed);
    all.push_back(counts);
    all.push_back(density);
    std::vector<uint8_t> file = HeaderOf(all);
    const std::vector<uint8_t> g4 = EncodeG4(bitmap, scratch);
    file.insert(file.end(), g4.begin(), g4.end());
    WriteFile(path, file);
}

// Every "endstream" follows an end of line.
bool EolBeforeEveryEndstream(const std::string &pdf)
{
    for (std::size_t at = pdf.find("endstream"); at != std::string::npos; at = pdf.find("endstream", at + 1))
        if (at == 0 || (pdf[at - 1] != '\n' && pdf[at - 1] != '\r'))
            return false;
    return true;
}

class PdfArchive : public ::testing::Test {
protected:
    void SetUp() override
    {
        dwg = dir.file("dwg01");
        ASSERT_EQ(Shell("mkdir -p " + Quoted(dwg) + " && echo ok"), "ok\n");
        WriteCals(dwg + "/a.cal", MakeDrawing(400, 300), 200,
                  {"srcdocid: DOC-4711", "figid: Sheet A & <1>", "notes: caf\xc3\xa9"}, dir.file("scratch"));
        WriteCals(dwg + "/b.cal", MakeDrawing(300, 420), 200, {"srcdocid: DOC-4711"}, dir.file("scratch"));
        WritePbm(dwg + "/c.pbm", MakeDrawing(250, 120));
        // Header text as older writers left it: Latin-1.
        WriteCals(dir.file("latin1.cal"), MakeDrawing(200, 100), 200, {"srcdocid: NONE", "figid: Pl\xe4ne & Schnitte"},
                  dir.file("scratch"));
        WriteTiff(dwg + "/m.tif", MakeDrawing(320, 200), {"g4", 4, 0, 1, 0}, 300, 3);
        // The size of a.cal, for pages that share what they draw alike.
        WriteCals(dir.file("a2.cal"), MakeDrawing(400, 300), 200, {"figid: Sheet A2"}, dir.file("scratch"));
    }
    TempDir dir;
    std::string dwg;
};

// Each kind of PDF the tool writes: one sheet copied, one coded from rows,
// several joined (copied and coded), sheets of one size joined (sharing
// what their pages draw alike), a page of a multi-page input, every page
// of one; PDF/A-1b by default, with the EOL that PDF/A asks for before
// endstream, and sound to qpdf.
TEST_F(PdfArchive, EveryKindOfPdfIsPdfA1b)
{
    // A document of more pages than a node of the page tree holds.
    std::vector<std::string> manySheets = {"convert", "--join", dir.file("many.pdf")};
    for (int i = 0; i < 40; ++i)
        manySheets.push_back(dwg + "/a.cal");
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::vector<std::string> outputs;
    } kinds[] = {
        {"one CALS sheet", {"convert", dwg + "/a.cal", dir.file("a.pdf")}, {"a.pdf"}},
        {"rows coded", {"convert", "--dpi", "150", dwg + "/c.pbm", dir.file("c.pdf")}, {"c.pdf"}},
        {"joined",
         {"convert", "--join", dir.file("j.pdf"), "--title",
          "Zeichnung \xe2\x80\x9e"
          "caf\xc3\xa9\xe2\x80\x9c & <x>",
          "--author", "A. N. Other", "--subject", "Pump", "--keywords", "pump, housing", dwg + "/a.cal", dwg + "/b.cal",
          dwg + "/c.pbm"},
         {"j.pdf"}},
        {"sheets of one size joined",
         {"convert", "--join", dir.file("alike.pdf"), dwg + "/a.cal", dir.file("a2.cal"), dwg + "/b.cal",
          dir.file("a2.cal")},
         {"alike.pdf"}},
        {"header text in Latin-1", {"convert", dir.file("latin1.cal"), dir.file("latin1.pdf")}, {"latin1.pdf"}},
        {"one page of several", {"convert", "--page", "2", dwg + "/m.tif", dir.file("p2.pdf")}, {"p2.pdf"}},
        {"every page",
         {"convert", "--page", "all", dwg + "/m.tif", dir.file("all.pdf")},
         {"all-0001.pdf", "all-0002.pdf", "all-0003.pdf"}},
        {"a tree into a directory",
         {"convert", "-q", "--dpi", "200", "--to", "pdf", "-r", dwg, "-o", dir.file("tree")},
         {"tree/a.pdf", "tree/b.pdf", "tree/m.pdf"}},
        {"each folder joined",
         {"convert", "-q", "--dpi", "200", "-r", "--join-each", "--to", "pdf", dwg, "-o", dir.file("each")},
         {"each/dwg01.pdf"}},
        {"pages under nodes", manySheets, {"many.pdf"}},
    };
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.name);
        const ToolResult run = RunCals(kind.args);
        ASSERT_EQ(run.status, 0) << run.err;
        // Nothing said but that a sheet without a density was placed at 300 dpi.
        std::string said;
        std::istringstream lines(run.err);
        for (std::string line; std::getline(lines, line);)
            if (line.find("no density in input") == std::string::npos)
                said += line + "\n";
        EXPECT_EQ(said, "");
        for (const std::string &name : kind.outputs) {
            SCOPED_TRACE(name);
            const std::string path = dir.file(name);
            int status = -1;
            const std::string verdict = Preflight(path, &status);
            EXPECT_EQ(status, 0) << verdict;
            EXPECT_NE(verdict.find("is a valid PDF/A-1b file"), std::string::npos) << verdict;
            const std::string check = Shell("qpdf --check " + Quoted(path) + " 2>&1", &status);
            EXPECT_EQ(status, 0) << check;
            const std::string pdf = FileText(path);
            EXPECT_EQ(pdf.substr(0, 8), "%PDF-1.4");
            EXPECT_TRUE(EolBeforeEveryEndstream(pdf));
        }
    }
}

// --pdf plain writes the smallest PDF: no XMP, no output intent, PDF 1.3,
// still with the EOL before endstream.  The document's options are refused
// for other formats.
TEST_F(PdfArchive, PlainOnRequest)
{
    const ToolResult run = RunCals({"convert", "--pdf", "plain", dwg + "/a.cal", dir.file("plain.pdf")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string pdf = FileText(dir.file("plain.pdf"));
    EXPECT_EQ(pdf.substr(0, 8), "%PDF-1.3");
    EXPECT_EQ(pdf.find("/Metadata"), std::string::npos);
    EXPECT_EQ(pdf.find("/OutputIntents"), std::string::npos);
    EXPECT_TRUE(EolBeforeEveryEndstream(pdf));
    int status = -1;
    const std::string verdict = Preflight(dir.file("plain.pdf"), &status);
    EXPECT_NE(verdict.find("is not a valid PDF/A-1b file"), std::string::npos) << verdict;
    EXPECT_EQ(RunCals({"convert", "--pdf", "pdf/x", dwg + "/a.cal", dir.file("x.pdf")}).status, 2);
    // The document's options are for PDF: elsewhere they would be lost.
    const ToolResult tiff = RunCals({"convert", "--title", "T", dwg + "/a.cal", dir.file("x.tif")});
    EXPECT_EQ(tiff.status, 2);
    EXPECT_NE(tiff.err.find("--title is for PDF documents, not TIFF"), std::string::npos) << tiff.err;
}

// What the options say and what the sheets say, in the information
// dictionary, in the XMP packet and in the outline: a joined document is
// titled by its folder, each sheet listed by its figid or its file name.
TEST_F(PdfArchive, MetadataAndOutline)
{
    setenv("SOURCE_DATE_EPOCH", "1798761600", 1); // 2027-01-01 00:00:00 UTC
    const ToolResult run = RunCals({"convert", "--join", dir.file("j.pdf"), "--author", "Ann & Bob", "--keywords",
                                    "pump, <housing>", dwg + "/a.cal", dwg + "/b.cal", dwg + "/c.pbm"});
    const ToolResult titled =
        RunCals({"convert", "--title", "Pump housing", "--subject", "Assembly", dwg + "/a.cal", dir.file("t.pdf")});
    const ToolResult single = RunCals({"convert", dwg + "/a.cal", dir.file("s.pdf")});
    ASSERT_EQ(RunCals({"convert", dir.file("latin1.cal"), dir.file("latin1.pdf")}).status, 0);
    unsetenv("SOURCE_DATE_EPOCH");
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(titled.status, 0) << titled.err;
    ASSERT_EQ(single.status, 0) << single.err;

    const std::string info = Shell("pdfinfo -isodates " + Quoted(dir.file("j.pdf")));
    EXPECT_NE(info.find("Title:           dwg01\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Subject:         DOC-4711\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Author:          Ann & Bob\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Keywords:        pump, <housing>\n"), std::string::npos) << info;
    EXPECT_NE(info.find("CreationDate:    2027-01-01T00:00:00Z\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Creator:         cals convert\n"), std::string::npos) << info;

    // The XMP packet is well-formed and states the same.
    Shell("pdfinfo -meta " + Quoted(dir.file("j.pdf")) + " > " + Quoted(dir.file("j.xmp")));
    int status = -1;
    const std::string lint = Shell("xmllint --noout " + Quoted(dir.file("j.xmp")) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << lint;
    const std::string xmp = FileText(dir.file("j.xmp"));
    for (const char *want :
         {"<rdf:li xml:lang=\"x-default\">dwg01</rdf:li>", "<rdf:li>Ann &amp; Bob</rdf:li>",
          "<pdf:Keywords>pump, &lt;housing&gt;</pdf:Keywords>", "<xmp:CreateDate>2027-01-01T00:00:00Z</xmp:CreateDate>",
          "<xmp:CreatorTool>cals convert</xmp:CreatorTool>", "<pdfaid:part>1</pdfaid:part>",
          "<pdfaid:conformance>B</pdfaid:conformance>"})
        EXPECT_NE(xmp.find(want), std::string::npos) << want << "\n" << xmp;

    // One entry a sheet: the figid, else the file's name.
    EXPECT_EQ(Shell("mutool show " + Quoted(dir.file("j.pdf")) + " outline 2>/dev/null"),
              "|\t\"Sheet A & <1>\"\t#page=1&view=Fit\n"
              "|\t\"b.cal\"\t#page=2&view=Fit\n"
              "|\t\"c.pbm\"\t#page=3&view=Fit\n");

    // A single sheet's title is its figid unless --title says otherwise;
    // the records stay in the information dictionary.
    const std::string one = Shell("pdfinfo " + Quoted(dir.file("s.pdf")));
    EXPECT_NE(one.find("Title:           Sheet A & <1>\n"), std::string::npos) << one;
    const std::string latin1 = Shell("pdfinfo " + Quoted(dir.file("latin1.pdf")));
    EXPECT_NE(latin1.find("Title:           Pl\xc3\xa4ne & Schnitte\n"), std::string::npos) << latin1;
    const std::string other = Shell("pdfinfo " + Quoted(dir.file("t.pdf")));
    EXPECT_NE(other.find("Title:           Pump housing\n"), std::string::npos) << other;
    EXPECT_NE(other.find("Subject:         Assembly\n"), std::string::npos) << other;
    EXPECT_NE(FileText(dir.file("t.pdf")).find("/CALSsrcdocid"), std::string::npos);
    const std::string verdict = Preflight(dir.file("t.pdf"), &status);
    EXPECT_NE(verdict.find("is a valid PDF/A-1b file"), std::string::npos) << verdict;
}

// With SOURCE_DATE_EPOCH set, a document made again from the same sheets
// is the same bytes, the output intent's profile included: its header
// states the document's date, not the clock's (the two writes are a
// second apart so that a clock time would show).
TEST_F(PdfArchive, SameBytesWhenMadeAgainAtTheStatedTime)
{
    setenv("SOURCE_DATE_EPOCH", "1798761600", 1); // 2027-01-01 00:00:00 UTC
    const ToolResult first = RunCals({"convert", "--join", dir.file("1.pdf"), dwg + "/a.cal", dwg + "/c.pbm"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const ToolResult again = RunCals({"convert", "--join", dir.file("2.pdf"), dwg + "/a.cal", dwg + "/c.pbm"});
    unsetenv("SOURCE_DATE_EPOCH");
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(ReadFileBytes(dir.file("1.pdf")) == ReadFileBytes(dir.file("2.pdf"))) << "the two writes differ";

    // Bytes 24 to 35 of the profile: year, month, day, hour, minute,
    // second, each two bytes big-endian.
    const std::string profile =
        Shell("mutool show -b " + Quoted(dir.file("1.pdf")) + " Root/OutputIntents/1/DestOutputProfile");
    ASSERT_GE(profile.size(), 128u);
    EXPECT_EQ(profile.substr(24, 12), std::string("\x07\xeb\0\x01\0\x01\0\0\0\0\0\0", 12));
}

// A sheet over 200 inches needs /UserUnit, which PDF/A-1 does not have:
// plain PDF 1.6 with a warning, the page its full size to a reader that
// knows the unit.  A sheet smaller than a point still renders.
TEST_F(PdfArchive, SheetSizesBeyondPdfA)
{
    Bitmap wide;
    wide.width = 20100; // 201 inches at 100 dpi
    wide.length = 16;
    wide.bits.assign(wide.stride() * wide.length, 0xf0);
    WritePbm(dir.file("wide.pbm"), wide);
    const ToolResult run = RunCals({"convert", "--dpi", "100", dir.file("wide.pbm"), dir.file("wide.pdf")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("over 200 inches"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("not PDF/A-1b"), std::string::npos) << run.err;
    const std::string pdf = FileText(dir.file("wide.pdf"));
    EXPECT_EQ(pdf.substr(0, 8), "%PDF-1.6");
    EXPECT_NE(pdf.find("/UserUnit 2"), std::string::npos);
    EXPECT_EQ(pdf.find("/pdfaid"), std::string::npos);
    int status = -1;
    Shell("mutool draw -q -r 10 -o " + Quoted(dir.file("wide.pgm")) + " " + Quoted(dir.file("wide.pdf")) + " 2>&1",
          &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(FileText(dir.file("wide.pgm")).substr(0, 10), "P5\n2010 2\n");

    Bitmap dot;
    dot.width = dot.length = 1;
    dot.bits = {0x80};
    WritePbm(dir.file("dot.pbm"), dot);
    ASSERT_EQ(RunCals({"convert", "--dpi", "1200", dir.file("dot.pbm"), dir.file("dot.pdf")}).status, 0);
    const std::string verdict = Preflight(dir.file("dot.pdf"), &status);
    EXPECT_NE(verdict.find("is a valid PDF/A-1b file"), std::string::npos) << verdict;
    Shell("pdftoppm -r 72 " + Quoted(dir.file("dot.pdf")) + " " + Quoted(dir.file("dot")) + " 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(FileText(dir.file("dot-1.ppm")).substr(0, 7), "P6\n1 1\n");
}

} // namespace
