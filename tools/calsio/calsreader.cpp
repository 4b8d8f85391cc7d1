// Reading CALS documents and pages through the driver.

#include "calsio/calsreader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "calsio/docname.h"
#include "calsio/headertext.h"
#include "qeltags.h"
#include "memio.h" // fileio/memio.h

namespace {

// Open-mode word of reading: read access, others may read and write, never
// create.  A page opened with the write word does not read the header.
constexpr int32_t ReadMode = 0x0000;
constexpr int32_t PageWriteMode = 1;

// A tag number of the private range for the entry through which the
// header's bytes are fetched from the file.
constexpr int32_t HeaderBytesTag = 65000;

// Largest single transfer asked of the driver.
constexpr std::size_t MaxTransfer = 1u << 30;

std::string SystemReason(int error)
{
    std::string text = std::strerror(error);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

} // namespace

CalsReader::~CalsReader()
{
    if (page_ != nullptr)
        ops_.pageClose(page_);
    if (doc_ != nullptr)
        ops_.calsFree(doc_); // closes the document
    CloseHeld(&heldFd_);
}

bool CalsReader::OpenDocument(const InputFile &input, Failure *failure)
{
    label_ = input.label;
    int32_t result = ops_.calsNew(&doc_);
    if (result != 0) {
        doc_ = nullptr;
        *failure = CodeFailure(label_, "cannot make a driver object", result);
        return false;
    }
    std::string name = input.path;
    if (input.memory) {
        name = MemIoRegister(input.memory);
        const QelIOFns table = MemIoTable();
        ops_.setIOFns(doc_, &table);
        dataBytes_ = static_cast<int64_t>(input.memory->size()) - int64_t{CalsHeaderSize};
    } else if (!input.url) {
        name = NameForDriver(input.path, &heldFd_, O_RDONLY);
        struct stat about {};
        if (stat(input.path.c_str(), &about) == 0 && S_ISDIR(about.st_mode)) {
            *failure = {label_, "is a directory, not a file", 0};
            return false;
        }
        if (stat(input.path.c_str(), &about) == 0)
            dataBytes_ = static_cast<int64_t>(about.st_size) - int64_t{CalsHeaderSize};
    }
    result = SetDocTags(ops_, doc_, name, ReadMode);
    if (result != 0) {
        *failure = CodeFailure(label_, "cannot name the document", result);
        return false;
    }
    result = ops_.docOpen(doc_);
    if (result == QelErrBadFormat) {
        *failure = {label_,
                    "not a CALS file: it does not begin with \"srcdocid:\", and its 16 records are not printable "
                    "text with an \"rtype:\" and an \"rpelcnt:\" record",
                    result, "not-cals"};
        return false;
    }
    if (result != 0) {
        *failure = CodeFailure(label_, result == QelErrOpen ? "" : "cannot open", result);
        // The driver's code does not say why a local file would not open;
        // the system does.
        if (!input.url && !input.memory && access(input.path.c_str(), R_OK) != 0)
            failure->what += " (" + SystemReason(errno) + ")";
        // For a URL, the driver says why the transfer failed.
        char why[256] = "";
        if (input.url &&
            TagGetValues(TagListFind(ops_.docTags(doc_), TagOpenFailure), 0, TagAscii, sizeof why, why) == 0 &&
            why[0] != '\0')
            failure->what += failure->what.empty() ? std::string(why) : ": " + std::string(why);
        return false;
    }
    return true;
}

bool CalsReader::OpenPage(Failure *failure)
{
    int32_t result = ops_.pageOpen(doc_, &page_, 0, 0);
    if (result != 0) {
        page_ = nullptr;
        if (result != QelErrBadFormat) {
            *failure = CodeFailure(label_, "cannot read the header", result);
            return false;
        }
        *failure = {label_, "the header is not that of a CALS Type 1 raster file", result, "header"};
        std::string header;
        Failure unread;
        if (!ReadHeader(&header, &unread)) {
            if (unread.code == QelErrShortRead)
                *failure = unread;
        } else if (std::string why = ExplainRefusal(header); !why.empty()) {
            failure->what = why;
        }
        return false;
    }
    result = ReadPageFacts(ops_.pageTags(page_), &facts_);
    if (result != 0) {
        *failure = CodeFailure(label_, "cannot read the page size", result);
        return false;
    }
    return true;
}

bool CalsReader::ReadHeaderFrom(QelCalsPage *page, std::string *header, Failure *failure)
{
    // An entry whose data lie in the file, at offset 0: the driver reads
    // them straight from there, leaving the page's data position alone.
    TagEntry entry = TagCreate(HeaderBytesTag, TagLong, 0);
    int32_t result = entry != nullptr ? 0 : TagErrNoMemory;
    if (result == 0)
        result = TagSetLong(entry, 0);
    if (result == 0)
        result = TagSetInfo(entry, TagFlagDataInFile);
    if (result != 0) {
        TagDestroy(entry);
    } else {
        result = TagListAdd(ops_.pageTags(page), entry); // the page's list owns it now
    }
    if (result == 0) {
        header->assign(CalsHeaderSize, ' ');
        result = ops_.pageGetData(page, entry, 0, TagAscii, CalsHeaderSize, header->data());
    }
    if (result == QelErrShortRead) {
        *failure = {label_, "the file ends inside its 2048-byte header", result};
        return false;
    }
    if (result != 0) {
        *failure = CodeFailure(label_, "cannot read the header", result);
        return false;
    }
    return true;
}

bool CalsReader::ReadHeader(std::string *header, Failure *failure)
{
    if (page_ != nullptr)
        return ReadHeaderFrom(page_, header, failure);
    if (doc_ == nullptr) {
        *failure = {label_, "not open", 0};
        return false;
    }
    // The page was refused: a page opened without reading the header still
    // fetches its bytes, and is closed again without a write (the document
    // is open for reading only).
    QelCalsPage *scratch = nullptr;
    const int32_t result = ops_.pageOpen(doc_, &scratch, 0, PageWriteMode);
    if (result != 0) {
        *failure = CodeFailure(label_, "cannot read the header", result);
        return false;
    }
    const bool read = ReadHeaderFrom(scratch, header, failure);
    ops_.pageClose(scratch);
    return read;
}

int64_t CalsReader::Read(void *buffer, std::size_t count, Failure *failure)
{
    const auto asked = static_cast<uint32_t>(std::min(count, MaxTransfer));
    const int32_t got = ops_.pageRead(page_, buffer, asked);
    if (got >= 0)
        return got;
    const int32_t code = ops_.calsError(doc_);
    if (code == QelErrEndOfData || code == 0)
        return 0; // the data are used up
    *failure = CodeFailure(label_, "cannot read the image data", code);
    return -1;
}
