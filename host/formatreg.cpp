// The host's format registry: the formats that drivers describe with their
// descriptor tables, entered as the host enumerates them, with the image
// tags that each driver's callback reports.  See qelhost.h for what the
// host values of the two services mean.

#include <cstring>
#include <new>
#include <vector>

#include "qelhost.h"

// Collects formats in a list with one entry for each pair of driver and descriptor address.
// HostFormatCount checks a driver's table and enters all of it; HostFormatName handles one
// descriptor, asks the driver's callback for its tags and stores them in the entry. Both take the
// registry from host1 and, when that is null, answer without recording anything. The HostRegistry
// functions create, read and destroy the list. No lock guards it, so callers that share a registry
// must take turns.
struct QelFormatRegistry {
    std::vector<QelFormatEntry> formats; // in the order of entering
};

namespace {
constexpr int32_t MaxDescriptors = 32767; // the count travels as int16_t

QelFormatRegistry *RegistryOf(intptr_t host1) noexcept
{
    return reinterpret_cast<QelFormatRegistry *>(host1);
}

// An empty table may come with a null pointer; only a positive count needs descs.
int32_t CheckTable(int32_t descCount, const QelFormatDesc *descs) noexcept
{
    if (descCount < 0 || descCount > MaxDescriptors)
        return HostErrCount;
    if (descCount > 0 && descs == nullptr)
        return HostErrNull;
    return 0;
}

// The registry's entry of a driver's descriptor, entering it when new;
// null when there is no memory.
QelFormatEntry *Enter(QelFormatRegistry *registry, intptr_t driver, const QelFormatDesc *desc) noexcept
{
    // Compared by address, not by content, so enumerating the same table twice adds nothing, while
    // two drivers sharing a descriptor get an entry each.
    for (QelFormatEntry &entry : registry->formats)
        if (entry.driver == driver && entry.desc == desc)
            return &entry;
    // push_back may throw, and an exception leaving a noexcept function would end the process.
    try {
        QelFormatEntry entry{};
        entry.driver = driver;
        entry.desc = desc;
        registry->formats.push_back(entry);
    } catch (...) {
        return nullptr;
    }
    // The pointer holds only until the next entry is added, since growth may move the vector's
    // storage.
    return &registry->formats.back();
}

// The description, the first text of the names record, read within its
// nameSize bytes and copied zero-terminated within HostFormatNameMax.
void CopyDescription(char *name, const QelFormatDesc &desc) noexcept
{
    // A missing record or a size of zero or less gives a limit of 0 and so an empty name.
    std::size_t limit = desc.names == nullptr || desc.nameSize <= 0 ? 0 : static_cast<std::size_t>(desc.nameSize);
    if (limit > HostFormatNameMax - 1)
        limit = HostFormatNameMax - 1;
    std::size_t n = 0;
    // The limit is tested before the byte is read, so a text without a terminator is not read past
    // its record.
    while (n < limit && desc.names[n] != '\0')
        ++n;
    if (n > 0)
        std::memcpy(name, desc.names, n);
    name[n] = '\0';
}

int32_t Word(intptr_t value) noexcept
{
    // Keeps the low 32 bits where intptr_t is wider.
    return static_cast<int32_t>(value);
}
} // namespace

extern "C" {
int32_t HostFormatCount(intptr_t host1, intptr_t host2, int16_t *count, int32_t descCount,
                        const QelFormatDesc *descs) noexcept
{
    if (int32_t rc = CheckTable(descCount, descs); rc != 0)
        return rc;
    // When memory runs out midway, the descriptors entered so far stay and count is left
    // unwritten.
    if (QelFormatRegistry *registry = RegistryOf(host1); registry != nullptr)
        for (int32_t i = 0; i < descCount; ++i)
            if (Enter(registry, host2, &descs[i]) == nullptr)
                return HostErrNoMemory;
    if (count != nullptr)
        *count = static_cast<int16_t>(descCount);
    return 0;
}

int32_t HostFormatName(intptr_t host1, intptr_t host2, intptr_t host3, char *name, int32_t *value, int32_t descCount,
                       const QelFormatDesc *descs, QelFormatTagsFn tags) noexcept
{
    if (int32_t rc = CheckTable(descCount, descs); rc != 0)
        return rc;
    if (tags == nullptr)
        return HostErrNull;
    // Compared at full width, before any narrowing. With an empty table every index fails here, so
    // a null descs is never followed.
    if (host3 < 0 || host3 >= descCount)
        return HostErrIndex;
    const QelFormatDesc &desc = descs[host3];

    int32_t record[HostRecordWords] = {};
    record[HostRecordIndex] = Word(host3);
    record[HostRecordFormatCode] = Word(desc.formatCode);
    record[HostRecordAttr1] = Word(desc.attr1);
    record[HostRecordAttr2] = Word(desc.attr2);
    record[HostRecordAttr3] = Word(desc.attr3);
    record[HostRecordTypeCode] = Word(desc.typeCode);
    record[HostRecordCompression] = Word(desc.compressionCode);
    int32_t tagArray[HostFormatTagWords] = {};
    // A nonzero code from the driver goes back to the caller unchanged, before anything is
    // recorded or written.
    if (int32_t rc = tags(reinterpret_cast<intptr_t>(record), 0, reinterpret_cast<intptr_t>(tagArray)); rc != 0)
        return rc;
    // The first word is the driver's count of pairs; it is range-checked before it is stored as
    // tagCount.
    const int32_t pairs = tagArray[0];
    if (pairs < 0 || pairs > HostFormatTagsMax)
        return HostErrTags;

    if (QelFormatRegistry *registry = RegistryOf(host1); registry != nullptr) {
        QelFormatEntry *entry = Enter(registry, host2, &desc);
        if (entry == nullptr)
            return HostErrNoMemory;
        entry->tagCount = pairs;
        // Copies the entry's whole tag area, whatever the count; words the callback left alone are
        // zero from the initialiser. A repeated call replaces the earlier tags.
        std::memcpy(entry->tags, tagArray + 1, sizeof entry->tags);
    }
    if (name != nullptr)
        CopyDescription(name, desc);
    if (value != nullptr)
        *value = Word(desc.formatCode);
    return 0;
}

int32_t HostRegistryCreate(QelFormatRegistry **registry) noexcept
{
    if (registry == nullptr)
        return HostErrNull;
    // On success the caller owns the registry and must give it to HostRegistryDestroy; on failure
    // the output is untouched.
    auto *made = new (std::nothrow) QelFormatRegistry;
    if (made == nullptr)
        return HostErrNoMemory;
    *registry = made;
    return 0;
}

int32_t HostRegistryDestroy(QelFormatRegistry *registry) noexcept
{
    if (registry == nullptr)
        return HostErrNull;
    // Frees the entries but not the descriptors, which the entries only point to.
    delete registry;
    return 0;
}

int32_t HostRegistryCount(const QelFormatRegistry *registry) noexcept
{
    if (registry == nullptr)
        return HostErrNull;
    return static_cast<int32_t>(registry->formats.size());
}

// Hands out a copy, so later additions cannot invalidate it; its desc still points into the
// driver's table.
int32_t HostRegistryFormat(const QelFormatRegistry *registry, int32_t index, QelFormatEntry *entry) noexcept
{
    if (registry == nullptr || entry == nullptr)
        return HostErrNull;
    if (index < 0 || static_cast<std::size_t>(index) >= registry->formats.size())
        return HostErrIndex;
    *entry = registry->formats[static_cast<std::size_t>(index)];
    return 0;
}
}
