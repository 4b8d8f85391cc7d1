// An installed tree serves its users: a small C host builds against it
// with find_package(QelCals) and with pkg-config, and the installed tool
// finds the installed driver; neither tree loads libraries from the
// working directory.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "shell.h"
#include "tempdir.h"

namespace {

// A host of the driver: writes a CALS file through it, reads it back.
const char ConsumerSource[] = R"(#include <stdio.h>
#include <string.h>
#include <qelcals.h>

static int Open(QelCalsDoc **doc, const char *name, int32_t mode)
{
    if (QelCalsNew(doc) != 0)
        return -1;
    TagList tags = QelCalsDocTags(*doc);
    TagSetValues(TagListFind(tags, TagFileName), 0, TagAscii, 0, name);
    TagSetLong(TagListFind(tags, TagOpenMode), mode);
    return QelCalsDocOpen(*doc);
}

int main(int argc, char **argv)
{
    QelIFTable table;
    int32_t number = 0;
    QelIFSetup(&number, &table);
    if (number != QelInterfaceNumber || argc < 2)
        return 1;
    QelCalsDoc *doc;
    QelCalsPage *page;
    if (Open(&doc, argv[1], QelOpenCreate | QelOpenNoOpen | 2) != 0 || QelCalsPageOpen(doc, &page, 0, 1) != 0)
        return 2;
    TagSetLong(TagListFind(QelCalsPageTags(page), TagImageWidth), 1728);
    TagSetLong(TagListFind(QelCalsPageTags(page), TagImageLength), 2200);
    /* A white sheet: a V0 code a row, then the end-of-block code. */
    unsigned char data[2200 / 8 + 3];
    memset(data, 0xff, 2200 / 8);
    memcpy(data + 2200 / 8, "\x00\x10\x01", 3);
    if (QelCalsPageWrite(page, data, sizeof data) != (int32_t)sizeof data)
        return 3;
    QelCalsFree(doc);
    int32_t width = 0;
    if (Open(&doc, argv[1], 0) != 0 || QelCalsPageOpen(doc, &page, 0, 0) != 0)
        return 4;
    TagGetLong(TagListFind(QelCalsPageTags(page), TagImageWidth), &width);
    QelCalsFree(doc);
    printf("interface %d, width %d\n", (int)number, (int)width);
    return width == 1728 ? 0 : 5;
}
)";

const char ConsumerCMake[] = R"(cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(QelCals 1 REQUIRED)
add_executable(consumer consumer.c)
target_link_libraries(consumer PRIVATE QelCals::qelcals)
)";

