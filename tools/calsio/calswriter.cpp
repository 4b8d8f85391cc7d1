// Writing CALS documents through the driver.

#include "calsio/calswriter.h"

#include <algorithm>
#include <fcntl.h>

#include "calsio/docname.h"
#include "calsio/recordfit.h"
#include "qeltags.h"

namespace {

// Skip the open and create the file, replacing what is there (the tool
// writes to a fresh temporary); the page is opened for writing.
constexpr int32_t WriteMode = QelOpenCreate | QelOpenNoOpen | 0x0002;
constexpr int32_t PageWriteMode = 1;

// Largest single transfer handed to the driver.
constexpr std::size_t MaxTransfer = 1u << 30;

} // namespace

// Stops at the first problem found, in the order size, density, texts. Create calls it before
// making any driver object, so refused facts leave no file behind.
bool CheckPageFacts(const PageFacts &facts, const std::string &label, Failure *failure)
{
    if (facts.width == 0 || facts.length == 0) {
        *failure = {
            label,
            "the image is empty (" + std::to_string(facts.width) + " x " + std::to_string(facts.length) + " pels)", 0};
        return false;
    }
    if (facts.width > CalsMaxPels || facts.length > CalsMaxPels) {
        *failure = {label,
                    "the image is " + std::to_string(facts.width) + " x " + std::to_string(facts.length) +
                        " pels; a CALS header holds at most 999999 in each direction",
                    0};
        return false;
    }
    if (facts.dpi > CalsMaxDensity) {
        *failure = {label,
                    "a density of " + std::to_string(facts.dpi) +
                        " dpi does not fit a CALS header (at most 9999); give the density with --dpi",
                    0};
        return false;
    }
    // The driver refuses such a text with a bare code; said here with the
    // record and its limit instead.
    for (const CalsRecord &row : CalsRecords) {
        const std::optional<std::string> &text = facts.texts[CalsRecordRow(row)];
        // Only text records that are present are checked; an absent text is no error.
        if (row.kind != CalsValueKind::Text || !text)
            continue;
        if (const std::string problem = RecordTextProblem(row, *text); !problem.empty()) {
            *failure = {label, problem, 0};
            return false;
        }
    }
    return true;
}

CalsWriter::~CalsWriter()
{
    Release();
}

// The page goes before the document it belongs to, and the held descriptor last, because the
// driver may know the file by that descriptor's /proc name. Everything is reset, so the destructor
// can call this again after Finish.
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

// The order is fixed: the name and mode must be set before docOpen, and the page must be open
// before its tags can be filled. On failure, whatever was already opened stays in the members and
// is released by the destructor.
bool CalsWriter::Create(const std::string &path, const std::string &label, const PageFacts &facts, Failure *failure)
{
    label_ = label;
    if (!CheckPageFacts(facts, label, failure))
        return false;
    int32_t result = ops_.calsNew(&doc_);
    if (result != 0) {
        // Cleared so that Release does not free an object that was never made; page_ is treated
        // the same way below.
        doc_ = nullptr;
        *failure = CodeFailure(label_, "cannot make a driver object", result);
        return false;
    }
    // O_RDWR without O_CREAT: for a path over 260 bytes a descriptor can be held only if the file
    // already exists. Otherwise NameForDriver hands back the long path itself.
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
    result = WritePageFacts(ops_.pageTags(page_), facts);
    if (result != 0) {
        *failure = CodeFailure(label_, "cannot set the page's tags", result);
        return false;
    }
    return true;
}

// Needs a successful Create first. May be called repeatedly; the data are appended in the order
// given.
bool CalsWriter::Write(const void *data, std::size_t count, Failure *failure)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    // Until a first write has succeeded the loop runs even for a count of 0, so that the driver
    // gets to write the header. Later empty calls do nothing.
    while (count > 0 || !wrote_) {
        // Keeps each transfer within the int32_t that pageWrite takes: 2.5 GiB go out as 1, 1 and
        // 0.5 GiB.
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
    // Gives the empty write a valid address to pass on instead of a null pointer.
    static const uint8_t nothing = 0;
    if (!wrote_ && !Write(&nothing, 0, failure)) // a header even for no data
        return false;
    // Closing the page and document happens here on success; after a failed write it is left to
    // the destructor.
    Release();
    return true;
}
