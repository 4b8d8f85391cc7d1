// Editing a CALS header through the driver; see headeredit.h.

#include "engine/headeredit.h"

#include <sys/mman.h>
#include <unistd.h>

#include <memory>

#include "calsio/calsreader.h"
#include "calsio/calswriter.h"
#include "calsio/headerpatch.h"
#include "calsio/input.h"
#include "format/records.h"
#include "qelerror.h"

namespace {

// The header's layout in the sizes this file counts in.
constexpr std::size_t HeaderBytes = CalsHeaderSize;

// A file in memory, for the driver to write or read a lone header.
class MemoryFile {
public:
    // An anonymous file that lives as long as a descriptor to it is open, so nothing has to be
    // deleted from disk. A failed creation leaves fd_ negative; users of the class test fd()
    // before going on.
    MemoryFile() : fd_(memfd_create("cals-header", MFD_CLOEXEC)) {}
    ~MemoryFile()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;
    int fd() const { return fd_; }
    // Lets code that opens files by name reach the same memory. The name works only in this
    // process and only while fd_ stays open.
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

// The last gate in EditHeader: the record texts count as well as the values, so two headers that
// give the same numbers from different texts are not the same.
bool SameFacts(const PageFacts &a, const PageFacts &b)
{
    return a.width == b.width && a.length == b.length && a.dpi == b.dpi && a.dpiY == b.dpiY &&
           a.orientation == b.orientation && a.texts == b.texts;
}

// The facts a record's keyword stands for, copied from one reading to another.
void TakeRecord(std::string_view keyword, const PageFacts &from, PageFacts *to)
{
    if (keyword == "rdensty") {
        to->dpi = from.dpi;
        to->dpiY = from.dpiY;
    } else if (keyword == "rorient") {
        to->orientation = from.orientation;
    } else if (keyword == "rpelcnt") {
        to->width = from.width;
        to->length = from.length;
    }
    // The text goes along with the value, since SameFacts compares both: "rorient" moves the
    // orientation and its text. A keyword found in no row moves no text.
    for (std::size_t i = 0; i < CalsRecordRowCount; ++i)
        if (CalsRecords[i].keyword == keyword)
            to->texts[i] = from.texts[i];
}

} // namespace

bool DriverHeader(const DriverModule &driver, const PageFacts &facts, const std::string &label, std::string *header,
                  Failure *failure)
{
    MemoryFile file;
    if (file.fd() < 0) {
        *failure = {label, "cannot make a file in memory for the header", 0};
        return false;
    }
    {
        // The inner scope ends the writer before the header is read back below.
        CalsWriter writer(driver);
        if (!writer.Create(file.path(), label, facts, failure))
            return false;
        if (!writer.Finish(failure)) {
            // Only this code gets a wording of its own; other failures keep what the writer put in
            // *failure.
            if (failure->code == QelErrBadParameter)
                failure->what = "the driver refused the header (a text with a byte outside printable ASCII, or "
                                "longer than its record holds): " +
                                std::string(DescribeCode(failure->code));
            return false;
        }
    }
    header->assign(HeaderBytes, '\0');
    // Reading at offset 0 does not depend on the descriptor's position. Fewer than 2048 bytes is a
    // failure, so a partial header is not returned as a good one.
    if (pread(file.fd(), header->data(), HeaderBytes, 0) != static_cast<ssize_t>(HeaderBytes)) {
        *failure = {label, "the driver wrote no whole header", 0};
        return false;
    }
    return true;
}

bool DriverReading(const DriverModule &driver, const std::string &header, const std::string &label, PageFacts *facts,
                   Failure *failure)
{
    // Declared before the reader, so it is destroyed after it and the path stays valid while the
    // reader is open.
    auto file = std::make_unique<MemoryFile>();
    if (file->fd() < 0 || pwrite(file->fd(), header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
        *failure = {label, "cannot make a file in memory for the header", 0};
        return false;
    }
    InputFile input;
    input.label = label;
    input.path = file->path();
    // The size is that of the header alone: no image data follow it here.
    input.size = header.size();
    CalsReader reader(driver);
    if (!reader.Open(input, failure))
        return false;
    *facts = reader.facts();
    return true;
}

bool EditHeader(const DriverModule &driver, const std::string &header, const PageFacts &original,
                const HeaderEdit &edit, const std::string &label, std::string *edited, Failure *failure)
{
    std::string canonical;
    // Needed without normalize too: the edited records are taken from this header.
    if (!DriverHeader(driver, edit.facts, label, &canonical, failure))
        return false;
    std::string patched;
    if (edit.normalize) {
        patched = canonical;
    } else {
        std::string error;
        if (!PatchHeader(header, canonical, edit.records, &patched, &error)) {
            *failure = {label, error, 0};
            return false;
        }
    }
    // What the driver makes of the result: the records asked for as it
    // reads its own header, every other one as it read the file.
    PageFacts asWritten, expected = original, read;
    // The comparison uses the driver's reading of its own header, not edit.facts, so a value the
    // driver changes in writing or reading is the same on both sides.
    if (!DriverReading(driver, canonical, label, &asWritten, failure))
        return false;
    if (edit.normalize)
        expected = asWritten;
    // After normalize this changes nothing, as expected already equals asWritten.
    for (const std::string_view keyword : edit.records)
        TakeRecord(keyword, asWritten, &expected);
    if (!DriverReading(driver, patched, label, &read, failure))
        return false;
    // With only rdensty edited from 200 to 300, expected holds 300 and the original's other facts.
    // If the patched header still reads 200, or another fact moved, the edit is refused and
    // *edited stays untouched.
    if (!SameFacts(read, expected)) {
        *failure = {label,
                    "the edited header would not read as asked (another record of the same value?): "
                    "not rewritten; --normalize rewrites every record",
                    0};
        return false;
    }
    *edited = std::move(patched);
    return true;
}