void Write(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

TEST(InstalledTree, ServesACHostAndTheTool)
{
    TempDir dir;
    const std::string prefix = dir.file("prefix");
    ASSERT_EQ(ShellStatus(std::string(CMAKE_COMMAND) + " --install " + BUILD_DIR + " --prefix " + prefix), 0);
    for (const char *file :
         {"/include/qelcals/qelcals.h", "/include/qelcals/qeltags.h", "/bin/cals", "/share/man/man1/cals.1",
          "/lib/libqelcals.so", "/lib/libqelcals.so.1", "/lib/libqeltiffn.so", "/lib/libqeltiffn.so.1",
          "/lib/qelcals/cals-codecs.so", "/lib/qelcals/cals-pdf.so", "/lib/qelcals/cals-ocr.so",
          "/lib/pkgconfig/qelcals.pc", "/lib/pkgconfig/qeltiffn.pc", "/lib/cmake/QelCals/QelCalsConfig.cmake"})
        EXPECT_EQ(access((prefix + file).c_str(), F_OK), 0) << file;
    EXPECT_EQ(access((prefix + "/share/qelcals/slurm/convert-archive.sbatch").c_str(), X_OK), 0);

    Write(dir.file("consumer.c"), ConsumerSource);
    Write(dir.file("CMakeLists.txt"), ConsumerCMake);
    const std::string build = dir.file("build");
    ASSERT_EQ(ShellStatus(std::string(CMAKE_COMMAND) + " -S " + dir.path() + " -B " + build +
                          " -DCMAKE_PREFIX_PATH=" + prefix),
              0);
    ASSERT_EQ(ShellStatus(std::string(CMAKE_COMMAND) + " --build " + build), 0);
    ASSERT_EQ(ShellStatus(build + "/consumer " + dir.file("cmake.cal")), 0);

    const std::string pc = "PKG_CONFIG_PATH=" + prefix + "/lib/pkgconfig";
    ASSERT_EQ(ShellStatus("cc -o " + dir.file("pkgconsumer") + " " + dir.file("consumer.c") + " $(" + pc +
                          " pkg-config --cflags --libs qelcals) -Wl,-rpath," + prefix + "/lib"),
              0);
    ASSERT_EQ(ShellStatus(dir.file("pkgconsumer") + " " + dir.file("pc.cal")), 0);

    // The installed tool loads the installed driver, beside it in lib/, and
    // the installed codec module, in lib/qelcals/, to write the TIFF.
    EXPECT_EQ(ShellStatus(prefix + "/bin/cals info " + dir.file("cmake.cal")), 0);
    EXPECT_EQ(ShellStatus(prefix + "/bin/cals convert " + dir.file("cmake.cal") + " " + dir.file("cmake.tif")), 0);
    EXPECT_EQ(access(dir.file("cmake.tif").c_str(), F_OK), 0);

    const std::string cals = prefix + "/bin/cals ";
    EXPECT_EQ(ShellStatus(cals + "convert " + dir.file("cmake.cal") + " " + dir.file("cmake.pdf")), 0);
    EXPECT_EQ(access(dir.file("cmake.pdf").c_str(), F_OK), 0);

    // Without the OCR module, PDF is written still; reading text says
    // which file it could not load.
    const std::string ocrModule = prefix + "/lib/qelcals/cals-ocr.so";
    ASSERT_EQ(unlink(ocrModule.c_str()), 0);
    EXPECT_EQ(ShellStatus(cals + "convert " + dir.file("cmake.cal") + " " + dir.file("noocr.pdf")), 0);
    Write(dir.file("dot.pbm"), std::string("P4\n8 8\n") + std::string(8, '\x18'));
    const std::string unread =
        Shell(cals + "convert --ocr --dpi 300 " + dir.file("dot.pbm") + " " + dir.file("ocr.pdf") + " 2>&1");
    EXPECT_NE(unread.find("cannot load the codec module " + ocrModule + ": "), std::string::npos) << unread;
    EXPECT_NE(access(dir.file("ocr.pdf").c_str(), F_OK), 0);

    // Without the PDF module, TIFF is written still, and PDF is refused
    // with the file that could not be loaded.
    const std::string pdfModule = prefix + "/lib/qelcals/cals-pdf.so";
    ASSERT_EQ(unlink(pdfModule.c_str()), 0);
    EXPECT_EQ(ShellStatus(cals + "convert " + dir.file("cmake.cal") + " " + dir.file("nopdf.tif")), 0);
    EXPECT_EQ(access(dir.file("nopdf.tif").c_str(), F_OK), 0);
    const std::string refused =
        Shell(cals + "convert " + dir.file("cmake.cal") + " " + dir.file("nopdf.pdf") + " 2>&1");
    EXPECT_NE(refused.find("cannot load the codec module " + pdfModule + ": "), std::string::npos) << refused;
    EXPECT_NE(access(dir.file("nopdf.pdf").c_str(), F_OK), 0);

    // Without the codec module either, what decodes and codes no pels
    // still works (copies made unverified among it), and what needs the
    // module says which file it could not load.
    const std::string module = prefix + "/lib/qelcals/cals-codecs.so";
    ASSERT_EQ(unlink(module.c_str()), 0);
    EXPECT_EQ(ShellStatus(cals + "info " + dir.file("cmake.cal")), 0);
    EXPECT_EQ(ShellStatus(cals + "set --figid lazy " + dir.file("cmake.cal")), 0);
    EXPECT_EQ(ShellStatus(cals + "check --header-only " + dir.file("cmake.cal")), 0);
    EXPECT_EQ(ShellStatus(cals + "convert --no-verify " + dir.file("cmake.cal") + " " + dir.file("copy.cal")), 0);
    EXPECT_EQ(ShellStatus(cals + "convert " + dir.file("cmake.cal") + " " + dir.file("copy.cal")), 1 << 8)
        << "a verified copy decodes";
    EXPECT_EQ(ShellStatus(cals + "convert " + dir.file("cmake.cal") + " " + dir.file("again.tif")), 1 << 8);
    const std::string said = Shell(cals + "convert " + dir.file("cmake.cal") + " " + dir.file("again.tif") + " 2>&1");
    EXPECT_NE(said.find("cannot load the codec module " + module + ": "), std::string::npos) << said;
}

// Every library the project's programs and libraries may load is looked for
// where the RUNPATH says, never in the working directory: there the tool
// runs over archives that others filled.  A decoy libm.so.6 (which the tool
// needs) and libsqlite3.so.0 (which the serve module needs) that mark their
// loading lie in the directory the tool runs in, from the build tree and
// installed; and no RUNPATH of either tree has an empty entry.
TEST(InstalledTree, NoTreeLoadsLibrariesFromTheWorkingDirectory)
{
    TempDir dir;
    const std::string prefix = dir.file("prefix");
    ASSERT_EQ(ShellStatus(std::string(CMAKE_COMMAND) + " --install " + BUILD_DIR + " --prefix " + prefix), 0);
    const std::string archive = dir.file("archive");
    ASSERT_EQ(ShellStatus("mkdir " + archive), 0);
    Write(archive + "/decoy.c",
          "#include <stdio.h>\n"
          "__attribute__((constructor)) static void Mark(void) { fclose(fopen(\"loaded\", \"w\")); }\n");
    for (const char *name : {"libm.so.6", "libsqlite3.so.0"})
        ASSERT_EQ(ShellStatus("cc -shared -fPIC -o " + archive + "/" + name + " " + archive + "/decoy.c"), 0) << name;
    for (const std::string &cals : {std::string(BUILD_DIR) + "/tools/cals", prefix + "/bin/cals"}) {
        for (const char *command : {"--version", "serve --help"})
            EXPECT_EQ(ShellStatus("cd " + archive + " && " + cals + " " + command + " >/dev/null"), 0)
                << cals << " " << command;
        EXPECT_NE(access((archive + "/loaded").c_str(), F_OK), 0) << cals << " loaded a decoy";
        unlink((archive + "/loaded").c_str());
    }
    for (const std::string &tree : {std::string(BUILD_DIR), prefix}) {
        const std::string empty =
            Shell("find " + tree +
                  " -type f \\( -name '*.so*' -o -perm -u+x \\) -exec sh -c 'readelf -d \"$1\" 2>/dev/null"
                  " | grep -E \"R(UN)?PATH\" | grep -E \"\\[:|::|:\\]\" | sed \"s|^|$1: |\"' _ {} \\;");
        EXPECT_EQ(empty, "") << tree;
    }
}

} // namespace
