// The tool's tables, below the commands: the format table and what walks
// it, the option tables, and page facts through a real tag list.

#include <gtest/gtest.h>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "calsio/pagefacts.h"
#include "calsio/recordfit.h"
#include "commands/options.h"
#include "codecs/pdfnames.h"
#include "console/escape.h"
#include "console/redact.h"
#include "calsio/headerpatch.h"
#include "console/jsonline.h"
#include "formats/formattable.h"

namespace {

TEST(FormatTable, NamesExtensionsAndMagicAllComeFromTheRows)
{
    struct Case {
        const char *name;
        Format format;
    };
    for (const Case &c : {Case{"cal", Format::Cals},
                          {"CALS", Format::Cals},
                          {"gp4", Format::Cals},
                          {"tif", Format::Tiff},
                          {"TIFF", Format::Tiff},
                          {"png", Format::Png},
                          {"pbm", Format::Pbm},
                          {"PDF", Format::Pdf}}) {
        ASSERT_NE(FormatByName(c.name), nullptr) << c.name;
        EXPECT_EQ(FormatByName(c.name)->id, c.format) << c.name;
    }
    EXPECT_EQ(FormatByName("gif"), nullptr);
    EXPECT_EQ(FormatByExtension("a/b.TIF")->id, Format::Tiff);
    EXPECT_EQ(FormatByExtension("dir.png/drawing"), nullptr);
    EXPECT_EQ(FormatByExtension("drawing"), nullptr);

    auto sniffed = [](const std::string &head) {
        InputFile input;
        input.head.assign(head.begin(), head.end());
        return FormatOfInput(input).id;
    };
    EXPECT_EQ(sniffed(std::string("II*\0", 4)), Format::Tiff);
    EXPECT_EQ(sniffed(std::string("MM\0+", 4)), Format::Tiff);
    EXPECT_EQ(sniffed("\x89PNG\r\n\x1a\n"), Format::Png);
    EXPECT_EQ(sniffed("P4\n"), Format::Pbm);
    EXPECT_EQ(sniffed("%PDF-1.7\n"), Format::Pdf);
    EXPECT_EQ(sniffed("P6\n"), Format::Cals); // not claimed: the driver's to judge
    EXPECT_EQ(sniffed("srcdocid: x"), Format::Cals);
    EXPECT_EQ(sniffed(""), Format::Cals);

    // Every row is listed, in table order, and only by the table.
    EXPECT_EQ(ListNames(Role::Written), "cal, tif, pdf, png, pbm, xml or txt");
    EXPECT_EQ(ListNames(Role::Written, "|"), "cal|tif|pdf|png|pbm|xml|txt");
    EXPECT_EQ(ListTitles(Role::Read), "CALS, TIFF, PDF, PNG or PBM");
    EXPECT_EQ(ListTitles(Role::RowsWritten), "CALS, PDF, PNG, PBM, ALTO XML or text");
    ASSERT_NE(FormatByName("alto"), nullptr);
    EXPECT_EQ(FormatByName("alto")->id, Format::Alto);
    EXPECT_EQ(FormatByName("alto"), FormatByName("xml"));
    for (const FormatRow &row : FormatRows()) {
        EXPECT_EQ(FormatByName(row.name), &row);
        EXPECT_NE(ListExtensions().find(std::string(".") + row.name), std::string::npos);
        EXPECT_NE(row.takes, 0u) << row.name; // a written format takes something
    }
}

// A command's line as CLI11 parses it from the table: GNU conventions, the
// tool's messages.
class OptionTable : public ::testing::Test {
protected:
    const CommandSyntax syntax{
        "demo",
        "Usage: cals demo [OPTIONS] FILE...",
        "",
        {Option(OptionId::Force, "replace"), Option(OptionId::Quiet, "quiet"), Option(OptionId::To, "format"),
         Option(OptionId::Jobs, "jobs"), TextOption("--figid", "TEXT", "a row of another table"),
         Option(OptionId::Help)},
        "",
    };
    int Parse(std::vector<std::string> args, ParsedOptions *options)
    {
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        int status = -1;
        return ParseCommandLine(syntax, static_cast<int>(argv.size()), argv.data(), options, &status) ? -1 : status;
    }
};

TEST_F(OptionTable, GnuConventions)
{
    ParsedOptions options;
    ASSERT_EQ(Parse({"-fq", "-j4", "--to=png", "--figid", "A-1", "a", "-", "--", "-f"}, &options), -1);
    EXPECT_TRUE(options.has(OptionId::Force));
    EXPECT_TRUE(options.has(OptionId::Quiet));
    EXPECT_EQ(options.number(OptionId::Jobs), 4);
    EXPECT_EQ(options.text(OptionId::To), "png");
    EXPECT_TRUE(options.hasNamed("figid"));
    EXPECT_EQ(options.textNamed("figid"), "A-1");
    EXPECT_EQ(options.operands(), std::vector<std::string>({"a", "-", "-f"}));

    ParsedOptions last;
    ASSERT_EQ(Parse({"--to", "tif", "-t", "pbm", "--jobs", "7"}, &last), -1);
    EXPECT_EQ(last.text(OptionId::To), "pbm"); // the last one given counts
    EXPECT_EQ(last.number(OptionId::Jobs), 7);
    EXPECT_FALSE(last.has(OptionId::Force));
    EXPECT_FALSE(last.hasNamed("figid"));
    EXPECT_EQ(last.number(OptionId::Dpi, 42), 42); // not in the command
    EXPECT_EQ(last.textNamed("notes"), "");
}

TEST_F(OptionTable, WrongLinesExitWithTwoAndHelpWithZero)
{
    // Each says what is wrong in the tool's words, whatever CLI11's are.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--colour"}, "unknown option '--colour'"},
        {{"a", "-x"}, "unknown option '-x'"},
        {{"--jobs"}, "option '--jobs' needs a value"},
        {{"-f", "-t"}, "option '-t' needs a value"},
        {{"--jobs", "0"}, "--jobs takes a number from 1 to 256"},
        {{"--jobs", "257"}, "--jobs takes a number from 1 to 256"},
        {{"--jobs", "0x10"}, "--jobs takes a number from 1 to 256"},
        {{"-j", "-1"}, "--jobs takes a number from 1 to 256"},
        {{"--jobs=4k"}, "--jobs takes a number from 1 to 256"},
    };
    for (const auto &[args, message] : cases) {
        ParsedOptions options;
        testing::internal::CaptureStderr();
        EXPECT_EQ(Parse(args, &options), ExitUsage) << testing::PrintToString(args);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "cals demo: " + message + "\nTry 'cals demo --help'.\n") << testing::PrintToString(args);
    }
    ParsedOptions options;
    EXPECT_EQ(Parse({"--jobs", "0", "--help"}, &options), ExitOk);
    const std::string help = HelpText(syntax);
    EXPECT_NE(help.find("  -j, --jobs N        jobs\n"), std::string::npos) << help;
    EXPECT_NE(help.find("  -h, --help          show this help\n"), std::string::npos) << help;
}

