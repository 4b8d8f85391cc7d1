// Tag lists and entries.  A list owns its entries and keeps them in the
// order of adding; an entry keeps its values as raw bytes laid out as its
// field type says (see qeltags.h).

#include <atomic>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "qeltags.h"
#include "tagfault.h"

// Keeps typed tag values in entries that callers handle as raw pointers. A new entry belongs to
// its creator until TagListAdd links it to a list, and from then on only TagListDestroy frees it.
// Setters go through StoreValues, which keeps count and bytes in step, and getters copy values
// out. Services that can be made to fail ask Refused first, while Make and Unmake tally the living
// objects. The hook and the tally are atomic, but lists and entries have no lock.
struct QelTagEntry {
    int32_t tag;
    int32_t type;
    int32_t createFlag;
    int32_t flags = 0;
    int32_t count = 0; // values held
    QelTagList *owner = nullptr;
    std::vector<unsigned char> bytes; // count * ValueSize(type)
    // Stays right because entries are only appended, never removed or reordered, while the list
    // lives.
    std::size_t position = 0;         // index in the owner's entries
};

struct QelTagList {
    std::vector<QelTagEntry *> entries; // in the order of adding
};

namespace {
std::atomic<TagFaultHook> faultHook{nullptr};
std::atomic<long> liveObjects{0};

template <typename T, typename... Args> T *Make(Args &&...args) noexcept
{
    // Braces fill the members in order of declaration, so arguments must follow that order. A
    // failed allocation gives null and is not counted.
    T *made = new (std::nothrow) T{std::forward<Args>(args)...};
    if (made != nullptr)
        liveObjects.fetch_add(1, std::memory_order_relaxed);
    return made;
}

template <typename T> void Unmake(T *object) noexcept
{
    // Subtracts without looking at the pointer, so callers must pass a real object from Make.
    liveObjects.fetch_sub(1, std::memory_order_relaxed);
    delete object;
}

bool Refused(const char *service) noexcept
{
    // Loaded once, so the pointer tested is the one called even if another thread changes the
    // hook. Acquire pairs with the release in TagSetFaultHook, so what was written before setting
    // the hook is visible to it.
    TagFaultHook hook = faultHook.load(std::memory_order_acquire);
    return hook != nullptr && hook(service);
}

// Bytes of one value of a field type, 0 for a type the services do not know.
int32_t ValueSize(int32_t type) noexcept
{
    switch (type) {
    case TagAscii:
        return 1;
    case TagShort:
        return 2;
    case TagLong:
        return 4;
    case TagRational:
        return 8;
    default:
        return 0;
    }
}

bool IsInteger(const QelTagEntry *entry) noexcept
{
    return entry->type == TagShort || entry->type == TagLong;
}

// Stores count values at index, which become the entry's last values (a
// text or array set again replaces its tail); the caller has checked type
// and bounds.  ASCII values come as bytes, the others as their C types.
int32_t StoreValues(QelTagEntry *entry, int32_t index, int32_t count, const void *values) noexcept
{
    const std::size_t size = static_cast<std::size_t>(ValueSize(entry->type));
    // The new end of the bytes, not a minimum: an entry of three TagLong values set at index 1
    // with count 1 ends at (1 + 1) * 4 = 8 bytes, and the third value is gone.
    const std::size_t end = (static_cast<std::size_t>(index) + static_cast<std::size_t>(count)) * size;
    try {
        entry->bytes.resize(end);
    } catch (const std::bad_alloc &) {
        // A failed resize leaves bytes as they were, and count is not yet changed, so the entry
        // keeps its old values.
        return TagErrNoMemory;
    }
    std::memcpy(entry->bytes.data() + static_cast<std::size_t>(index) * size, values,
                static_cast<std::size_t>(count) * size);
    entry->count = index + count;
    return 0;
}
} // namespace

void TagSetFaultHook(TagFaultHook hook) noexcept
{
    faultHook.store(hook, std::memory_order_release);
}

long TagLiveObjects() noexcept
{
    return liveObjects.load(std::memory_order_relaxed);
}

