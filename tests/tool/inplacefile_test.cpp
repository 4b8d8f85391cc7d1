// Rewriting the start of a file in place: written only while the bytes and
// the name are as they were read, never a file saved anew meanwhile.
#include "inplacefile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tempdir.h"

namespace {

std::string Text(const std::string &path)
{
    const std::vector<unsigned char> bytes = ReadFileBytes(path);
    return {bytes.begin(), bytes.end()};
}

void WriteText(const std::string &path, const std::string &text)
{
    WriteFileBytes(path, {text.begin(), text.end()});
}

TEST(InPlaceFile, WritesOnlyWhatIsStillAsItWasRead)
{
    TempDir dir;
    const std::string file = dir.file("sheet.cal");
    struct Case {
        const char *name;
        void (*meanwhile)(const std::string &file);
        const char *error; // null: written
    };
    const Case cases[] = {
        {"untouched", [](const std::string &) {}, nullptr},
        {"header changed",
         [](const std::string &f) {
             const int fd = open(f.c_str(), O_WRONLY);
             ASSERT_EQ(pwrite(fd, "HEAD", 4, 0), 4);
             close(fd);
         },
         "changed since it was read: not rewritten"},
        {"saved anew by rename",
         [](const std::string &f) {
             WriteText(f + ".new", "head and newer data");
             ASSERT_EQ(rename((f + ".new").c_str(), f.c_str()), 0);
         },
         "was replaced since it was read: not rewritten"},
        {"removed", [](const std::string &f) { ASSERT_EQ(unlink(f.c_str()), 0); },
         "was replaced since it was read: not rewritten"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(file, "head and data");
        files::InPlaceFile in;
        std::string error;
        ASSERT_TRUE(in.Open(file, false, &error)) << error;
        c.meanwhile(file);
        const std::string before = access(file.c_str(), F_OK) == 0 ? Text(file) : "";
        const bool written = in.Rewrite("head", "HEAD", &error);
        EXPECT_EQ(written, c.error == nullptr) << error;
        if (c.error != nullptr) {
            EXPECT_EQ(error, c.error);
            if (!before.empty()) {
                EXPECT_EQ(Text(file), before);
            }
        } else {
            EXPECT_EQ(Text(file), "HEAD and data");
        }
    }
}

TEST(InPlaceFile, OpensOnlyRegularFilesThatMayBeWritten)
{
    TempDir dir;
    WriteText(dir.file("plain"), "x");
    ASSERT_EQ(chmod(dir.file("plain").c_str(), 0444), 0);
    ASSERT_EQ(symlink(dir.file("plain").c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0666), 0);
    std::string error;
    files::InPlaceFile readOnly, forced, link, fifo;
    EXPECT_FALSE(readOnly.Open(dir.file("plain"), false, &error));
    EXPECT_NE(error.find("not rewritten"), std::string::npos) << error;
    EXPECT_TRUE(forced.Open(dir.file("plain"), true, &error)) << error;
    EXPECT_FALSE(link.Open(dir.file("link"), true, &error));
    EXPECT_EQ(error, "is a symbolic link: not rewritten");
    EXPECT_FALSE(fifo.Open(dir.file("fifo"), true, &error)); // without waiting for a writer
    EXPECT_EQ(error, "is not a regular file (a device, FIFO or socket)");
}

} // namespace