TEST(Escaping, ControlsAndBytesThatAreNotUtf8PrintTheCWay)
{
    struct Case {
        std::string in, out;
    };
    for (const Case &c : {Case{"plain.cal", "plain.cal"},
                          {"line\nbreak", "line\\nbreak"},
                          {"tab\tcr\r", "tab\\tcr\\r"},
                          {"\033[31mred", "\\033[31mred"},
                          {std::string("nul\0x", 5), "nul\\000x"},
                          {"back\\slash", "back\\\\slash"},
                          {"caf\xc3\xa9.cal", "caf\xc3\xa9.cal"}, // UTF-8 passes
                          {"caf\xe9.cal", "caf\\351.cal"},        // Latin-1 does not
                          {"\xc2\x9b"
                           "2J",
                           "\\302\\2332J"},                          // C1 CSI
                          {"\xed\xa0\x80", "\\355\\240\\200"},       // a surrogate
                          {"\xc0\xaf", "\\300\\257"},                // overlong
                          {"\xf0\x9f\x93\x90", "\xf0\x9f\x93\x90"}}) // four bytes
        EXPECT_EQ(Escaped(c.in), c.out) << c.in;
}

// A URL's user and password are never printed nor reported, whatever the
// scheme's letter case or the slashes; other text with an "@" is left be.
TEST(Escaping, UrlPasswordsAreRedactedInTextAndJson)
{
    struct Case {
        std::string in, out;
    };
    for (const Case &c : {Case{"http://user:secret@host/a.cal", "http://***@host/a.cal"},
                          {"FTP://u:p@host:21/x?y@z", "FTP://***@host:21/x?y@z"},
                          {"https:/a:b@c", "https:/***@c"},
                          {"x.cal: cannot open http://u:pw@h: refused", "x.cal: cannot open http://***@h: refused"},
                          {"http://host/a@b.cal", "http://host/a@b.cal"},
                          {"mail user@host", "mail user@host"},
                          {"xhttp://u:p@h", "xhttp://u:p@h"}}) {
        EXPECT_EQ(RedactedUrls(c.in), c.out) << c.in;
        EXPECT_EQ(Escaped(c.in), c.out) << c.in;
        EXPECT_EQ(JsonLine(JsonText(c.in)), nlohmann::json(c.out).dump()) << c.in;
    }
}

