// Loading the driver module and driving its documents and pages.

#include "driverhost.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qeltags.h"
#include "records.h"

#ifndef QEL_LIBDIR_FROM_BINDIR
#define QEL_LIBDIR_FROM_BINDIR "../lib"
#endif

namespace {

constexpr char ModuleName[] = "libqelcals.so.1";

// Document names longer than this do not fit the driver's name field.
constexpr std::size_t MaxDriverName = 260;

// Open-mode words of the document list.  Reading: read access, others may
// read and write, never create.  Writing: skip the open and create the
// file, replacing what is there (the tool writes to a fresh temporary).
constexpr int32_t ReadMode = 0x0000;
constexpr int32_t WriteMode = QelOpenCreate | QelOpenNoOpen | 0x0002;
constexpr int32_t PageWriteMode = 1;

// A tag number of the private range for the entry through which the
// header's bytes are fetched from the file.
constexpr int32_t HeaderBytesTag = 65000;

// Largest single transfer asked of the driver.
constexpr std::size_t MaxTransfer = 1u << 30;

std::string ExecutableDir()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return ".";
    std::string text(path, static_cast<std::size_t>(length));
    const std::size_t slash = text.find_last_of('/');
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

// The name the driver gets for a local path: the path itself when it fits,
// else the /proc name of a descriptor held open on it.
std::string NameForDriver(const std::string &path, int *heldFd, int flags)
{
    if (path.size() <= MaxDriverName)
        return path;
    *heldFd = open(path.c_str(), flags | O_CLOEXEC, 0666);
    return *heldFd >= 0 ? "/proc/self/fd/" + std::to_string(*heldFd) : path;
}

void CloseHeld(int *fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

// Sets the document's name and open mode: 0, or a result code.
int32_t SetDocTags(const QelIFTable &ops, QelCalsDoc *doc, const std::string &name, int32_t mode)
{
    TagList tags = ops.docTags(doc);
    int32_t result = TagSetValues(TagListFind(tags, TagFileName), 0, TagAscii, 0, name.c_str());
    if (result == 0)
        result = TagSetLong(TagListFind(tags, TagOpenMode), mode);
    return result;
}

std::string SystemReason(int error)
{
    std::string text = std::strerror(error);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

int32_t GetLongTag(TagList tags, int32_t tag, int32_t *value)
{
    return TagGetLong(TagListFind(tags, tag), value);
}

} // namespace

std::string DefaultDriverPath()
{
    const std::string dir = ExecutableDir();
    const std::string candidates[] = {
        dir + "/" QEL_LIBDIR_FROM_BINDIR "/" + ModuleName,
        dir + "/../driver/" + ModuleName,
    };
    for (const std::string &candidate : candidates) {
        if (access(candidate.c_str(), R_OK) == 0)
            return candidate;
    }
    return ModuleName;
}

bool DriverModule::Load(const std::string &path, std::string *error)
{
    path_ = path.empty() ? DefaultDriverPath() : path;
    void *module = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char *why = dlerror();
        *error = "cannot load the driver " + path_ + ": " + (why != nullptr ? why : "unknown reason");
        return false;
    }
    using SetupFn = int32_t (*)(int32_t *, QelIFTable *);
    auto setup = reinterpret_cast<SetupFn>(dlsym(module, "QelIFSetup"));
    if (setup == nullptr) {
        *error = path_ + " is not a CALS driver: it has no QelIFSetup";
        dlclose(module);
        return false;
    }
    int32_t number = 0;
    const int32_t result = setup(&number, &table_);
    if (result != 0 || number != QelInterfaceNumber) {
        *error = path_ + " offers interface " + std::to_string(number) + ", not " +
                 std::to_string(QelInterfaceNumber) + " [" + std::to_string(result) + "]";
        dlclose(module);
        return false;
    }
    return true; // stays loaded: documents of every thread use it
}

// --- Reading ---------------------------------------------------------------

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
    if (input.format != Format::Unknown) {
        *failure = {label_, std::string("not a CALS file: it is a ") + FormatTitle(input.format) + " file", 0};
        return false;
    }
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
        dataBytes_ = static_cast<int64_t>(input.memory->size()) - static_cast<int64_t>(CalsHeaderBytes);
    } else if (!input.url) {
        name = NameForDriver(input.path, &heldFd_, O_RDONLY);
        struct stat about{};
        if (stat(input.path.c_str(), &about) == 0 && S_ISDIR(about.st_mode)) {
            *failure = {label_, "is a directory, not a file", 0};
            return false;
        }
        if (stat(input.path.c_str(), &about) == 0)
            dataBytes_ = static_cast<int64_t>(about.st_size) - static_cast<int64_t>(CalsHeaderBytes);
    }
    result = SetDocTags(ops_, doc_, name, ReadMode);
    if (result != 0) {
        *failure = CodeFailure(label_, "cannot name the document", result);
        return false;
    }
    result = ops_.docOpen(doc_);
    if (result == QelErrBadFormat) {
        *failure = {label_, "not a CALS file: it does not begin with \"srcdocid:\"", result};
        return false;
    }
    if (result != 0) {
        *failure = CodeFailure(label_, result == QelErrOpen ? "" : "cannot open", result);
        // The driver's code does not say why a local file would not open;
        // the system does.
        if (!input.url && !input.memory && access(input.path.c_str(), R_OK) != 0)
            failure->what += " (" + SystemReason(errno) + ")";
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
        // Say which record is wrong, from the records as the driver reads them.
        *failure = {label_, "the header is not that of a CALS Type 1 raster file", result};
        std::string header;
        Failure unread;
        if (!ReadHeader(&header, &unread)) {
            if (unread.code == QelErrShortRead)
                *failure = unread;
        } else if (std::string why = WhyRefused(ParseRecords(header)); !why.empty()) {
            failure->what = why;
        }
        return false;
    }
    TagList tags = ops_.pageTags(page_);
    int32_t width = 0, length = 0;
    result = GetLongTag(tags, TagImageWidth, &width);
    if (result == 0)
        result = GetLongTag(tags, TagImageLength, &length);
    if (result != 0) {
        *failure = CodeFailure(label_, "cannot read the page size", result);
        return false;
    }
    width_ = static_cast<uint32_t>(width);
    length_ = static_cast<uint32_t>(length);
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
        header->assign(CalsHeaderBytes, ' ');
        result = ops_.pageGetData(page, entry, 0, TagAscii, static_cast<int32_t>(CalsHeaderBytes), header->data());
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

