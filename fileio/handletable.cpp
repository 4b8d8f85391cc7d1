// Handle = generation << 16 | slot.  Generations run from 1 to 0x7FFF, so
// every handle is at least 0x10000 (small made-up numbers never match) and
// the top bit stays clear.  Freed slots wait in a queue and fresh slots are
// preferred while few have been freed, so a slot's generation wraps only
// after millions of opens and a stale handle practically never comes back.

#include "handletable.h"

#include <mutex>

namespace {

constexpr int32_t SlotBits = 16;
constexpr uint32_t SlotCount = 1u << SlotBits;
constexpr uint32_t MaxGeneration = 0x7FFF;
constexpr uint32_t MinFreeBeforeReuse = 256;

struct Slot {
    QelFileRec *rec;
    uint16_t generation; // of the handle now (or last) in the slot; 0 when never used
};

struct Table {
    std::mutex lock;
    Slot slots[SlotCount];
    uint16_t freeQueue[SlotCount]; // ring of freed slots, oldest first
    uint32_t freeHead;
    uint32_t freeCount;
    uint32_t fresh; // slots below this have been used
};

Table table;

int32_t Encode(uint32_t slot, uint32_t generation) noexcept
{
    return static_cast<int32_t>(generation << SlotBits | slot);
}

// The slot of a live handle, or -1.
int32_t Find(int32_t handle) noexcept
{
    if (handle < 0)
        return -1;
    const uint32_t slot = static_cast<uint32_t>(handle) & (SlotCount - 1);
    const uint32_t generation = static_cast<uint32_t>(handle) >> SlotBits;
    const Slot &entry = table.slots[slot];
    if (entry.rec == nullptr || generation == 0 || entry.generation != generation)
        return -1;
    return static_cast<int32_t>(slot);
}

} // namespace

int32_t HandleTableAdd(QelFileRec *rec) noexcept
{
    std::lock_guard<std::mutex> guard(table.lock);
    uint32_t slot;
    if (table.fresh < SlotCount && (table.freeCount < MinFreeBeforeReuse))
        slot = table.fresh++;
    else if (table.freeCount > 0) {
        slot = table.freeQueue[table.freeHead];
        table.freeHead = (table.freeHead + 1) % SlotCount;
        --table.freeCount;
    } else
        return -1;
    Slot &entry = table.slots[slot];
    entry.generation = static_cast<uint16_t>(entry.generation >= MaxGeneration ? 1 : entry.generation + 1);
    entry.rec = rec;
    return Encode(slot, entry.generation);
}

QelFileRec *HandleTableGet(int32_t handle) noexcept
{
    std::lock_guard<std::mutex> guard(table.lock);
    const int32_t slot = Find(handle);
    return slot < 0 ? nullptr : table.slots[slot].rec;
}

QelFileRec *HandleTableRemove(int32_t handle) noexcept
{
    std::lock_guard<std::mutex> guard(table.lock);
    const int32_t slot = Find(handle);
    if (slot < 0)
        return nullptr;
    QelFileRec *rec = table.slots[slot].rec;
    table.slots[slot].rec = nullptr;
    table.freeQueue[(table.freeHead + table.freeCount) % SlotCount] = static_cast<uint16_t>(slot);
    ++table.freeCount;
    return rec;
}
