// The words for every result code that reaches the tool: the driver's
// (qelerror.h) and the host library's tag services (qeltags.h).

#include "console/messages.h"

#include "console/escape.h"

#include "qelerror.h"
#include "qeltags.h"

namespace {

struct CodeText {
    int32_t code;
    const char *text;
};

static const CodeText CodeTexts[] = {
    {QelErrShortRead, "the file ends early"},
    {QelErrBadFormat, "not a CALS Type 1 file"},
    {QelErrNoMemory, "out of memory"},
    {QelErrBadParameter, "invalid request"},
    {QelErrWrite, "writing failed (the file or the disk may be read-only)"},
    {QelErrClose, "closing the file failed"},
    {QelErrCreate, "cannot create the file"},
    {QelErrShortWrite, "the disk is full or the write was cut short"},
    {QelErrBadHandle, "invalid file handle"},
    {QelErrAccessDenied, "permission denied"},
    {QelErrNotFound, "no such file or directory"},
    {QelErrOpen, "cannot open the file"},
    {QelErrSeek, "cannot seek in the file"},
    {QelErrEndOfData, "the image data end early"},
    {QelErrFileSystem, "file-system failure"},
    {QelErrDelete, "cannot delete the file"},
    {QelErrLockViolation, "the file is locked by another program"},
    {QelErrSharingBuffer, "too many files are open and shared"},
    {QelErrRead, "reading the file failed"},
    {QelErrHostTooOld, "the host library is too old"},
    {QelErrBadPage, "no such page"},
    {TagErrNull, "tag services: missing list or entry"},
    {TagErrNoMemory, "tag services: out of memory"},
    {TagErrType, "tag services: wrong field type"},
    {TagErrCount, "tag services: value index out of range"},
    {TagErrNoValue, "tag services: the entry has no value"},
    {TagErrOwned, "tag services: the entry belongs to another list"},
    {TagErrRefused, "tag services: request refused"},
};

} // namespace

const char *DescribeCode(int32_t code)
{
    for (const CodeText &row : CodeTexts) {
        if (row.code == code)
            return row.text;
    }
    return "unknown failure";
}

Failure CodeFailure(const std::string &file, const std::string &step, int32_t code)
{
    return {file, step.empty() ? DescribeCode(code) : step + ": " + DescribeCode(code), code};
}

std::string FormatFailure(const Failure &failure)
{
    const std::string what = Escaped(failure.what);
    std::string text = failure.file.empty() ? what : Escaped(failure.file) + ": " + what;
    if (failure.code != 0)
        text += " [" + std::to_string(failure.code) + "]";
    return text;
}