// --- Writing ---------------------------------------------------------------

bool CheckPageSpec(const PageSpec &spec, const std::string &label, Failure *failure)
{
    if (spec.width == 0 || spec.length == 0) {
        *failure = {label, "the image is empty (" + std::to_string(spec.width) + " x " +
                               std::to_string(spec.length) + " pels)", 0};
        return false;
    }
    if (spec.width > CalsMaxPels || spec.length > CalsMaxPels) {
        *failure = {label, "the image is " + std::to_string(spec.width) + " x " + std::to_string(spec.length) +
                               " pels; a CALS header holds at most 999999 in each direction", 0};
        return false;
    }
    if (spec.dpi > CalsMaxDensity) {
        *failure = {label, "a density of " + std::to_string(spec.dpi) +
                               " dpi does not fit a CALS header (at most 9999)", 0};
        return false;
    }
    return true;
}

CalsWriter::~CalsWriter()
{
    Release();
}

void CalsWriter::Release()
{
    if (page_ != nullptr)
        ops_.pageClose(page_);
    page_ = nullptr;
    if (doc_ != nullptr)
        ops_.calsFree(doc_);
    doc_ = nullptr;
    CloseHeld(&heldFd_);
}

bool CalsWriter::Create(const std::string &path, const std::string &label, const PageSpec &spec, Failure *failure)
{
    label_ = label;
    if (!CheckPageSpec(spec, label, failure))
        return false;
    int32_t result = ops_.calsNew(&doc_);
    if (result != 0) {
        doc_ = nullptr;
        *failure = CodeFailure(label_, "cannot make a driver object", result);
        return false;
    }
    result = SetDocTags(ops_, doc_, NameForDriver(path, &heldFd_, O_RDWR), WriteMode);
    if (result == 0)
        result = ops_.docOpen(doc_);
    if (result != 0) {
        *failure = CodeFailure(label_, "cannot create", result);
        return false;
    }
    result = ops_.pageOpen(doc_, &page_, 0, PageWriteMode);
    if (result != 0) {
        page_ = nullptr;
        *failure = CodeFailure(label_, "cannot start the page", result);
        return false;
    }
    // The header is written from these with the first data.
    TagList tags = ops_.pageTags(page_);
    result = TagSetLong(TagListFind(tags, TagImageWidth), static_cast<int32_t>(spec.width));
    if (result == 0)
        result = TagSetLong(TagListFind(tags, TagImageLength), static_cast<int32_t>(spec.length));
    if (result == 0)
        result = TagSetLong(TagListFind(tags, TagOrientation), spec.orientation);
    if (result == 0 && spec.dpi != 0) {
        const int32_t resolution[2] = {static_cast<int32_t>(spec.dpi), 1};
        result = TagSetValues(TagListFind(tags, TagXResolution), 0, TagRational, 1, resolution);
    }
    if (result != 0) {
        *failure = CodeFailure(label_, "cannot set the page's tags", result);
        return false;
    }
    return true;
}

bool CalsWriter::Write(const void *data, std::size_t count, Failure *failure)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    while (count > 0 || !wrote_) {
        const std::size_t take = std::min(count, MaxTransfer);
        if (ops_.pageWrite(page_, bytes, static_cast<int32_t>(take)) < 0) {
            *failure = CodeFailure(label_, "cannot write", ops_.calsError(doc_));
            return false;
        }
        wrote_ = true;
        bytes += take;
        count -= take;
    }
    return true;
}

bool CalsWriter::Finish(Failure *failure)
{
    static const uint8_t nothing = 0;
    if (!wrote_ && !Write(&nothing, 0, failure)) // a header even for no data
        return false;
    Release();
    return true;
}
