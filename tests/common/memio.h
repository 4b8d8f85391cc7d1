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
// The table's functions get no context, so open and create find the file by
// its name and handles map back to it through a process-wide registry under
// a mutex: several test threads may use the table at once, each with its
// own files.  A MemFile must outlive the handles opened on it (closing the
// document closes them); its destructor drops any still open.
//
// Slot behaviour, as the driver's contract asks:
//  - open(name, 0, creator, base, mode): QelErrNotFound for an unknown name
//    or a file that does not exist; mode & 3 is the access (0 read, 1 write,
//    2 both); a handle otherwise.
//  - create(name, 0, creator, base, flags): makes the file exist, empty;
//    with flags & 0x8000 an existing file is refused with QelErrCreate and
//    kept as it was.  The handle reads and writes.
//  - read/write at the handle's position; a write past the end extends the
//    file (a gap reads as zeros); a handle without that access gets
//    QelErrAccessDenied.  seek returns the new position, QelErrSeek when it
//    would be negative.  close frees the handle (even when made to fail) and
//    returns 0.
// Every call, failed or not, is counted and recorded in `calls`.
#ifndef QEL_TESTS_MEMIO_H
#define QEL_TESTS_MEMIO_H

#include <cstdint>
#include <string>
#include <vector>

#include "qelcals.h"

enum class MemSlot { Create, Remove, Open, Close, Write, Read, Seek };

struct MemCall {
    MemSlot slot;
    int32_t arg;      // read/write: the byte count asked; seek: the offset;
                      // open: the mode; create: the flags; close: the handle
    int32_t origin;   // seek: the origin; else 0
    int32_t result;   // what the call returned
    std::string base; // open/create: the base text, "(null)" for none
};

class MemFile {
public:
    MemFile();                                             // a missing file
    explicit MemFile(std::vector<unsigned char> contents); // an existing file
    ~MemFile();
    MemFile(const MemFile &) = delete;
    MemFile &operator=(const MemFile &) = delete;

    // The name that open and create resolve to this file.
    const std::string &name() const { return name_; }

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
    // Handles opened or created on this file and not yet closed.
    int openHandles() const;
    // Forgets the recorded calls (the fault counters start again too).
    void clearCalls();

private:
    std::string name_;
};

// The replacement table: version 2, all seven slots, spare empty.
QelIOFns MemIoTable();

#endif