// Header edits take the driver's record into the file's own header: every
// record of the keyword (any letter case, the other spelling of srcdocid),
// else the driver's slot when blank, else the first blank one.
TEST(HeaderPatch, RecordsGoWhereTheFileHasThemOrIntoABlankSlot)
{
    auto header = [](const std::vector<std::pair<std::size_t, std::string>> &records) {
        std::string h(2048, ' ');
        for (const auto &[k, text] : records)
            h.replace(k * 128, text.size(), text);
        return h;
    };
    const std::string canonical = header({{0, "srcdocid: NEW"}, {3, "figid: NEW"}, {10, "notes: NEW"}});
    struct Case {
        std::string keyword;
        std::string in, out; // out empty: refused
    };
    const Case cases[] = {
        {"figid", header({{3, "FIGID:old"}, {14, "figid: old"}}), header({{3, "figid: NEW"}, {14, "figid: NEW"}})},
        {"srcdocid", header({{0, "scrdocid: old"}}), header({{0, "srcdocid: NEW"}})},
        {"notes", header({{0, "x"}}), header({{0, "x"}, {10, "notes: NEW"}})},
        {"notes", header({{10, "scanner: 1"}}), header({{0, "notes: NEW"}, {10, "scanner: 1"}})},
        {"notes", std::string(2048, 'x'), ""},
    };
    for (const Case &c : cases) {
        std::string patched, error;
        const bool done = PatchHeader(c.in, canonical, {c.keyword}, &patched, &error);
        EXPECT_EQ(done, !c.out.empty()) << c.keyword << ": " << error;
        if (done) {
            EXPECT_EQ(patched, c.out) << c.keyword;
            EXPECT_FALSE(ChangedRecords(c.in, patched).empty());
        }
    }
}

TEST(JsonLines, OutsideBytesKeepTheirValue)
{
    struct Case {
        std::string in, out;
    };
    for (const Case &c : {Case{"caf\xc3\xa9", "\"caf\xc3\xa9\""},
                          {"caf\xe9", "\"caf\\udce9\""},
                          {"\xff\xfe", "\"\\udcff\\udcfe\""},
                          {"q\"\n", "\"q\\\"\\n\""},
                          {"\xef\xb7\x90"
                           "41",
                           "\"\xef\xb7\x90"
                           "41\""}}) // the mark itself passes
        EXPECT_EQ(JsonLine(JsonText(c.in)), c.out) << c.in;
    EXPECT_EQ(JsonLine({{"a", JsonText("\x80")}, {"b", 1}}), "{\"a\":\"\\udc80\",\"b\":1}");
}

