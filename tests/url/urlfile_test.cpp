// CALS documents and the default I/O functions on names that lead to URLs,
// against real servers on loopback.

#include <gtest/gtest.h>

#include <climits>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qelcals.h"
#include "qelfile.h"
#include "urlaccess.h"
#include "urlservers.h"

namespace {

// These are passed as the last argument of QelFileOpen and as the value of the document's
// TagOpenMode.
constexpr int32_t ModeRead = 0;
constexpr int32_t ModeReadWrite = 2;

// Changes the entry if the list already has the tag and adds a new one otherwise, so it can be
// called again for the same document. A failing ASSERT returns from this helper only; the calling
// test goes on.
void SetText(TagList tags, int32_t tag, const std::string &text)
{
    TagEntry entry = TagListFind(tags, tag);
    if (entry == nullptr) {
        entry = TagCreate(tag, TagAscii, 0);
        ASSERT_EQ(TagListAdd(tags, entry), 0);
    }
    ASSERT_EQ(TagSetValues(entry, 0, TagAscii, 0, text.c_str()), 0);
}

int32_t PageLong(QelCalsPage *page, int32_t tag)
{
    // The result of TagGetLong is not looked at. The start value of -1 matches no expected width
    // or length, so a value that was never filled in shows up in the comparison.
    int32_t value = -1;
    TagGetLong(TagListFind(QelCalsPageTags(page), tag), &value);
    return value;
}

// The whole of a file through the default I/O functions.
std::vector<unsigned char> ReadHandle(int32_t handle)
{
    // Reads from where the handle stands. The sample of 20000 bytes comes as six full chunks, one
    // of 2000 and a final 0; an error also ends the loop, and then the caller's comparison fails.
    std::vector<unsigned char> bytes;
    unsigned char chunk[3000];
    for (int32_t got; (got = QelFileRead(handle, chunk, sizeof chunk)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + got);
    return bytes;
}

using UrlFiles = UrlServersTest;

TEST_F(UrlFiles, DocumentsReadTheSameImageAsTheLocalFile)
{
    // The header takes 16 records of 128 bytes, 2048 in all, which leaves 17952 bytes of image
    // data.
    const std::vector<unsigned char> image(world->sample().begin() + 2048, world->sample().end());
    const std::string upper = "HTTP" + world->httpUrl("sample.cal").substr(4);
    // The first row is the plain local file; the others reach the same bytes through HTTP or FTP
    // and must give an identical document.
    const struct {
        std::string name;
        std::string base; // empty: no TagFileBase value
    } cases[] = {
        {world->localPath("sample.cal"), ""},
        {world->httpUrl("sample.cal"), ""},
        {upper, ""},
        {world->ftpUrl("sample.cal"), ""},
        {"sample.cal", world->httpUrl("dir/")},
        {"sample.cal", world->ftpUrl("dir/")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name + " against base '" + c.base + "'");
        QelCalsDoc *doc = nullptr;
        ASSERT_EQ(QelCalsNew(&doc), 0);
        SetText(QelCalsDocTags(doc), TagFileName, c.name);
        // An empty base means that the tag is not set at all, not that it is set to "".
        if (!c.base.empty())
            SetText(QelCalsDocTags(doc), TagFileBase, c.base);
        ASSERT_EQ(QelCalsDocOpen(doc), 0);
        EXPECT_EQ(QelCalsDocPageCount(doc), 1);

        QelCalsPage *page = nullptr;
        ASSERT_EQ(QelCalsPageOpen(doc, &page, 0, 0), 0);
        // 100 and 72 come from the sample's header record "rpelcnt: 000100,000072".
        EXPECT_EQ(PageLong(page, TagImageWidth), 100);
        EXPECT_EQ(PageLong(page, TagImageLength), 72);
        std::vector<unsigned char> read;
        unsigned char chunk[5000];
        // A read that does not fill the chunk ends the loop: 17952 bytes are three chunks of 5000
        // and one of 2952. Were the size a multiple of 5000, one more read of 0 would end it.
        for (int32_t got = sizeof chunk; got == static_cast<int32_t>(sizeof chunk);) {
            got = QelCalsPageRead(page, chunk, sizeof chunk);
            // A negative error code must not be used as a length; it ends the loop without adding
            // anything.
            if (got > 0)
                read.insert(read.end(), chunk, chunk + got);
        }
        EXPECT_EQ(read, image);
        // Closed from the inside out: the page, then the document, then the memory.
        EXPECT_EQ(QelCalsPageClose(page), 0);
        EXPECT_EQ(QelCalsDocClose(doc), 0);
        EXPECT_EQ(QelCalsFree(doc), 0);
    }
}

TEST_F(UrlFiles, UrlHandlesAreReadOnlyAndSeekFromTheirOrigin)
{
    const int32_t size = static_cast<int32_t>(world->sample().size());
    // Asks for writing as well, to show that the mode does not make a URL writable: the open
    // succeeds and each write is refused.
    const int32_t handle = QelFileOpen(world->httpUrl("sample.cal").c_str(), 0, 0, nullptr, ModeReadWrite);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(QelFileWrite(handle, "x", 1), QelErrAccessDenied);
    EXPECT_EQ(QelFileSeek(handle, 0, 2), size);
    EXPECT_EQ(QelFileSeek(handle, 100, 3), 100); // any other origin: from the start
    // Counts back from the position the line above left: 100 - 50 = 50.
    EXPECT_EQ(QelFileSeek(handle, -50, 1), 50);
    EXPECT_EQ(QelFileSeek(handle, -1, 2), size - 1);
    unsigned char bytes[4];
    // Only one byte is left before the end, so a request for four returns 1.
    EXPECT_EQ(QelFileRead(handle, bytes, sizeof bytes), 1);
    EXPECT_EQ(bytes[0], world->sample().back());
    EXPECT_EQ(QelFileRead(handle, bytes, sizeof bytes), 0);
    // Refused at the end of the resource too, where a write to a local file would append.
    EXPECT_EQ(QelFileWrite(handle, "x", 1), QelErrAccessDenied);
    // ReadHandle starts at the current position, so the handle is rewound to get the whole sample.
    EXPECT_EQ(QelFileSeek(handle, 0, 0), 0);
    EXPECT_EQ(ReadHandle(handle), world->sample());
    EXPECT_EQ(QelFileClose(handle), 0);
}

TEST_F(UrlFiles, FileNamesOpenTheLocalFileWhateverTheEmptyBase)
{
    const std::string absolute = world->localPath("sample.cal");
    const std::string relative = std::filesystem::relative(absolute).string();
    for (const std::string &name : {"file://" + absolute, "FILE://" + relative}) {
        // The cast gives both elements the type const char *; from a bare nullptr and a literal
        // the braced list could not deduce one.
        for (const char *base : {static_cast<const char *>(nullptr), ""}) {
            SCOPED_TRACE(name + (base == nullptr ? " with a null base" : " with an empty base"));
            const int32_t handle = QelFileOpen(name.c_str(), 0, 0, base, ModeRead);
            ASSERT_GE(handle, 0);
            EXPECT_EQ(ReadHandle(handle), world->sample());
            EXPECT_EQ(QelFileClose(handle), 0);
        }
    }
}

// A URL is also a relative path ("http:" a folder, the host a folder
// below it): a folder of that name never answers for a server that failed.
TEST_F(UrlFiles, AFailedUrlNeverOpensTheLocalFileOfItsName)
{
    TempDir dir;
    // Remembered because the names below only work as relative paths inside the temporary
    // directory, and the current directory belongs to the whole process.
    const std::string here = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const std::string missing = world->httpUrl("status/404/sample.cal");
    const std::string single = "http:/" + world->httpUrl("status/404/sample.cal").substr(7);
    // Builds the folders "http:", then host and port, then status/404, so that a local open of the
    // URL's text would succeed.
    std::filesystem::create_directories(std::filesystem::path(missing).parent_path());
    WriteFileBytes(missing, world->sample());
    for (const std::string &name : {missing, single}) {
        SCOPED_TRACE(name);
        // Makes sure the decoy can be reached under this spelling; otherwise the failing open
        // below would prove nothing.
        ASSERT_TRUE(std::filesystem::exists(name));
        EXPECT_EQ(QelFileOpen(name.c_str(), 0, 0, nullptr, ModeRead), QelErrOpen);
        // The third way to the same URL: a plain name joined to an http base.
        EXPECT_EQ(QelFileOpen("sample.cal", 0, 0, world->httpUrl("status/404/").c_str(), ModeRead), QelErrOpen);
    }
    // Goes back before dir is destroyed, so that the process does not stand in a directory being
    // removed.
    ASSERT_EQ(chdir(here.c_str()), 0);
}

TEST_F(UrlFiles, NamesThatCannotBeFetchedFailTheOpenSilently)
{
    // https is not fetched, so this is tried as a local file name, and no such file exists.
    const std::string secure = "https" + world->httpUrl("sample.cal").substr(4);
    const struct {
        std::string name;
        std::string base;
        // Null stands for the usual client library. With one that cannot be loaded, both a full
        // URL and a name with an http base must still fail to open.
        const char *library;
    } cases[] = {
        {world->httpUrl("status/404/sample.cal"), "", nullptr},
        {"missing.cal", world->httpUrl("dir/"), nullptr},
        {world->ftpUrl("missing.cal"), "", nullptr},
        {world->httpUrl("stall/sample.cal"), "", nullptr},
        {secure, "", nullptr},
        {world->httpUrl("sample.cal"), "", "libqel-no-such-client.so.4"},
        {"sample.cal", world->httpUrl("dir/"), "libqel-no-such-client.so.4"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name + " against base '" + c.base + "'" + (c.library ? " without the library" : ""));
        // Set for each row, so no row depends on the library of the one before it.
        UrlSetLibraryName(c.library);
        // A null base stands with the empty one.
        std::vector<const char *> bases{c.base.c_str()};
        // An empty base must behave like a null one, so those rows run twice.
        if (c.base.empty())
            bases.push_back(nullptr);
        for (const char *base : bases) {
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            const int32_t handle = QelFileOpen(c.name.c_str(), 0, 0, base, ModeRead);
            // Both captures are collected before the checks, so that their failure messages still
            // reach the test output.
            const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
            EXPECT_EQ(handle, QelErrOpen);
            EXPECT_EQ(printed, "");
        }
    }
}

TEST_F(UrlFiles, ADocumentOnAnErrorPageIsNotOpened)
{
    QelCalsDoc *doc = nullptr;
    ASSERT_EQ(QelCalsNew(&doc), 0);
    SetText(QelCalsDocTags(doc), TagFileName, world->httpUrl("status/404/sample.cal"));
    // A new document already has an entry for the mode, so it is changed in place and not added.
    TagSetLong(TagListFind(QelCalsDocTags(doc), TagOpenMode), ModeRead);
    EXPECT_EQ(QelCalsDocOpen(doc), QelErrOpen);
    // The document keeps the error of the failed open for later queries.
    EXPECT_EQ(QelCalsError(doc), QelErrOpen);
    // After a failed open the document can be freed without being closed.
    EXPECT_EQ(QelCalsFree(doc), 0);
}

// Why a URL failed is the document's TagOpenFailure text; the open still
// fails with QelErrOpen, and a later good open clears the reason.
TEST_F(UrlFiles, AFailedUrlOpenSaysWhy)
{
    // Short enough to run into the 2 second deadline quickly. The limit of 1000 bytes makes the
    // otherwise good sample of 20000 too large.
    const UrlLimits quick{2, 30, 2, 1000};
    UrlSetLimits(&quick);
    const struct {
        std::string name;
        const char *why; // empty: opens
    } cases[] = {
        {world->httpUrl("status/404/sample.cal"), "the server answered HTTP 404"},
        {world->httpUrl("status/403/sample.cal"), "the server answered HTTP 403"},
        {"http://127.0.0.1:1/sample.cal", "the server refused the connection or could not be reached"},
        {world->httpUrl("trickle/100"), "timed out (deadline 2 s, QELCALS_URL_TIMEOUT)"},
        {world->httpUrl("sample.cal"), "larger than 1000 bytes (QELCALS_URL_MAX_BYTES)"},
    };
    // One document serves all the rows, so each failure has to replace the reason left by the one
    // before.
    QelCalsDoc *doc = nullptr;
    ASSERT_EQ(QelCalsNew(&doc), 0);
    TagSetLong(TagListFind(QelCalsDocTags(doc), TagOpenMode), ModeRead);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetText(QelCalsDocTags(doc), TagFileName, c.name);
        EXPECT_EQ(QelCalsDocOpen(doc), QelErrOpen);
        // Emptied for each row, so that text from an earlier one cannot pass for the answer.
        char why[200] = "";
        EXPECT_EQ(TagGetValues(TagListFind(QelCalsDocTags(doc), TagOpenFailure), 0, TagAscii, sizeof why, why), 0);
        EXPECT_STREQ(why, c.why);
        // Closed even though the open failed, and then used again with the next name.
        QelCalsDocClose(doc);
    }
    // Lifts the limit of 1000 bytes, which would keep the sample from opening.
    UrlSetLimits(nullptr);
    SetText(QelCalsDocTags(doc), TagFileName, world->httpUrl("sample.cal"));
    ASSERT_EQ(QelCalsDocOpen(doc), 0);
    // Starts as "x", so the empty text expected below must really have been written.
    char why[200] = "x";
    EXPECT_EQ(TagGetValues(TagListFind(QelCalsDocTags(doc), TagOpenFailure), 0, TagAscii, sizeof why, why), 0);
    EXPECT_STREQ(why, "");
    EXPECT_EQ(QelCalsFree(doc), 0);
}

TEST_F(UrlFiles, EveryRequestIsMadeAsQelFile)
{
    // Through a redirect, so that each hop is seen.
    const int32_t handle = QelFileOpen(world->httpUrl("goto?/sample.cal").c_str(), 0, 0, nullptr, ModeRead);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(QelFileClose(handle), 0);
    const std::vector<std::string> agents = world->agentsSeen();
    // One request for the redirect and one for its target; fewer would mean that the second hop
    // was not logged.
    ASSERT_GE(agents.size(), 2u);
    // The agent name follows the tab. In a line without one, find gives npos, and adding 1 wraps
    // to 0, so the whole line is compared and does not match.
    for (const std::string &line : agents)
        EXPECT_EQ(line.substr(line.find('\t') + 1), "QelFile") << line;
}

} // namespace
