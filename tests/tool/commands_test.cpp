// The cals tool end to end: info, check, batch conversion, usage and the
// messages of failures.

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tempdir.h"
#include "toolfixtures.h"

namespace {

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Holds one good sheet of 120 by 90 pels at 200 dpi, both as the bitmap it was made from and as
// file bytes. Tests derive their damaged files from these bytes and their expected data size from
// cals.size() - 2048.
class Commands : public ::testing::Test {
protected:
    void SetUp() override
    {
        drawing = MakeDrawing(120, 90);
        cals = MakeCals(drawing, 200, dir.file("scratch.tif"));
        WriteFileBytes(dir.file("good.cal"), cals);
    }
    // good.cal with its records replaced.
    std::string Variant(const std::string &name, const std::vector<std::string> &records, std::size_t cutTo = 0)
    {
        // Joins a new header to the unchanged image data, which starts at byte 2048, so the header
        // can be made to disagree with the data. cutTo is the length of the whole file with its
        // header: 1000 ends inside the header and 2148 leaves 100 bytes of data. Zero means no
        // cut.
        std::vector<uint8_t> bytes = HeaderOf(records);
        bytes.insert(bytes.end(), cals.begin() + 2048, cals.end());
        if (cutTo != 0)
            bytes.resize(cutTo);
        WriteFileBytes(dir.file(name), bytes);
        return dir.file(name);
    }
    TempDir dir;
    Bitmap drawing;
    std::vector<uint8_t> cals;
};

TEST_F(Commands, InfoShowsSizeDensityRotationDataAndRecords)
{
    ToolResult info = RunCals({"info", dir.file("good.cal")});
    ASSERT_EQ(info.status, 0) << info.err;
    // The sizes follow from pels and density: 120 / 200 is 0.60 in and 90 / 200 is 0.45 in. Times
    // 25.4 that makes 15.24 and 11.43 mm, shown with one decimal.
    for (const char *part :
         {"120 x 90", "200 dpi", "0.60 x 0.45 in", "15.2 x 11.4 mm",
          "rorient:   000,270 (pel path 0, line progression 270; TIFF orientation 1): shown as stored",
          "rpelcnt: 000120,000090", "notes: NONE"})
        EXPECT_TRUE(Contains(info.out, part)) << part << "\n" << info.out;
    EXPECT_TRUE(Contains(info.out, std::to_string(cals.size() - 2048) + " bytes")) << info.out;
}

// JSON Lines, one object per file, parsed by Python: records keyed by
// keyword with trimmed values, names kept byte for byte (UTF-8 as it is,
// other bytes as surrogate escapes that os.fsencode turns back).
TEST_F(Commands, InfoJsonLinesParse)
{
    std::vector<std::string> records = StandardRecords(120, 90, 200);
    // The upper-case keyword, the extra spaces and the quotes are there on purpose: the JSON must
    // have the key "figid", a trimmed value and escaped quotes.
    records[3] = "FIGID:  Sheet 2 \"east\"";
    const std::string utf8 = Variant("caf\xc3\xa9.cal", records);
    const std::string latin1 = Variant("caf\xe9.cal", records);
    const std::string json = dir.file("info.json");
    // The missing file stands second, so the two after it show that a failure does not end the
    // run. It still gets its own line of JSON, and the exit status is 1.
    ToolResult info = RunCals({"info", "--json", dir.file("good.cal"), dir.file("missing.cal"), utf8, latin1});
    EXPECT_EQ(info.status, 1);
    WriteFileBytes(json, std::vector<uint8_t>(info.out.begin(), info.out.end()));
    // Equal results from find and rfind mean that the UTF-8 name does not occur twice; the Python
    // check below confirms that it is there.
    EXPECT_EQ(info.out.find("caf\xc3\xa9.cal\""), info.out.rfind("caf\xc3\xa9.cal\"")) << info.out;
    // The byte E9 alone is not valid UTF-8, so it is written as the surrogate escape DCE9, which
    // Python turns back into the same byte.
    EXPECT_NE(info.out.find("caf\\udce9.cal\""), std::string::npos) << info.out;
    // The script stands in single quotes for the shell, so it may use only double quotes itself.
    // Doubled backslashes reach Python as single ones. A failed assert makes Python exit with a
    // nonzero status, and std::system returns that.
    const std::string check =
        "/usr/bin/python3 -c 'import json,os,sys; d=[json.loads(l) for l in open(sys.argv[1], encoding=\"utf-8\")];"
        " assert len(d)==4, d;"
        " assert d[0][\"width\"]==120 and d[0][\"length\"]==90 and d[0][\"dpi\"]==200, d;"
        " assert d[0][\"rorient\"]==\"000,270\" and d[0][\"orientation\"]==1 and d[0][\"pel_path\"]==0, d;"
        " assert d[0][\"records\"][\"rtype\"]==\"1\" and d[0][\"records\"][\"notes\"]==\"NONE\", d;"
        " assert d[0][\"data_bytes\"]==" +
        std::to_string(cals.size() - 2048) +
        ", d;"
        " assert d[1][\"code\"]==\"open\" and d[1][\"result\"]==-4515 and d[1][\"error\"], d;"
        " assert d[2][\"records\"][\"figid\"]==\"Sheet 2 \\\"east\\\"\", d;"
        " assert os.fsencode(d[2][\"file\"]).endswith(b\"caf\\xc3\\xa9.cal\"), d;"
        " assert os.fsencode(d[3][\"file\"]).endswith(b\"caf\\xe9.cal\"), d' " +
        json;
    EXPECT_EQ(std::system(check.c_str()), 0) << info.out;
}

TEST_F(Commands, CheckSaysWhatIsWrongWithEachFile)
{
    std::vector<std::string> records = StandardRecords(120, 90, 200);
    // Copies the standard records and replaces number k, counted from 0: 6 is rtype and 8 is
    // rpelcnt.
    auto with = [&](int k, const std::string &text) {
        std::vector<std::string> changed = records;
        changed[static_cast<std::size_t>(k)] = text;
        return changed;
    };
    WriteFileBytes(dir.file("plain.txt"), {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
    struct Case {
        std::string file;
        std::string message;
    };
    // Each message is only the part that must appear on standard error. The last two files run out
    // of data for opposite reasons: cut.cal lost its data after 100 bytes, while long.cal has all
    // 90 rows but a header that claims 900.
    const Case cases[] = {
        {dir.file("plain.txt"), "plain.txt: not a CALS file"},
        {dir.file("missing.cal"), "missing.cal: cannot open the file (no such file or directory) [open -4515]"},
        {Variant("type2.cal", with(6, "rtype: 2")), "type2.cal: raster type 2"},
        {Variant("notype.cal", with(6, "")), "notype.cal: the header has no \"rtype: \" record"},
        {Variant("counts.cal", with(8, "rpelcnt: wide,long")), "counts.cal: the pel counts \"wide,long\""},
        {Variant("short.cal", records, 1000), "short.cal: the file ends inside its 2048-byte header"},
        {Variant("cut.cal", records, 2048 + 100), "cut.cal: data ends at row"},
        {Variant("long.cal", with(8, "rpelcnt: 000120,000900")), "long.cal: data ends at row"},
    };
    // Whatever the driver reads, check reads alike: unpadded counts too.
    const std::string unpadded = Variant("unpadded.cal", with(8, "rpelcnt: 120,90"));
    // Several jobs work on the files at once, so the checks below look for each message anywhere
    // in the output and do not depend on an order.
    std::vector<std::string> args = {"check", "--jobs", "3", dir.file("good.cal"), unpadded};
    for (const Case &c : cases)
        args.push_back(c.file);
    ToolResult check = RunCals(args);
    EXPECT_EQ(check.status, 1);
    EXPECT_TRUE(Contains(check.out, "good.cal: ok (120 x 90 pels")) << check.out;
    // A warning leaves the file ok. Such verdicts go to standard output, and the errors of the bad
    // files go to standard error.
    EXPECT_TRUE(Contains(check.out, "unpadded.cal: ok with 1 warning (120 x 90 pels")) << check.out;
    for (const Case &c : cases)
        EXPECT_TRUE(Contains(check.err, c.message)) << c.message << "\n" << check.err;
    EXPECT_TRUE(Contains(check.err, "data ends at row 1 of 900") || Contains(check.err, "of 900")) << check.err;

    // The good file alone exits with 0, which shows that the status of 1 above came from the bad
    // files beside it.
    ToolResult sound = RunCals({"check", dir.file("good.cal")});
    EXPECT_EQ(sound.status, 0) << sound.err;
}

TEST_F(Commands, BatchConvertsTheGoodFilesAndReportsTheBadOne)
{
    std::vector<std::string> args = {"convert", "--to", "png", "-o", dir.file("out"), "--jobs", "4"};
    for (int i = 0; i < 6; ++i) {
        WriteFileBytes(dir.file("sheet" + std::to_string(i) + ".cal"), cals);
        args.push_back(dir.file("sheet" + std::to_string(i) + ".cal"));
    }
    // These ten bytes begin like a CALS header and then stop.
    WriteFileBytes(dir.file("bad.cal"), {'s', 'r', 'c', 'd', 'o', 'c', 'i', 'd', ':', ' '});
    // Seven arguments precede the files, so position 9 puts bad.cal after sheet1. Files on both
    // sides of it must still be converted.
    args.insert(args.begin() + 9, dir.file("bad.cal"));
    ToolResult batch = RunCals(args);
    EXPECT_EQ(batch.status, 1);
    EXPECT_TRUE(Contains(batch.err, "bad.cal: ")) << batch.err;
    EXPECT_TRUE(Contains(batch.err, "7 files: 6 converted, 0 skipped, 1 failed in ")) << batch.err;
    EXPECT_TRUE(Contains(batch.err, "1 failed")) << batch.err;
    const std::vector<std::string> expected = {"sheet0.png", "sheet1.png", "sheet2.png",
                                               "sheet3.png", "sheet4.png", "sheet5.png"};
    // Comparing the whole listing also shows that the failed file left nothing in the output
    // directory, neither a bad.png nor a partial file.
    EXPECT_EQ(ListDir(dir.file("out")), expected);
    double dpi = 0;
    // The pels must come through the conversion unchanged. The density is read only because
    // ReadPng takes a place for it.
    EXPECT_EQ(ReadPng(dir.file("out/sheet3.png"), &dpi), drawing);

    // Again: the outputs exist now, and only --force replaces them.
    args.push_back("--quiet");
    // The option comes after the file names here, so options are accepted in any position.
    ToolResult again = RunCals(args);
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(Contains(again.err, "exists already")) << again.err;
    // With --quiet the summary line disappears, but the messages about failures stay.
    EXPECT_FALSE(Contains(again.err, "converted")) << again.err;
    args.push_back("--force");
    EXPECT_EQ(RunCals(args).status, 1); // bad.cal still fails
    EXPECT_EQ(ListDir(dir.file("out")), expected);
}

TEST_F(Commands, UsageErrorsExitWithTwo)
{
    // The cases are in turn: no command, an unknown one, no file, an unknown option, a missing
    // output, an unknown extension, an unknown format, a density of zero, -o without --to, and a
    // job count that is no number.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"info"},
        {"info", "--colour", dir.file("good.cal")},
        {"convert", dir.file("good.cal")},
        {"convert", dir.file("good.cal"), dir.file("out.xyz")},
        {"convert", "--to", "gif", dir.file("good.cal"), dir.file("out.gif")},
        {"convert", "--dpi", "0", dir.file("good.cal"), dir.file("out.tif")},
        {"convert", "-o", dir.file("out"), dir.file("good.cal")},
        {"check", "--jobs", "many", dir.file("good.cal")},
    };
    for (const auto &args : cases) {
        ToolResult result = RunCals(args);
        // Status 2 is for a command line that makes no sense; a run that was understood but failed
        // on a file gives 1.
        EXPECT_EQ(result.status, 2) << testing::PrintToString(args) << "\n" << result.err;
        EXPECT_TRUE(Contains(result.err, "--help")) << result.err;
    }
    for (const char *command : {"info", "convert", "check"}) {
        ToolResult help = RunCals({command, "--help"});
        // Help that was asked for is a result, so it goes to standard output with status 0.
        EXPECT_EQ(help.status, 0);
        EXPECT_TRUE(Contains(help.out, std::string("Usage: cals ") + command)) << help.out;
    }
    ToolResult version = RunCals({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(Contains(version.out, "cals 1.")) << version.out;
    ToolResult noDriver = RunCals({"--driver"});
    EXPECT_EQ(noDriver.status, 2);
    EXPECT_TRUE(Contains(noDriver.err, "option '--driver' needs a value")) << noDriver.err;
    // The option is well formed and the file exists, but a drawing is not a loadable module. That
    // is a failure of the run, so the status is 1 and not 2.
    ToolResult badDriver = RunCals({"--driver", dir.file("good.cal"), "info", dir.file("good.cal")});
    EXPECT_EQ(badDriver.status, 1);
    EXPECT_TRUE(Contains(badDriver.err, "cannot load the driver")) << badDriver.err;
}

// Options in the GNU manner on a real run: "-fq" is two flags, "--dpi=N"
// a value, and the help of every command comes from its option table.
TEST_F(Commands, OptionsFollowGnuConventions)
{
    const std::string out = dir.file("out.tif");
    ASSERT_EQ(RunCals({"convert", dir.file("good.cal"), out}).status, 0);
    // The first conversion has made the output, so this one needs the f in "-fq" to replace it.
    // The "--" ends the options, and what follows is read as file names.
    ToolResult bundled = RunCals({"convert", "-fq", "--dpi=300", "--", dir.file("good.cal"), out});
    ASSERT_EQ(bundled.status, 0) << bundled.err;
    // The sheet itself says 200 dpi, so 300 can only have come from the option.
    EXPECT_EQ(ReadTiffFacts(out).xres, 300.0f);
    for (const char *command : {"info", "convert", "check"}) {
        ToolResult help = RunCals({command, "-h"});
        EXPECT_TRUE(Contains(help.out, "  -h, --help          show this help\n")) << help.out;
        EXPECT_TRUE(Contains(help.out, "      --driver PATH   the driver module to use\n")) << help.out;
    }
}

// Every option a command's help lists is described in that command's
// section of the manual page, or under "Every command": an option added to
// a command without its documentation fails here.
TEST(ManualPage, DescribesEveryOptionOfEveryCommand)
{
    std::ifstream in(std::string(QEL_SOURCE_DIR) + "/tools/cals.1");
    ASSERT_TRUE(in) << "tools/cals.1";
    std::map<std::string, std::string> sections; // ".SS name" -> its text, hyphens unescaped
    std::string line, current;
    while (std::getline(in, line)) {
        // A new main section ends the current subsection. Without this, its text would be credited
        // to the last command described before it.
        if (line.rfind(".SH", 0) == 0)
            current.clear();
        else if (line.rfind(".SS ", 0) == 0)
            current = line.substr(4);
        else if (!current.empty()) {
            // The manual writes hyphens as "\-". Each pass erases one backslash until none is left
            // before a hyphen, so "\-\-force" becomes "--force" and compares with the help text as
            // it stands.
            for (std::size_t at; (at = line.find("\\-")) != std::string::npos;)
                line.erase(at, 1);
            sections[current] += line + "\n";
        }
    }
    ASSERT_TRUE(sections.count("Every command"));
    const std::regex longOption("--[a-z][a-z0-9-]*");
    // The list is kept by hand, so a new command must be added here to be covered.
    for (const char *command : {"info", "check", "set", "index", "search", "convert", "serve"}) {
        ASSERT_TRUE(sections.count(command)) << "no section for " << command;
        const ToolResult help = RunCals({command, "--help"});
        ASSERT_EQ(help.status, 0) << command << ": " << help.err;
        std::set<std::string> options;
        for (std::sregex_iterator it(help.out.begin(), help.out.end(), longOption), end; it != end; ++it)
            options.insert(it->str());
        // Guards against an empty match: if the help changed its form and the pattern found
        // nothing, the loop below would pass without testing an option.
        EXPECT_GT(options.size(), 2u) << command;
        for (const std::string &option : options) {
            // The lookahead requires the name to end there, so a description of "--topic" would
            // not count for "--to". Option names consist of letters, digits and hyphens, so they
            // need no escaping as a pattern.
            const std::regex described(option + "(?![a-z0-9-])");
            EXPECT_TRUE(std::regex_search(sections[command], described) ||
                        std::regex_search(sections["Every command"], described))
                << "cals " << command << " " << option << " is not described in its section of cals.1";
        }
    }
}

// Names and header texts never reach the terminal raw: a newline in a
// name cannot forge a line of output.
TEST_F(Commands, ControlCharactersInNamesAndRecordsAreEscaped)
{
    std::vector<std::string> records = StandardRecords(120, 90, 200);
    // Holds a bell and the terminal sequence that clears the screen, both of which would act if
    // printed raw.
    records[10] = "notes: bell\a and \033[2J";
    const std::string odd = Variant("odd\nname.cal", records);
    ToolResult info = RunCals({"info", odd, dir.file("gone\033.cal")});
    EXPECT_EQ(info.status, 1);
    // The name must show a backslash and an n, while the line itself ends in a real newline.
    EXPECT_TRUE(Contains(info.out, "odd\\nname.cal\n")) << info.out;
    EXPECT_TRUE(Contains(info.out, "notes: bell\\007 and \\033[2J")) << info.out;
    EXPECT_TRUE(Contains(info.err, "gone\\033.cal: cannot open")) << info.err;
    ToolResult check = RunCals({"check", odd});
    // Compares the whole output, so a single extra line fails. The header text gives one warning,
    // and the file is still ok.
    EXPECT_EQ(check.out, dir.path() +
                             "/odd\\nname.cal: warning: control characters or bytes over 0x7E, which the "
                             "format does not allow: notes [control-character]\n" +
                             dir.path() +
                             "/odd\\nname.cal: ok with 1 warning (120 x 90 pels, 200 dpi, rorient 000,270, " +
                             std::to_string(cals.size() - 2048) + " bytes of data)\n");
    // No raw escape byte may appear on either stream, whichever of the names or records it came
    // from.
    for (const ToolResult &result : {info, check})
        EXPECT_EQ((result.out + result.err).find('\033'), std::string::npos);
}

// What info and check print is their result: a standard output that
// cannot take it fails the run, with a message.
TEST_F(Commands, OutputThatCannotBeWrittenFails)
{
    for (const char *command : {"info", "check"}) {
        SCOPED_TRACE(command);
        const std::string err = dir.file("err.txt");
        // Linux makes every write to /dev/full fail as if the disk were full. The command goes
        // through the shell because standard output must be redirected there, while standard error
        // goes to a file to be read afterwards.
        const std::string run = std::string("'") + CALS_TOOL + "' " + command + " '" + dir.file("good.cal") +
                                "' > /dev/full 2> '" + err + "'";
        const int status = std::system(run.c_str());
        // std::system returns a wait status, from which an exit code may be taken only if the
        // process ended normally.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::vector<uint8_t> said = ReadFileBytes(err);
        EXPECT_TRUE(Contains(std::string(said.begin(), said.end()), "standard output: cannot write"));
    }
}

// Names longer than the driver's name field still reach the file.
TEST_F(Commands, LongNamesWork)
{
    std::string path = dir.path();
    for (int i = 0; i < 3; ++i) {
        // Three nested directories of 100 letters each (a, b, c) make the path longer than 300
        // characters, while each single name stays within the usual limit of 255. They are made
        // one by one because mkdir does not create parents.
        path += "/" + std::string(100, 'a' + static_cast<char>(i));
        mkdir(path.c_str(), 0755);
    }
    WriteFileBytes(path + "/drawing.cal", cals);
    ToolResult info = RunCals({"info", path + "/drawing.cal"});
    EXPECT_EQ(info.status, 0) << info.err;
    // The copy goes into the same deep directory, so the long path is tested for writing as well
    // as for reading.
    ToolResult converted = RunCals({"convert", path + "/drawing.cal", path + "/copy.cal"});
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(ReadFileBytes(path + "/copy.cal").size(), cals.size());
}

} // namespace

namespace {

// One vocabulary: an empty file says so with its own code in every
// command, a run that finds no input file at all is bad usage, and
// records are counted from 1 in messages.
TEST_F(Commands, EmptyFilesNoInputsAndRecordNumbersAreSaidAlike)
{
    WriteFileBytes(dir.file("empty.cal"), {});
    const std::string empty = dir.file("empty.cal");
    // Only the first list names its type; the loop deduces the element type from it and converts
    // the other lists to that.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"info", empty},
                                                 {"check", empty},
                                                 {"convert", empty, dir.file("e.tif")},
                                                 {"set", "--figid", "x", empty}}) {
        const ToolResult r = RunCals(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_TRUE(Contains(r.err, "empty.cal: empty file [empty-file]")) << args[0] << ": " << r.err;
    }
    // The JSON has the same code that the plain message shows in brackets, and it comes on
    // standard output although the file failed.
    const ToolResult json = RunCals({"check", "--json", empty});
    EXPECT_TRUE(Contains(json.out, "\"code\":\"empty-file\"")) << json.out;

    ASSERT_EQ(mkdir(dir.file("nothing").c_str(), 0755), 0);
    // The directory is not empty, but a text file found by the recursive walk does not count as
    // input.
    WriteFileBytes(dir.file("nothing/readme.txt"), {'x'});
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"info", "-r", dir.file("nothing")},
          {"check", "-r", dir.file("nothing")},
          {"convert", "-r", "--to", "png", "-o", dir.file("out"), dir.file("nothing")},
          {"set", "-r", "--notes", "x", dir.file("nothing")}}) {
        const ToolResult r = RunCals(args);
        // Finding no input is bad usage and gives 2, unlike the empty file above, which was an
        // input and failed with 1.
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_TRUE(Contains(r.err, "cals: no input files")) << args[0] << ": " << r.err;
    }

    std::vector<std::string> records = StandardRecords(drawing.width, drawing.length, 200);
    // Pads the list with empty records up to 16, so that index 12 exists. Counted from 1, as
    // messages do, that is record 13.
    records.resize(16);
    records[12] = "scanner: ACME 3000";
    const ToolResult check = RunCals({"check", Variant("scanner.cal", records)});
    EXPECT_TRUE(Contains(check.out, "record 13 \"scanner: ACME 3000\" is no record of the format [unknown-record]"))
        << check.out;
}

} // namespace
