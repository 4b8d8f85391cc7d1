// The cals tool over files and directories it did not make: inputs that
// are no regular files, outputs that are links, FIFOs or devices, modes of
// replaced files, claimed sizes far beyond the data, file-size limits,
// ignored hangups, long names and standard output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "tempdir.h"
#include "toolfixtures.h"

namespace {

// A run of the tool with a limit or a signal disposition set in the child
// first; stdin from inFd (-1: /dev/null), stderr kept.
struct Limits {
    rlim_t addressSpace = 0; // bytes; 0: as it is
    rlim_t fileSize = 0;
    bool ignoreHangup = false;
};

pid_t SpawnLimited(const std::vector<std::string> &args, const Limits &limits, int inFd, int errFd)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (limits.addressSpace != 0) {
            const rlimit as{limits.addressSpace, limits.addressSpace};
            setrlimit(RLIMIT_AS, &as);
        }
        if (limits.fileSize != 0) {
            const rlimit fs{limits.fileSize, limits.fileSize};
            setrlimit(RLIMIT_FSIZE, &fs);
        }
        if (limits.ignoreHangup)
            signal(SIGHUP, SIG_IGN);
        const int in = inFd >= 0 ? inFd : open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(open("/dev/null", O_WRONLY), 1);
        dup2(errFd, 2);
        std::vector<char *> argv{const_cast<char *>(CALS_TOOL)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(CALS_TOOL, argv.data());
        _exit(127);
    }
    return pid;
}

// Peak resident memory of the last RunLimited, in KiB.
long lastPeakKiB = 0;

ToolResult RunLimited(const std::vector<std::string> &args, const Limits &limits)
{
    const int err = memfd_create("cals-err", MFD_CLOEXEC);
    ToolResult result;
    const pid_t pid = SpawnLimited(args, limits, -1, err);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {}
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    lastPeakKiB = usage.ru_maxrss;
    lseek(err, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = read(err, buffer, sizeof buffer)) > 0;)
        result.err.append(buffer, static_cast<std::size_t>(n));
    close(err);
    return result;
}

class Hostile : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteFileBytes(dir.file("sheet.cal"), MakeCals(MakeDrawing(203, 151), 200, dir.file("scratch.tif")));
    }
    std::string Text(const std::string &name) const
    {
        const std::vector<unsigned char> bytes = ReadFileBytes(dir.file(name));
        return {bytes.begin(), bytes.end()};
    }
    TempDir dir;
};

TEST_F(Hostile, InputsThatAreNoRegularFilesAreRefusedWithoutWaiting)
{
    ASSERT_EQ(mkfifo(dir.file("fifo.cal").c_str(), 0600), 0);
    for (const std::string &input : {dir.file("fifo.cal"), std::string("/dev/zero")}) {
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"info", input}, {"check", input}, {"convert", input, dir.file("out.tif")}}) {
            const ToolResult r = RunCals(args);
            EXPECT_EQ(r.status, 1) << args[0] << " " << input;
            EXPECT_NE(r.err.find("is not a regular file"), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"fifo.cal", "scratch.tif", "sheet.cal"}));
}

