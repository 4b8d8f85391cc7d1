// Helpers of the driver engine's tests: CALS files made by hand, and a
// driver object opened on a name with its document tags set.
#ifndef QEL_TESTS_DRIVER_ENGINEFILES_H
#define QEL_TESTS_DRIVER_ENGINEFILES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "memfile.h"
#include "qelcals.h"
#include "tempdir.h"

using Bytes = std::vector<unsigned char>;

// A 2048-byte header of sixteen space-padded 128-byte records, the first
// being firstRecord, with raster type 1 and the given pel counts.
Bytes CalsHeader(int32_t width, int32_t length, const std::string &firstRecord = "srcdocid: NONE");
// n bytes that differ from their neighbours, standing for image data.
Bytes DataBytes(std::size_t n, unsigned seed = 1);
// A header for 2544 x 3300 followed by dataBytes bytes of DataBytes.
Bytes CalsFile(std::size_t dataBytes);

// A driver object from QelCalsNew, freed with the holder.
struct DocHolder {
    QelCalsDoc *doc = nullptr;
    DocHolder();
    ~DocHolder();
    DocHolder(const DocHolder &) = delete;
    DocHolder &operator=(const DocHolder &) = delete;
    // Sets a document tag; the entry is added when the list lacks it.
    void setName(const std::string &name);
    void setLong(int32_t tag, int32_t value);
    void useTable(const QelIOFns &table);
};

// A test's driver object on an in-memory file, which the test fills (put)
// or leaves missing, opened with the open-mode word it chooses.
class InMemoryDocTest : public ::testing::Test {
protected:
    int32_t openDoc(int32_t mode)
    {
        holder.setName(file.name());
        holder.useTable(MemIoTable());
        holder.setLong(TagOpenMode, mode);
        return QelCalsDocOpen(holder.doc);
    }

    void put(const Bytes &contents)
    {
        file.bytes = contents;
        file.exists = true;
    }

    MemFile file;
    DocHolder holder;
};

// Where a test's file lives: in memory behind the replacement I/O table,
// or in a temporary directory through the default I/O functions.  Tests
// of the main paths run on both.
enum class Backing { Memory, Disk };

class TestFile {
public:
    explicit TestFile(Backing backing);
    // Makes the file exist with these bytes.
    void put(const Bytes &contents);
    // Its bytes now, or an empty vector when it does not exist.
    Bytes bytes() const;
    bool exists() const;
    const std::string &name() const { return name_; }
    // Names the file in the document and installs the matching I/O table.
    void attach(DocHolder &holder) const;
    MemFile *memory() { return memory_.get(); }

private:
    Backing backing_;
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<MemFile> memory_;
    std::string name_;
};

const char *BackingName(Backing backing);

#endif