extern "C" {

int32_t TagListCreate(TagList *list) noexcept
{
    if (list == nullptr)
        return TagErrNull;
    if (Refused("TagListCreate"))
        return TagErrRefused;
    auto *made = Make<QelTagList>();
    if (made == nullptr)
        return TagErrNoMemory;
    *list = made;
    return 0;
}

int32_t TagListDestroy(TagList list) noexcept
{
    if (list == nullptr)
        return TagErrNull;
    // Every entry pointer obtained from this list is dangling afterwards.
    for (QelTagEntry *entry : list->entries)
        Unmake(entry);
    Unmake(list);
    return 0;
}

TagEntry TagCreate(int32_t tag, int32_t type, int32_t flag) noexcept
{
    // An unknown type is turned down before the hook is asked, so a hook that counts calls does
    // not see it.
    if (ValueSize(type) == 0 || Refused("TagCreate"))
        return nullptr;
    return Make<QelTagEntry>(tag, type, flag, 0, 0, nullptr, std::vector<unsigned char>{}, std::size_t{0});
}

int32_t TagDestroy(TagEntry entry) noexcept
{
    if (entry == nullptr)
        return TagErrNull;
    // The list still points to an owned entry and will free it itself.
    if (entry->owner != nullptr)
        return TagErrOwned;
    Unmake(entry);
    return 0;
}

int32_t TagListAdd(TagList list, TagEntry entry) noexcept
{
    if (entry == nullptr)
        return TagErrNull;
    // The one failure that leaves a non-null entry alive: it belongs to a list already, and
    // destroying it would leave that list with a dangling pointer.
    if (entry->owner != nullptr)
        return TagErrOwned;
    int32_t result = 0;
    // A null list still consumes the entry, so callers may pass on the result of a failed list
    // creation without cleaning up.
    if (list == nullptr)
        result = TagErrNull;
    else if (Refused("TagListAdd"))
        result = TagErrRefused;
    else {
        try {
            list->entries.push_back(entry);
        } catch (const std::bad_alloc &) {
            result = TagErrNoMemory;
        }
    }
    if (result != 0) {
        Unmake(entry); // a refused entry is consumed, so callers leak nothing
        return result;
    }
    entry->owner = list;
    entry->position = list->entries.size() - 1;
    return 0;
}

TagEntry TagListFind(TagList list, int32_t tag) noexcept
{
    if (list == nullptr || Refused("TagListFind"))
        return nullptr;
    // Searches from the newest, so of two entries with the same tag the one added later is found.
    for (auto it = list->entries.rbegin(); it != list->entries.rend(); ++it)
        if ((*it)->tag == tag)
            return *it;
    return nullptr;
}

int32_t TagSetLong(TagEntry entry, int32_t value) noexcept
{
    if (entry == nullptr)
        return TagErrNull;
    if (Refused("TagSetLong"))
        return TagErrRefused;
    if (!IsInteger(entry))
        return TagErrType;
    if (entry->type == TagShort) {
        // Keeps the low 16 bits: 65537 is stored as 1, and -1 reads back as 65535.
        const auto v = static_cast<uint16_t>(value);
        return StoreValues(entry, 0, 1, &v);
    }
    return StoreValues(entry, 0, 1, &value);
}

int32_t TagSetValues(TagEntry entry, int32_t index, int32_t type, int32_t count, const void *values) noexcept
{
    if (entry == nullptr || values == nullptr)
        return TagErrNull;
    if (Refused("TagSetValues"))
        return TagErrRefused;
    if (type != entry->type)
        return TagErrType;
    // The terminator is counted as a value, so "ABC" gives a count of 4.
    if (type == TagAscii && count == 0)
        count = static_cast<int32_t>(std::strlen(static_cast<const char *>(values)) + 1);
    // An index equal to the current count appends; a larger one would leave a gap. The last test
    // is written as a subtraction so that it cannot overflow, and it keeps even eight-byte values
    // within the int32_t range in total bytes.
    if (index < 0 || count <= 0 || index > entry->count || count > INT32_MAX / 8 - index)
        return TagErrCount;
    return StoreValues(entry, index, count, values);
}

int32_t TagGetLong(TagEntry entry, int32_t *value) noexcept
{
    if (entry == nullptr || value == nullptr)
        return TagErrNull;
    if (Refused("TagGetLong"))
        return TagErrRefused;
    if (!IsInteger(entry))
        return TagErrType;
    if (entry->count == 0)
        return TagErrNoValue;
    // Copied with memcpy because the storage is plain bytes. A TagShort is widened without sign,
    // giving 0 to 65535.
    if (entry->type == TagShort) {
        uint16_t v;
        std::memcpy(&v, entry->bytes.data(), sizeof v);
        *value = v;
    } else {
        std::memcpy(value, entry->bytes.data(), sizeof *value);
    }
    return 0;
}

int32_t TagGetValues(TagEntry entry, int32_t index, int32_t type, int32_t count, void *values) noexcept
{
    if (entry == nullptr || values == nullptr)
        return TagErrNull;
    if (Refused("TagGetValues"))
        return TagErrRefused;
    if (type != entry->type)
        return TagErrType;
    if (entry->count == 0)
        return TagErrNoValue;
    // Unlike in TagSetValues, an index equal to the count is an error, as there is nothing to read
    // there.
    if (index < 0 || count <= 0 || index >= entry->count)
        return TagErrCount;
    const int32_t available = entry->count - index;
    if (type == TagAscii) {
        // A text within count bytes, always terminated.
        const char *text = reinterpret_cast<const char *>(entry->bytes.data()) + index;
        // The search is bounded because a text set with an explicit count may have been stored
        // without a terminator.
        const std::size_t length = strnlen(text, static_cast<std::size_t>(available));
        // One byte is kept for the terminator: "ABCDEF" read with count 4 gives "ABC", and count 1
        // gives an empty text.
        const std::size_t copied =
            length < static_cast<std::size_t>(count - 1) ? length : static_cast<std::size_t>(count - 1);
        std::memcpy(values, text, copied);
        static_cast<char *>(values)[copied] = '\0';
        return 0;
    }
    // Asking for more than is held also returns 0 and leaves the rest of values untouched;
    // TagGetDesc tells the real count.
    const int32_t n = count < available ? count : available;
    const std::size_t size = static_cast<std::size_t>(ValueSize(type));
    std::memcpy(values, entry->bytes.data() + static_cast<std::size_t>(index) * size,
                static_cast<std::size_t>(n) * size);
    return 0;
}

int32_t TagGetInfo(TagEntry entry, int32_t *flags) noexcept
{
    if (entry == nullptr || flags == nullptr)
        return TagErrNull;
    if (Refused("TagGetInfo"))
        return TagErrRefused;
    *flags = entry->flags;
    return 0;
}

int32_t TagSetInfo(TagEntry entry, int32_t flags) noexcept
{
    if (entry == nullptr)
        return TagErrNull;
    entry->flags = flags;
    return 0;
}

// Each output may be null when the caller does not want it.
int32_t TagGetDesc(TagEntry entry, int32_t *tag, int32_t *type, int32_t *count, int32_t *createFlag) noexcept
{
    if (entry == nullptr)
        return TagErrNull;
    if (tag != nullptr)
        *tag = entry->tag;
    if (type != nullptr)
        *type = entry->type;
    if (count != nullptr)
        *count = entry->count;
    if (createFlag != nullptr)
        *createFlag = entry->createFlag;
    return 0;
}

TagEntry TagListFirst(TagList list) noexcept
{
    if (list == nullptr || list->entries.empty())
        return nullptr;
    return list->entries.front();
}

TagEntry TagListNext(TagList list, TagEntry entry) noexcept
{
    // The stored position means something only in the owner's list, so an entry of another list,
    // or of none, ends the walk.
    if (list == nullptr || entry == nullptr || entry->owner != list)
        return nullptr;
    const std::size_t next = entry->position + 1;
    // Uses the stored position, so a full walk takes linear time, and entries appended during the
    // walk are still reached.
    return next < list->entries.size() ? list->entries[next] : nullptr;
}

int32_t TagListCount(TagList list) noexcept
{
    if (list == nullptr)
        return TagErrNull;
    return static_cast<int32_t>(list->entries.size());
}

} // extern "C"