TEST_F(Hostile, ForceReplacesOnlyRegularFilesAndKeepsTheirMode)
{
    WriteFileBytes(dir.file("victim"), {'k', 'e', 'e', 'p'});
    ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("link.pbm").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo.pbm").c_str(), 0600), 0);
    for (const char *target : {"link.pbm", "fifo.pbm"}) {
        const ToolResult r = RunCals({"convert", "-f", dir.file("sheet.cal"), dir.file(target)});
        EXPECT_EQ(r.status, 1) << target;
        EXPECT_NE(r.err.find("not replaced"), std::string::npos) << r.err;
    }
    EXPECT_EQ(Text("victim"), "keep");
    struct stat st {};
    ASSERT_EQ(lstat(dir.file("fifo.pbm").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0604}}) {
        WriteFileBytes(dir.file("old.pbm"), {'o', 'l', 'd'});
        ASSERT_EQ(chmod(dir.file("old.pbm").c_str(), mode), 0);
        ASSERT_EQ(RunCals({"convert", "--force", dir.file("sheet.cal"), dir.file("old.pbm")}).status, 0);
        ASSERT_EQ(stat(dir.file("old.pbm").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(Text("old.pbm").substr(0, 2), "P4");
    }
}

TEST_F(Hostile, ClaimsFarBeyondTheDataFailBeforeAnythingIsAllocated)
{
    // A valid sheet over the pel limit: decoding is refused at once, naming
    // the option, and so is a copy, which is decoded to verify it; an
    // unverified copy is not limited.
    for (const char *out : {"big.pbm", "copy.tif"}) {
        ToolResult r = RunCals({"convert", "--max-pels", "1000", dir.file("sheet.cal"), dir.file(out)});
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_NE(r.err.find("--max-pels"), std::string::npos) << r.err;
    }
    ToolResult r = RunCals({"convert", "--max-pels", "1000", "--join", dir.file("copy.pdf"), dir.file("sheet.cal")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--no-verify"), std::string::npos) << r.err;
    EXPECT_EQ(
        RunCals({"convert", "--max-pels", "1000", "--no-verify", dir.file("sheet.cal"), dir.file("copy.tif")}).status,
        0);

    // Tiny files claiming huge images, under a 256 MiB address-space limit:
    // each fails cleanly, none is killed for want of memory.
    const std::string hugePbm = "P4\n2147483647 2147483647\n\x01\x02\x03";
    WriteFileBytes(dir.file("huge.pbm"), {hugePbm.begin(), hugePbm.end()});
    std::vector<uint8_t> cals = HeaderOf(StandardRecords(999999, 999999, 200));
    cals.insert(cals.end(), 64, 0); // a few bytes of "data"
    WriteFileBytes(dir.file("huge.cal"), cals);
    // 2147483647 x 1 RGBA of 16 bits: 17 GB a row for a reader that trusts it.
    const std::string hugePng(
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x7f\xff\xff\xff\x00\x00\x00\x01\x10\x06\x00"
        "\x00\x00\xf0\xa6\xef\x9e\x00\x00\x00\x0b\x49\x44\x41\x54\x78\x9c\x63\x60\x80\x00\x00\x00\x08\x00\x01\xb7\x58"
        "\x73\x95\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
        68);
    WriteFileBytes(dir.file("huge.png"), {hugePng.begin(), hugePng.end()});
    // Under AddressSanitizer an address-space limit leaves it no room for its
    // shadow memory; it reports an over-large allocation itself instead.
#if defined(__SANITIZE_ADDRESS__)
    const rlim_t addressSpace = 0;
#else
    const rlim_t addressSpace = 256u << 20;
#endif
    // A copy of the huge sheet's data is decoded to verify it, as bounded.
    for (const char *input : {"huge.pbm", "huge.cal", "huge.png", "huge.cal.tif"}) {
        const std::string name(input);
        const bool copy = name == "huge.cal.tif";
        r = RunLimited({"convert", "--max-pels", "0", "--threshold", "128", dir.file(copy ? "huge.cal" : input),
                        dir.file(name + (copy ? "" : ".out.pbm"))},
                       {addressSpace, 0, false});
        EXPECT_EQ(r.status, 1) << input << ": " << r.err;
        EXPECT_FALSE(r.err.empty()) << input;
#if !defined(__SANITIZE_ADDRESS__)
        // No input under 1 KiB makes the tool take more than 64 MiB.
        EXPECT_LT(lastPeakKiB, 64 * 1024) << input;
#endif
    }
    r = RunCals({"check", "--max-pels", "1000", dir.file("sheet.cal")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--max-pels"), std::string::npos) << r.err;
    // A header audit decodes nothing, so the claim costs nothing; data
    // that are not there at all are still an error.
    EXPECT_EQ(RunCals({"check", "--header-only", dir.file("huge.cal")}).status, 0);
    const std::vector<uint8_t> headerOnly(cals.begin(), cals.begin() + 2048);
    WriteFileBytes(dir.file("empty.cal"), headerOnly);
    r = RunCals({"check", "--header-only", dir.file("empty.cal")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no compressed data"), std::string::npos) << r.err;
}

namespace {

std::string Deflate(const std::string &data)
{
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.data()), data.size(),
              9);
    out.resize(size);
    return out;
}

// A one-page PDF drawing image (its dictionary's extra entries and data)
// at the page's size, content its content stream (its dictionary extras
// and data), with a correct cross-reference table.
std::string SmallPdf(uint32_t width, uint32_t length, const std::string &imageExtras, const std::string &imageData,
                     const std::string &contentExtras, const std::string &content)
{
    const std::string size = std::to_string(width) + " " + std::to_string(length);
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + size +
            "] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>",
        "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " + std::to_string(length) +
            " /BitsPerComponent 1 /ColorSpace /DeviceGray " + imageExtras + " /Length " +
            std::to_string(imageData.size()) + " >>\nstream\n" + imageData + "\nendstream",
        "<< " + contentExtras + " /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
            "\nendstream",
    };
    std::string pdf = "%PDF-1.5\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

} // namespace

// Inputs under 64 KiB that once made the tool take gigabytes: content of
// millions of objects or one huge array, a Flate image of 50 MB of rows,
// a JBIG2 region far larger than its page, an uncompressed TIFF claiming
// 900 MB.  Each fails cleanly or converts, within a small share of memory.
TEST_F(Hostile, SmallPdfsAndTiffsStayWithinTheirMemory)
{
    const std::string draw = "q 64 0 0 40 0 0 cm /Im0 Do Q ";
    const std::string samples(8 * 40, '\xff');
    std::string zeros(16u << 20, ' ');
    for (std::size_t i = 0; i < zeros.size(); i += 2)
        zeros[i] = '0';
    std::string array = draw + "[" + zeros.substr(0, (8u << 20)) + "] 0 d";
    // A JBIG2 page of 64 x 40 whose one region claims 64 x 1000000000.
    std::string jbig2;
    auto u32 = [&jbig2](uint32_t v) {
        for (int i = 3; i >= 0; --i)
            jbig2.push_back(char(v >> (8 * i)));
    };
    auto segment = [&](uint32_t number, uint8_t type, uint32_t bytes) {
        u32(number);
        jbig2 += char(type);
        jbig2 += '\0';
        jbig2 += '\1';
        u32(bytes);
    };
    segment(0, 48, 19);
    u32(64), u32(40), u32(0), u32(0);
    jbig2.append(3, '\0');
    segment(1, 38, 18 + 4);
    u32(64), u32(1000000000), u32(0), u32(0);
    jbig2 += '\0';
    jbig2 += '\1';
    jbig2.append(4, '\0');
    const struct {
        const char *name;
        std::string pdf;
        int status;
        const char *says;
    } cases[] = {
        {"content of 6 million operands",
         SmallPdf(64, 40, "", samples, "/Filter /FlateDecode", Deflate(draw + zeros.substr(0, 12u << 20) + "n")), 1,
         "its content holds more than 1048576 objects"},
        {"an array of 4 million items", SmallPdf(64, 40, "", samples, "/Filter /FlateDecode", Deflate(array)), 1,
         "its content has an array or dictionary of more than 4096 items"},
        {"50 MB of Flate rows",
         SmallPdf(20000, 20000, "/Filter /FlateDecode", Deflate(std::string(2500u * 20000, '\0')), "",
                  "q 20000 0 0 20000 0 0 cm /Im0 Do Q"),
         0, nullptr},
        {"a JBIG2 region far off its page", SmallPdf(64, 40, "/Filter /JBIG2Decode", jbig2, "", draw), 1,
         "segment 1 is a region of 64 x 1000000000 pels at (0, 0), off the 64 x 40 page"},
    };
#if defined(__SANITIZE_ADDRESS__)
    const rlim_t addressSpace = 0;
#else
    const rlim_t addressSpace = 256u << 20;
#endif
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.pdf.size(), 64u << 10);
        WriteFileBytes(dir.file("in.pdf"), std::vector<uint8_t>(c.pdf.begin(), c.pdf.end()));
        const ToolResult r = RunLimited({"convert", "-f", "--max-pels", "0", dir.file("in.pdf"), dir.file("out.cal")},
                                        {addressSpace, 0, false});
        EXPECT_EQ(r.status, c.status) << r.err;
        const bool jbig2 = std::string(c.name).find("JBIG2") != std::string::npos;
        if (c.says != nullptr) {
            EXPECT_NE(r.err.find(QEL_WITH_JBIG2 || !jbig2 ? c.says : "JBIG2 needs a build with jbig2dec"),
                      std::string::npos)
                << r.err;
        }
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(lastPeakKiB, 64 * 1024);
#endif
    }

    // 222 bytes or so of TIFF claiming 30000 x 30000 grey pels, uncompressed.
    const std::string tiff = [] {
        std::string t = "II*";
        t += '\0';
        auto u16 = [&t](unsigned v) { t += char(v & 0xff), t += char(v >> 8); };
        auto u32 = [&t](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                t += char(v >> (8 * i));
        };
        u32(8);
        const unsigned entries[][3] = {{256, 4, 30000}, {257, 4, 30000}, {258, 3, 8},
                                       {259, 3, 1},     {262, 3, 1},     {273, 4, 200},
                                       {277, 3, 1},     {278, 4, 30000}, {279, 4, 900000000}};
        u16(9);
        for (const auto &e : entries) {
            u16(e[0]), u16(e[1]), u32(1);
            if (e[1] == 3)
                u16(e[2]), u16(0);
            else
                u32(e[2]);
        }
        u32(0);
        t.resize(222, '\x80');
        return t;
    }();
    WriteFileBytes(dir.file("claim.tif"), std::vector<uint8_t>(tiff.begin(), tiff.end()));
    const ToolResult r = RunLimited(
        {"convert", "-f", "--max-pels", "0", "--threshold", "128", dir.file("claim.tif"), dir.file("out.cal")},
        {addressSpace, 0, false});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("more than the file's 222 bytes can hold"), std::string::npos) << r.err;
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(lastPeakKiB, 64 * 1024);
#endif
}

TEST_F(Hostile, AFileSizeLimitFailsTheOutputAndLeavesNothing)
{
    WriteFileBytes(dir.file("big.cal"), MakeCals(MakeDrawing(1600, 1200), 200, dir.file("scratch.tif")));
    const ToolResult r = RunLimited({"convert", dir.file("big.cal"), dir.file("big.pbm")}, {0, 64 << 10, false});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"big.cal", "scratch.tif", "sheet.cal"}));
}

