// Files held in memory, behind one replacement I/O table, MemIoTable.
//
//     auto bytes = std::make_shared<const std::vector<uint8_t>>(...);
//     std::string name = MemIoRegister(bytes);     // read-only, for the process's life
//     QelIOFns table = MemIoTable();
//     QelCalsSetIOFns(doc, &table);  ... TagFileName = name ...
//
// The table's functions get no context, so open, create and remove find a
// file by its name and the other calls find it by its handle, both through
// a process-wide registry under a mutex: documents on several threads may
// use the table at once.  Each file is a MemIoFile: the bytes
// MemIoRegister holds (never written: create, remove and every write are
// refused), or a class of its own that keeps its bytes and may watch and
// answer each call (the tests' file that counts calls and fails on demand).
//
// The slots, as the driver's contract asks:
//  - open(name, 0, creator, base, mode): QelErrNotFound for an unknown name
//    or a file that does not exist; mode & 3 is the access (0 read, 1 write,
//    2 both; 3 is QelErrBadParameter), QelErrAccessDenied for writing a
//    read-only file; a handle otherwise.
//  - create(name, 0, creator, base, flags): makes the file exist, empty;
//    with flags & 0x8000 an existing file is refused with QelErrCreate and
//    kept as it was.  The handle reads and writes.  A read-only file is
//    never created (QelErrCreate) nor removed (QelErrDelete).
//  - read/write at the handle's position; a write past the end extends the
//    file (a gap reads as zeros); a handle without that access gets
//    QelErrAccessDenied.  seek returns the new position, QelErrSeek when it
//    would be negative or past 2^31 - 1.  close frees the handle (even when
//    made to fail) and returns 0.
#ifndef QEL_FILEIO_MEMIO_H
#define QEL_FILEIO_MEMIO_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qelcals.h"

enum class MemSlot { Create, Remove, Open, Close, Write, Read, Seek };

class MemIoFile {
public:
    // Reachable under a new name, prefix followed by a number, until destroyed.
    explicit MemIoFile(const std::string &prefix);
    // Drops the handles still open on it.
    virtual ~MemIoFile();
    MemIoFile(const MemIoFile &) = delete;
    MemIoFile &operator=(const MemIoFile &) = delete;

    // The name that open, create and remove resolve to this file.
    const std::string &name() const { return name_; }
    // Handles opened or created on this file and not yet closed.
    int openHandles() const;

protected:
    // Called under the table's lock.  Whether the file exists (open finds
    // it), and its bytes.  Writable: null for a read-only file; else the
    // bytes to change, and SetPresent makes the file exist (create) or not
    // (remove).
    virtual bool Present() const { return true; }
    virtual const std::vector<unsigned char> &Contents() const = 0;
    virtual std::vector<unsigned char> *Writable() { return nullptr; }
    virtual void SetPresent(bool) {}

    // Called under the table's lock, for every call on this file, before
    // it does anything: false answers the call with *result instead.  arg:
    // read/write the byte count asked, seek the offset, open the mode,
    // create the flags, close the handle; origin: seek's; base: open's and
    // create's, else null.
    virtual bool Begin(MemSlot, int32_t /*arg*/, int32_t /*origin*/, const char * /*base*/, int32_t * /*result*/)
    {
        return true;
    }
    // How many of count bytes this read or write may move.
    virtual int64_t Allowed(MemSlot, int64_t count) { return count; }
    // The call's answer, which is returned.
    virtual int32_t End(int32_t result) { return result; }

private:
    friend struct MemIoSlots;
    std::string name_;
};

using MemBytes = std::shared_ptr<const std::vector<uint8_t>>;

// Makes the bytes reachable, read-only, under the name returned, for the
// process's life.
std::string MemIoRegister(MemBytes bytes);

// The table over every MemIoFile: version 2, all seven slots, spare empty.
QelIOFns MemIoTable();

#endif
