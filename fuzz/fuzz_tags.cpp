// Fuzz target: the host library's tag services in sequences of calls.
// The input picks the calls, their arguments and which call a refusing host
// fails.  Beyond not crashing, the services must keep their word: values
// set read back, a failed call changes nothing, nothing is written past the
// count given, null is refused, and once every list is destroyed no list or
// entry is left alive.

#include <cstdint>
#include <cstring>

#include "fuzzinput.h"
#include "qeltags.h"
#include "tagfault.h"

namespace {
constexpr int ListSlots = 3;
constexpr int LooseSlots = 4; // entries not yet in a list
constexpr int RefSlots = 8;   // entries some list owns
// The largest count the target asks for: in.byte() % (MaxCount + 3) - 2 runs from -2 to 37, so
// zero and negative counts come up too. The value buffers allow 8 bytes for each, the largest size
// ValueSize gives.
constexpr int MaxCount = 37;

// A borrowed pointer: the list in that slot owns the entry, so the Ref is good only until that
// list is destroyed.
struct Ref {
    TagEntry entry;
    int list; // slot of the owning list
};

// A null pointer marks an empty slot. Lists and loose entries are the target's to destroy; refs is
// a ring that overwrites its oldest item and may hold one entry twice, since Find remembers an
// entry again.
struct State {
    TagList lists[ListSlots] = {};
    TagEntry loose[LooseSlots] = {};
    Ref refs[RefSlots] = {};
    int nextRef = 0;
};

int hookCalls = 0;
int hookFailAt = 0;
bool hookPaused = false; // while the target itself looks at an entry

// Refuses exactly one call, the hookFailAt-th since hookCalls was last zeroed. The count is raised
// before it is compared, so a hookFailAt of 0 refuses none. While paused, calls are not even
// counted, so the target's own looks do not shift the refusal.
bool RefuseOne(const char *)
{
    return !hookPaused && ++hookCalls == hookFailAt;
}

constexpr int32_t Tags[] = {256, 257, 258, 259, 274, 282, 305, 4104, 2311, 2324, 0, -1, 70000};

int32_t PickTag(FuzzInput &in)
{
    return Tags[in.byte() % (sizeof Tags / sizeof Tags[0])];
}

// Mostly the four known types, sometimes something else.
int32_t PickType(FuzzInput &in)
{
    const uint8_t b = in.byte();
    // Bytes from 232 up give -8 to 15, so types on both sides of the known ones are tried.
    return b < 232 ? TagAscii + b % 4 : static_cast<int32_t>(b) - 240;
}

// Bytes in one value; 0 marks a type that TagCreate must refuse.
int32_t ValueSize(int32_t type)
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

struct Desc {
    int32_t tag = 0, type = 0, count = 0, flag = 0;
};

// Demands success even when a refusal is due, so the entry must not be null.
Desc DescOf(TagEntry entry)
{
    Desc d;
    FUZZ_CHECK(TagGetDesc(entry, &d.tag, &d.type, &d.count, &d.flag) == 0);
    return d;
}

// An entry of either pool, or null.
TagEntry PickEntry(State &s, FuzzInput &in)
{
    const uint8_t b = in.byte();
    if (b % 16 == 15)
        return nullptr;
    // Bit 16 chooses the pool and the low bits the slot: 18 gives loose[2], 5 gives refs[5]. An
    // empty slot also gives null, so callers must expect it.
    if (b & 16)
        return s.loose[b % LooseSlots];
    return s.refs[b % RefSlots].entry;
}

void Remember(State &s, TagEntry entry, int list)
{
    s.refs[s.nextRef] = {entry, list};
    s.nextRef = (s.nextRef + 1) % RefSlots;
}

void DestroyList(State &s, int slot)
{
    if (s.lists[slot] == nullptr)
        return;
    FUZZ_CHECK(TagListDestroy(s.lists[slot]) == 0);
    s.lists[slot] = nullptr;
    // Destroying the list ends its entries too; a Ref left behind would let a later step use a
    // dead entry.
    for (Ref &ref : s.refs)
        if (ref.entry != nullptr && ref.list == slot)
            ref = {};
}

// Every value of the entry, as bytes; empty when it holds none.
struct Snapshot {
    // Room for 148 values of 8 bytes. SetValues can leave at most 6 + 37 = 43 in an entry that is
    // not text.
    uint8_t bytes[MaxCount * 8 * 4] = {};
    int32_t count = 0;
};

Snapshot Snap(TagEntry entry)
{
    Snapshot snap;
    const Desc d = DescOf(entry);
    snap.count = d.count;
    hookPaused = true;
    // Text is not copied, so for a text entry the bytes stay zero and a comparison of snapshots
    // rests on the count.
    if (d.count > 0 && d.type != TagAscii)
        FUZZ_CHECK(TagGetValues(entry, 0, d.type, d.count, snap.bytes) == 0);
    hookPaused = false;
    return snap;
}

// Takes the entry's description and values before the call, then holds the result against them: a
// refusal must leave both as they were, a success must read back.
void SetValues(State &s, FuzzInput &in)
{
    TagEntry entry = PickEntry(s, in);
    const int32_t type = PickType(in);
    const int32_t index = static_cast<int32_t>(in.byte() % 8) - 1;
    int32_t count = static_cast<int32_t>(in.byte() % (MaxCount + 3)) - 2;
    uint8_t values[MaxCount * 8 + 1];
    in.take(values, sizeof values - 1);
    // Ends the text for the strlen below, whatever the input held.
    values[sizeof values - 1] = 0;
    if (type == TagAscii && count == 0)
        values[in.byte() % (sizeof values)] = 0; // a text of the input's length

    if (entry == nullptr) {
        FUZZ_CHECK(TagSetValues(entry, index, type, count, values) != 0);
        return;
    }
    const Desc before = DescOf(entry);
    const Snapshot old = Snap(entry);
    const int32_t result = TagSetValues(entry, index, type, count, values);
    const Desc after = DescOf(entry);
    if (result != 0) {
        const Snapshot now = Snap(entry);
        FUZZ_CHECK(after.count == before.count);
        FUZZ_CHECK(std::memcmp(old.bytes, now.bytes, sizeof old.bytes) == 0);
        return;
    }
    // An index equal to the old count appends; a larger one would leave a gap and must be refused.
    FUZZ_CHECK(type == before.type && index >= 0 && index <= before.count);
    // With a count of 0 the service measures the text itself, its null included: "abc" counts as
    // 4.
    if (type == TagAscii && count == 0)
        count = static_cast<int32_t>(std::strlen(reinterpret_cast<char *>(values)) + 1);
    // Setting also cuts off what lay beyond: one value set at index 0 of an entry of five leaves a
    // count of 1.
    FUZZ_CHECK(after.count == index + count);
    uint8_t back[MaxCount * 8 + 8];
    std::memset(back, 0xa5, sizeof back);
    if (TagGetValues(entry, index, type, count, back) != 0)
        return; // refused by the hook
    if (type == TagAscii) {
        // Text reads back cut to count - 1 characters and a null: "abcdef" with a count of 4 gives
        // "abc", "ab" with a count of 10 gives "ab".
        const std::size_t text = strnlen(reinterpret_cast<char *>(values), static_cast<std::size_t>(count));
        const std::size_t expect =
            text < static_cast<std::size_t>(count - 1) ? text : static_cast<std::size_t>(count - 1);
        FUZZ_CHECK(std::memcmp(back, values, expect) == 0 && back[expect] == 0);
    } else {
        FUZZ_CHECK(std::memcmp(back, values, static_cast<std::size_t>(count * ValueSize(type))) == 0);
    }
}

void GetValues(State &s, FuzzInput &in)
{
    TagEntry entry = PickEntry(s, in);
    const int32_t type = PickType(in);
    const int32_t index = static_cast<int32_t>(in.byte() % 8) - 1;
    const int32_t count = static_cast<int32_t>(in.byte() % (MaxCount + 3)) - 2;
    uint8_t out[MaxCount * 8 + 64];
    std::memset(out, 0xa5, sizeof out);
    const int32_t result = TagGetValues(entry, index, type, count, out);
    // Stays 0 after a failure, so a refused call must leave the whole buffer alone. After a
    // success only count values may be written: three rationals, 24 bytes.
    std::size_t untouchedFrom = 0;
    if (result == 0) {
        FUZZ_CHECK(entry != nullptr && count > 0);
        untouchedFrom = static_cast<std::size_t>(count * ValueSize(type));
        if (type == TagAscii)
            FUZZ_CHECK(std::memchr(out, 0, static_cast<std::size_t>(count)) != nullptr);
    }
    for (std::size_t i = untouchedFrom; i < sizeof out; ++i)
        FUZZ_CHECK(out[i] == 0xa5);
}

void SetAndGetLong(State &s, FuzzInput &in)
{
    TagEntry entry = PickEntry(s, in);
    const int32_t value = in.i32();
    if (TagSetLong(entry, value) != 0)
        return;
    int32_t back = 0;
    if (TagGetLong(entry, &back) != 0)
        return; // refused by the hook
    const Desc d = DescOf(entry);
    FUZZ_CHECK(d.type == TagShort || d.type == TagLong);
    // A short keeps the low 16 bits and reads back unsigned: 70000 returns as 4464, -1 as 65535.
    FUZZ_CHECK(back == (d.type == TagShort ? static_cast<int32_t>(static_cast<uint16_t>(value)) : value));
}

// Hands a loose entry to a list. The list slot may be empty; the add must then fail, yet still
// destroy the entry, which the fall of the live count by one shows.
void AddLoose(State &s, FuzzInput &in)
{
    const int list = in.byte() % ListSlots;
    const int slot = in.byte() % LooseSlots;
    TagEntry entry = s.loose[slot];
    const long live = TagLiveObjects();
    const int32_t result = TagListAdd(s.lists[list], entry);
    if (entry == nullptr) {
        FUZZ_CHECK(result != 0);
        return;
    }
    s.loose[slot] = nullptr; // consumed either way
    if (result == 0) {
        FUZZ_CHECK(s.lists[list] != nullptr);
        Remember(s, entry, list);
    } else {
        FUZZ_CHECK(TagLiveObjects() == live - 1);
    }
}

void Find(State &s, FuzzInput &in)
{
    const int list = in.byte() % ListSlots;
    const int32_t tag = PickTag(in);
    TagEntry found = TagListFind(s.lists[list], tag);
    if (found == nullptr)
        return;
    FUZZ_CHECK(DescOf(found).tag == tag);
    // The list still owns what it found; remembering the slot lets DestroyList drop the pointer in
    // time.
    Remember(s, found, list);
}

void Iterate(State &s, FuzzInput &in)
{
    TagList list = s.lists[in.byte() % ListSlots];
    const int32_t count = TagListCount(list);
    if (list == nullptr) {
        FUZZ_CHECK(count < 0 && TagListFirst(list) == nullptr);
        return;
    }
    int32_t seen = 0;
    // The bound ends the walk if the chain never does; seen then reaches count + 1 and the check
    // fails.
    for (TagEntry e = TagListFirst(list); e != nullptr && seen <= count; e = TagListNext(list, e))
        ++seen;
    FUZZ_CHECK(seen == count);
}

// Needs no pause of the hook, since a refusal by the hook gives the same answers.
void NullsRefused()
{
    int32_t value = 0;
    uint8_t buffer[8] = {};
    FUZZ_CHECK(TagListCreate(nullptr) != 0);
    FUZZ_CHECK(TagListDestroy(nullptr) != 0);
    FUZZ_CHECK(TagListAdd(nullptr, nullptr) != 0);
    FUZZ_CHECK(TagListFind(nullptr, 256) == nullptr);
    FUZZ_CHECK(TagSetLong(nullptr, 1) != 0);
    FUZZ_CHECK(TagSetValues(nullptr, 0, TagLong, 1, buffer) != 0);
    FUZZ_CHECK(TagGetLong(nullptr, &value) != 0);
    FUZZ_CHECK(TagGetValues(nullptr, 0, TagLong, 1, buffer) != 0);
    FUZZ_CHECK(TagGetInfo(nullptr, &value) != 0);
    FUZZ_CHECK(TagDestroy(nullptr) != 0);
    FUZZ_CHECK(TagSetInfo(nullptr, 8) != 0);
    FUZZ_CHECK(TagGetDesc(nullptr, nullptr, nullptr, nullptr, nullptr) != 0);
    FUZZ_CHECK(TagListNext(nullptr, nullptr) == nullptr);
}

void Step(State &s, FuzzInput &in)
{
    switch (in.byte() % 14) {
    case 0: {
        const int slot = in.byte() % ListSlots;
        // The slot must be emptied first, or the old list would be lost and counted as alive at
        // the end.
        DestroyList(s, slot);
        TagList made = nullptr;
        if (TagListCreate(&made) == 0) {
            FUZZ_CHECK(made != nullptr && TagListCount(made) == 0);
            s.lists[slot] = made;
        } else {
            FUZZ_CHECK(made == nullptr);
        }
        break;
    }
    case 1:
        DestroyList(s, in.byte() % ListSlots);
        break;
    case 2: {
        const int slot = in.byte() % LooseSlots;
        const int32_t tag = PickTag(in);
        const int32_t type = PickType(in);
        const int32_t flag = in.byte() & 1;
        if (s.loose[slot] != nullptr)
            FUZZ_CHECK(TagDestroy(s.loose[slot]) == 0);
        s.loose[slot] = TagCreate(tag, type, flag);
        // A known type may give null as well, when the hook refuses the call.
        if (ValueSize(type) == 0)
            FUZZ_CHECK(s.loose[slot] == nullptr);
        if (s.loose[slot] != nullptr) {
            const Desc d = DescOf(s.loose[slot]);
            FUZZ_CHECK(d.tag == tag && d.type == type && d.count == 0 && d.flag == flag);
        }
        break;
    }
    case 3:
        AddLoose(s, in);
        break;
    case 4: {
        // An entry some list owns stays with it.
        Ref &ref = s.refs[in.byte() % RefSlots];
        if (ref.entry != nullptr) {
            // The list picked may be the owner, another or none. Unlike a failed add of a loose
            // entry, this refusal must not consume the entry, so the Ref stays valid.
            FUZZ_CHECK(TagListAdd(s.lists[in.byte() % ListSlots], ref.entry) != 0);
            FUZZ_CHECK(TagDestroy(ref.entry) != 0);
        }
        break;
    }
    case 5:
        Find(s, in);
        break;
    case 6:
        SetAndGetLong(s, in);
        break;
    case 7:
    case 8:
        SetValues(s, in);
        break;
    case 9:
        GetValues(s, in);
        break;
    case 10: {
        TagEntry entry = PickEntry(s, in);
        const int32_t flags = in.i32();
        int32_t back = 0;
        if (TagSetInfo(entry, flags) == 0 && TagGetInfo(entry, &back) == 0)
            FUZZ_CHECK(back == flags);
        break;
    }
    case 11:
        Iterate(s, in);
        break;
    case 12:
        // Arms the hook afresh, counting from the next call; a byte of 0 disarms it.
        hookCalls = 0;
        hookFailAt = in.byte();
        break;
    case 13:
        NullsRefused();
        break;
    }
}
} // namespace

// The hook's counters are globals that outlive a run, so they are set anew here for an input to
// behave the same each time. The live count is compared with its value at the start, not with
// zero.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const long liveBefore = TagLiveObjects();
    FuzzInput in(data, size);
    hookCalls = 0;
    hookFailAt = in.byte();
    TagSetFaultHook(RefuseOne);
    State s;
    for (int steps = 0; !in.done() && steps < 4096; ++steps)
        Step(s, in);
    // The hook goes before the clean-up, where every destroy must succeed.
    TagSetFaultHook(nullptr);
    for (int slot = 0; slot < ListSlots; ++slot)
        DestroyList(s, slot);
    for (TagEntry &entry : s.loose)
        if (entry != nullptr)
            FUZZ_CHECK(TagDestroy(entry) == 0);
    FUZZ_CHECK(TagLiveObjects() == liveBefore);
    return 0;
}
