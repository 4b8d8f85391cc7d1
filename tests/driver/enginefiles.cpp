/*
 * Makes CALS files byte by byte and puts them where the driver can open them. TestFile hides
 * whether the file is a MemFile or a real one in a temporary directory, and its attach step gives
 * a DocHolder the name and, for memory, the replacement I/O table. The attach must come before
 * QelCalsDocOpen, while put may change the contents at other times. Set-up steps that fail throw,
 * which ends the test.
 */
#include "enginefiles.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

Bytes CalsHeader(int32_t width, int32_t length, const std::string &firstRecord)
{
    char pelCount[64];
    // Six digits each, zero-padded: 2544 and 3300 give "rpelcnt: 002544,003300".
    std::snprintf(pelCount, sizeof pelCount, "rpelcnt: %06d,%06d", width, length);
    const std::string records[] = {
        firstRecord, "dstdocid: NONE",   "txtfilid: NONE", "figid: NONE",   "srcgph: NONE", "docls: NONE",
        "rtype: 1",  "rorient: 000,270", pelCount,         "rdensty: 0300", "notes: NONE",
    };
    // 2048 is 16 records of 128 bytes. Eleven are filled below; the last five stay blank.
    Bytes header(2048, ' ');
    for (std::size_t k = 0; k < std::size(records); ++k)
        std::memcpy(header.data() + k * 128, records[k].data(), std::min<std::size_t>(records[k].size(), 128));
    return header;
}

Bytes DataBytes(std::size_t n, unsigned seed)
{
    Bytes data(n);
    uint32_t state = seed * 2654435761u + 1;
    for (auto &byte : data) {
        // A linear congruential generator modulo 2^32: the same seed repeats the same bytes. Bits
        // 16 to 23 are taken because the lowest bits repeat after very few steps.
        state = state * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(state >> 16);
    }
    return data;
}

Bytes CalsFile(std::size_t dataBytes)
{
    Bytes file = CalsHeader(2544, 3300);
    Bytes data = DataBytes(dataBytes);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

DocHolder::DocHolder()
{
    if (QelCalsNew(&doc) != 0)
        throw std::runtime_error("QelCalsNew failed");
}

DocHolder::~DocHolder()
{
    QelCalsFree(doc);
}

void DocHolder::setName(const std::string &name)
{
    TagList tags = QelCalsDocTags(doc);
    TagEntry entry = TagListFind(tags, TagFileName);
    // A list that lacks the tag gets an entry once; later calls set the same one.
    if (entry == nullptr) {
        entry = TagCreate(TagFileName, TagAscii, 0);
        TagListAdd(tags, entry);
    }
    if (TagSetValues(entry, 0, TagAscii, 0, name.c_str()) != 0)
        throw std::runtime_error("cannot set the name");
}

void DocHolder::setLong(int32_t tag, int32_t value)
{
    TagList tags = QelCalsDocTags(doc);
    TagEntry entry = TagListFind(tags, tag);
    if (entry == nullptr) {
        entry = TagCreate(tag, TagLong, 0);
        TagListAdd(tags, entry);
    }
    if (TagSetLong(entry, value) != 0)
        throw std::runtime_error("cannot set a tag");
}

void DocHolder::useTable(const QelIOFns &table)
{
    QelCalsSetIOFns(doc, &table);
}

TestFile::TestFile(Backing backing) : backing_(backing)
{
    if (backing == Backing::Memory) {
        memory_ = std::make_unique<MemFile>();
        name_ = memory_->name();
    } else {
        dir_ = std::make_unique<TempDir>();
        name_ = dir_->file("page.cal");
    }
}

void TestFile::put(const Bytes &contents)
{
    if (memory_) {
        memory_->bytes = contents;
        memory_->exists = true;
    } else {
        WriteFileBytes(name_, contents);
    }
}

bool TestFile::exists() const
{
    return memory_ ? memory_->exists : std::filesystem::exists(name_);
}

Bytes TestFile::bytes() const
{
    if (!exists())
        return {};
    return memory_ ? memory_->bytes : ReadFileBytes(name_);
}

void TestFile::attach(DocHolder &holder) const
{
    holder.setName(name_);
    // A disk file needs no table, since the driver's default functions open it.
    if (memory_)
        holder.useTable(MemIoTable());
}

const char *BackingName(Backing backing)
{
    return backing == Backing::Memory ? "Memory" : "Disk";
}
