// The tests' in-memory file: fileio's table does what each slot does; this
// file counts, records and fails the calls.

#include "memfile.h"

#include <algorithm>

MemFile::MemFile() : MemIoFile("mem:") {}

MemFile::MemFile(std::vector<unsigned char> contents) : MemFile()
{
    bytes = std::move(contents);
    exists = true;
}

// Records the call before testing it, so totalCalls() is already this call's 1-based number:
// failCall 2 matches the second record, and the default 0 matches none. On a match, both the
// record and *result get failCode, and false is returned.
bool MemFile::Begin(MemSlot slot, int32_t arg, int32_t origin, const char *base, int32_t *result)
{
    const bool named = slot == MemSlot::Open || slot == MemSlot::Create;
    calls.push_back(MemCall{slot, arg, origin, 0, named ? (base == nullptr ? "(null)" : base) : ""});
    if (failCall == totalCalls()) {
        *result = calls.back().result = failCode;
        return false;
    }
    return true;
}

int64_t MemFile::Allowed(MemSlot slot, int64_t count)
{
    // The smallest limit wins: asked for 100 with shortBytes 40 and readLimit 16, the short call
    // moves 16 as a read and 40 as a write. A negative shortBytes counts as 0.
    if (shortCall == totalCalls())
        count = std::min<int64_t>(count, std::max<int32_t>(shortBytes, 0));
    if (slot == MemSlot::Read && readLimit >= 0)
        count = std::min<int64_t>(count, readLimit);
    return count;
}

int32_t MemFile::End(int32_t result)
{
    calls.back().result = result;
    return result;
}

int MemFile::count(MemSlot slot) const
{
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [slot](const MemCall &call) { return call.slot == slot; }));
}

std::vector<int32_t> MemFile::sizes(MemSlot slot) const
{
    std::vector<int32_t> result;
    for (const MemCall &call : calls)
        if (call.slot == slot)
            result.push_back(call.arg);
    return result;
}

void MemFile::clearCalls()
{
    calls.clear();
}
