// The words for every result code that reaches the tool: the driver's
// (qelerror.h) and the host library's tag services (qeltags.h).

#include "console/messages.h"

#include "console/escape.h"

#include "qelerror.h"
#include "qeltags.h"

namespace {

struct CodeText {
    int32_t code;
    const char *name; // the string code messages and reports carry
    const char *text;
};

static const CodeText CodeTexts[] = {
    {QelErrShortRead, "short-read", "the file ends early"},
    {QelErrBadFormat, "bad-format", "not a CALS Type 1 file"},
    {QelErrNoMemory, "no-memory", "out of memory"},
    {QelErrBadParameter, "bad-parameter", "invalid request"},
    {QelErrWrite, "write", "writing failed (the file or the disk may be read-only)"},
    {QelErrClose, "close", "closing the file failed"},
    {QelErrCreate, "create", "cannot create the file"},
    {QelErrShortWrite, "short-write", "the disk is full or the write was cut short"},
    {QelErrBadHandle, "bad-handle", "invalid file handle"},
    {QelErrAccessDenied, "access-denied", "permission denied"},
    {QelErrNotFound, "not-found", "no such file or directory"},
    {QelErrOpen, "open", "cannot open the file"},
    {QelErrSeek, "seek", "cannot seek in the file"},
    {QelErrEndOfData, "end-of-data", "the image data end early"},
    {QelErrFileSystem, "file-system", "file-system failure"},
    {QelErrDelete, "delete", "cannot delete the file"},
    {QelErrLockViolation, "lock-violation", "the file is locked by another program"},
    {QelErrSharingBuffer, "sharing-buffer", "too many files are open and shared"},
    {QelErrRead, "read", "reading the file failed"},
    {QelErrHostTooOld, "host-too-old", "the host library is too old"},
    {QelErrBadPage, "bad-page", "no such page"},
    {TagErrNull, "tag-null", "tag services: missing list or entry"},
    {TagErrNoMemory, "tag-no-memory", "tag services: out of memory"},
    {TagErrType, "tag-type", "tag services: wrong field type"},
    {TagErrCount, "tag-count", "tag services: value index out of range"},
    {TagErrNoValue, "tag-no-value", "tag services: the entry has no value"},
    {TagErrOwned, "tag-owned", "tag services: the entry belongs to another list"},
    {TagErrRefused, "tag-refused", "tag services: request refused"},
};

} // namespace

const char *CodeName(int32_t code)
{
    for (const CodeText &row : CodeTexts) {
        if (row.code == code)
            return row.name;
    }
    return "failed";
}

std::string FailureName(const Failure &failure)
{
    if (!failure.name.empty())
        return failure.name;
    return failure.code != 0 ? CodeName(failure.code) : "failed";
}

const char *DecodeFailureName(const std::string &error)
{
    return error.find("ends") != std::string::npos || error.find("no compressed data") != std::string::npos
               ? "data-short"
               : "undecodable";
}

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
    if (failure.code != 0 || !failure.name.empty())
        text += " [" + FailureName(failure) + (failure.code != 0 ? " " + std::to_string(failure.code) : "") + "]";
    return text;
}