TEST_F(Hostile, AHangupIgnoredOnEntryStaysIgnored)
{
    // As under nohup: the hangup arrives while the tool waits for its input.
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const int err = memfd_create("cals-err", MFD_CLOEXEC);
    const pid_t pid = SpawnLimited({"convert", "-", dir.file("out.tif")}, {0, 0, true}, pipeFds[0], err);
    close(pipeFds[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    const std::vector<unsigned char> sheet = ReadFileBytes(dir.file("sheet.cal"));
    ASSERT_EQ(write(pipeFds[1], sheet.data(), sheet.size()), static_cast<ssize_t>(sheet.size()));
    close(pipeFds[1]);
    EXPECT_EQ(WaitCals(pid), 0);
    EXPECT_EQ(ReadTiffFacts(dir.file("out.tif")).width, 203u);
    close(err);
}

TEST_F(Hostile, NamesUpToNameMaxAndStandardOutput)
{
    const std::string name = std::string(251, 'n') + ".tif";
    ASSERT_EQ(RunCals({"convert", dir.file("sheet.cal"), dir.file(name)}).status, 0);
    EXPECT_EQ(ReadTiffFacts(dir.file(name)).width, 203u);

    // TIFF seeks, so it is staged privately and copied; PBM streams.
    for (const char *format : {"tif", "pbm"}) {
        const ToolResult r = RunCals({"convert", "--to", format, dir.file("sheet.cal"), "-"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.substr(0, 2), std::string(format) == "tif" ? "II" : "P4");
    }
}

} // namespace

namespace {

// A URL's password reaches no message and no report, and a URL setting
// the driver cannot use as written is warned about once per run.
TEST_F(Hostile, UrlPasswordsAreRedactedAndBadUrlSettingsWarnedOnce)
{
    const std::string url = "http://user:secret@127.0.0.1:1/dwg/sheet.cal";
    setenv("QELCALS_URL_TIMEOUT", "soon", 1);
    setenv("QELCALS_URL_MAX_BYTES", "99999999999", 1);
    const std::string report = dir.file("run.jsonl");
    const std::vector<std::vector<std::string>> runs = {
        {"info", url, url},
        {"check", "--json", url},
        {"convert", "--to", "tif", "--report", report, "-o", dir.file("out"), url, url},
    };
    for (const std::vector<std::string> &args : runs) {
        const ToolResult r = RunCals(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
        EXPECT_NE((r.out + r.err).find("http://***@127.0.0.1:1/dwg/sheet.cal"), std::string::npos) << r.out << r.err;
        const std::string refused = "QELCALS_URL_TIMEOUT=\"soon\" is not a positive number of seconds; 300 is used";
        const std::size_t first = r.err.find(refused);
        EXPECT_NE(first, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(refused, first + 1), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("QELCALS_URL_MAX_BYTES=\"99999999999\" is more than the network client takes; "
                             "2147483647 is used"),
                  std::string::npos)
            << r.err;
    }
    unsetenv("QELCALS_URL_TIMEOUT");
    unsetenv("QELCALS_URL_MAX_BYTES");
    EXPECT_EQ(Text("run.jsonl").find("secret"), std::string::npos);
    EXPECT_NE(Text("run.jsonl").find("http://***@127.0.0.1:1/dwg/sheet.cal"), std::string::npos);
    EXPECT_EQ(RunCals({"info", url}).err.find("warning"), std::string::npos);
}

} // namespace