// What the tool sets on a CALS page is what it reads back from one.
TEST(PageFactsTags, RoundTripThroughATagList)
{
    TagList tags = nullptr;
    ASSERT_EQ(TagListCreate(&tags), 0);
    for (auto [tag, type] : {std::pair{TagImageWidth, TagLong},
                             {TagImageLength, TagLong},
                             {TagOrientation, TagShort},
                             {TagXResolution, TagRational}})
        ASSERT_EQ(TagListAdd(tags, TagCreate(tag, type, 0)), 0);
    PageFacts facts;
    facts.width = 2200;
    facts.length = 1700;
    facts.dpi = 400;
    facts.orientation = Orientation::LeftBottom;
    facts.SetText("figid", "FIG 7, SHEET 2");
    facts.SetText("notes", "");
    facts.SetText("rpelcnt", "not a text record"); // ignored
    ASSERT_EQ(WritePageFacts(tags, facts), 0);

    PageFacts back;
    ASSERT_EQ(ReadPageFacts(tags, &back), 0);
    EXPECT_EQ(back.width, 2200u);
    EXPECT_EQ(back.length, 1700u);
    EXPECT_EQ(back.dpi, 400u);
    EXPECT_EQ(back.orientation, Orientation::LeftBottom);
    ASSERT_NE(back.Text("figid"), nullptr);
    EXPECT_EQ(*back.Text("figid"), "FIG 7, SHEET 2");
    ASSERT_NE(back.Text("notes"), nullptr);
    EXPECT_EQ(*back.Text("notes"), "");
    EXPECT_EQ(back.Text("srcdocid"), nullptr); // absent stays absent
    EXPECT_EQ(back.Text("rpelcnt"), nullptr);
    for (const CalsRecord &row : CalsRecords) {
        if (row.kind == CalsValueKind::Text) {
            EXPECT_EQ(row.tag, 51200 + row.index) << row.keyword;
        }
    }
    TagListDestroy(tags);
}

} // namespace

namespace {

// Texts made fit for a record: what each kind of byte becomes, and the
// words for it.
TEST(RecordFit, EachKindOfByteBecomesPrintableAscii)
{
    const CalsRecord &figid = *CalsRecordNamed("figid");
    const struct {
        std::string in, out, what;
    } cases[] = {
        {"Sheet 2", "Sheet 2", ""},
        {"tab\there\r\n", "tab here", "control characters made spaces"},
        {"Zeichnung \xe2\x80\x93 \xc3\x84\xc3\x9f", "Zeichnung - Aess", "transliterated to ASCII"},
        {"e\xcc\x81t\xc3\xa9", "ete", "transliterated to ASCII"},          // a combining accent, and a composed one
        {"caf\xe9", "cafe", "transliterated to ASCII"},                    // Latin-1, not UTF-8
        {"\xe4\xb8\xad x", "? x", "1 character outside ASCII made \"?\""}, // no ASCII for it
        {"bad \x80\xc0\xaf", "bad  A-",
         "control characters made spaces; transliterated to ASCII"}, // Latin-1's C1, À, ¯
        {"c1 \xc2\x85 end", "c1   end", "control characters made spaces"},
        {std::string(130, 'x'), std::string(121, 'x'), "cut to 121 characters"},
        {std::string(120, 'x') + "  yy", std::string(120, 'x'), "cut to 121 characters"}, // no space left at the end
        {std::string(120, 'x') + "\xc3\x84", std::string(120, 'x') + "A",
         "transliterated to ASCII; cut to 121 characters"},
    };
    for (const auto &c : cases) {
        std::string what;
        EXPECT_EQ(FitRecordText(figid, c.in, &what), c.out) << c.in;
        EXPECT_EQ(what, c.what) << c.in;
        EXPECT_EQ(RecordTextProblem(figid, c.out), "") << c.out;
        if (!c.what.empty()) {
            EXPECT_EQ(RecordTextProblem(figid, c.in).rfind("figid: ", 0), 0u) << c.in;
        }
    }
}

// The records the image formats name for their own fields are text rows
// of the driver's table, and each value kind has its one row.
TEST(RecordFit, RecordsTheFormatsNameAreTheTablesTextRows)
{
    for (const raster::PdfStandardEntry &entry : raster::kPdfStandardEntries) {
        const CalsRecord *row = CalsRecordNamed(entry.keyword);
        ASSERT_NE(row, nullptr) << entry.keyword;
        EXPECT_EQ(row->kind, CalsValueKind::Text) << entry.keyword;
    }
    for (const CalsValueKind kind :
         {CalsValueKind::RasterType, CalsValueKind::Orientation, CalsValueKind::PelCount, CalsValueKind::Density}) {
        EXPECT_EQ(CalsRecordOf(kind).kind, kind);
        EXPECT_EQ(std::count_if(std::begin(CalsRecords), std::end(CalsRecords),
                                [kind](const CalsRecord &row) { return row.kind == kind; }),
                  1);
    }
    std::set<int32_t> indices;
    for (const CalsRecord &row : CalsRecords)
        EXPECT_TRUE(indices.insert(row.index).second) << row.keyword; // one row per record
}

} // namespace
