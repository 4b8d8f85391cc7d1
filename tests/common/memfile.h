// An in-memory file served through a replacement I/O table, for fault
// injection and in-memory cases.
//
//     MemFile file(bytes);                 // an existing file; MemFile() is a missing one
//     QelIOFns table = MemIoTable();
//     QelCalsSetIOFns(doc, &table);
//     set TagFileName to file.name()       // "mem:N" selects the file
//     ... QelCalsDocOpen(doc) ...
//     file.count(MemSlot::Read), file.sizes(MemSlot::Write), file.bytes
//
// Several test threads may use the table at once, each with its own files.
// A MemFile must outlive the handles opened on it (closing the document
// closes them); its destructor drops any still open.
//
// The slots behave as fileio/memio.h says, where the one table is.
// Every call, failed or not, is counted and recorded in `calls`.
#ifndef QEL_TESTS_MEMFILE_H
#define QEL_TESTS_MEMFILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "memio.h" // fileio/memio.h: MemIoFile, MemIoTable, MemSlot

struct MemCall {
    MemSlot slot;
    int32_t arg;      // read/write: the byte count asked; seek: the offset;
                      // open: the mode; create: the flags; close: the handle
    int32_t origin;   // seek: the origin; else 0
    int32_t result;   // what the call returned
    std::string base; // open/create: the base text, "(null)" for none
};

class MemFile final : public MemIoFile {
public:
    MemFile();                                             // a missing file
    explicit MemFile(std::vector<unsigned char> contents); // an existing file

    std::vector<unsigned char> bytes; // the file's contents
    bool exists = false;              // open fails while false

    // Fault injection, counted over the calls of every slot (1-based).
    int failCall = 0;              // this call fails with failCode...
    int32_t failCode = QelErrRead; // ...and changes nothing
    int shortCall = 0;             // this call, a read or write, moves at most shortBytes:
    int32_t shortBytes = 0;        // a read returns them, a write returns QelErrShortWrite
    int32_t readLimit = -1;        // when >= 0, every read delivers at most this many bytes

    std::vector<MemCall> calls; // every call, in order

    // Calls of one slot, and the arg (byte count) of each.
    int count(MemSlot slot) const;
    std::vector<int32_t> sizes(MemSlot slot) const;
    int totalCalls() const { return static_cast<int>(calls.size()); }
    // Forgets the recorded calls (the fault counters start again too).
    void clearCalls();

protected:
    bool Present() const override { return exists; }
    const std::vector<unsigned char> &Contents() const override { return bytes; }
    std::vector<unsigned char> *Writable() override { return &bytes; }
    void SetPresent(bool present) override { exists = present; }
    bool Begin(MemSlot slot, int32_t arg, int32_t origin, const char *base, int32_t *result) override;
    int64_t Allowed(MemSlot slot, int64_t count) override;
    int32_t End(int32_t result) override;
};

#endif
