// Planning a batch's outputs; see batchplan.h.

#include "engine/batchplan.h"

#include <charconv>

#include "walk.h"

// Only the last component can lose an extension: in "a.b/sheet" the dot lies before the name, so
// the path stays whole and the format's extension is appended.
std::string MirroredPath(const std::string &relative, const FormatRow &format)
{
    std::string path = relative == "-" ? std::string("stdin") : relative;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // "dwg01/.cal" or "sheet" keep their whole name; "sheet.cal" loses ".cal".
    if (dot != std::string::npos && dot > nameStart)
        path.resize(dot);
    // An empty path, or the lone "/" that the loop above leaves, has no name to extend.
    if (path.empty() || path.size() == nameStart)
        path += "output";
    return path + "." + format.name;
}

bool ParseShard(const std::string &text, Shard *shard)
{
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == text.size())
        return false;
    // The whole span must be digits that fit 32 bits: "4x" stops short of last, and an overflow
    // sets error.
    auto number = [](const char *first, const char *last, uint32_t *value) {
        const auto [end, error] = std::from_chars(first, last, *value);
        return error == std::errc() && end == last && *first != '+';
    };
    Shard parsed;
    const char *begin = text.data();
    if (!number(begin, begin + slash, &parsed.index) || !number(begin + slash + 1, begin + text.size(), &parsed.count))
        return false;
    // K counts from 0, so "3/4" is the last shard of four and "4/4" is refused; *shard is
    // untouched on failure.
    if (parsed.count == 0 || parsed.count > (1u << 31) || parsed.index >= parsed.count)
        return false;
    *shard = parsed;
    return true;
}

bool InShard(const Shard &shard, const std::string &relative)
{
    return shard.count <= 1 || files::ShardOf(relative, shard.count) == shard.index;
}

namespace {

// FNV-1a 64 with a final mix, so that the low bits the table uses depend
// on every byte.
uint64_t PathHash(const std::string &path)
{
    uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : path)
        h = (h ^ c) * 1099511628211ull;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h == 0 ? 1 : h;
}

} // namespace

// Doubling from 1024 keeps the size a power of two, which the mask needs. Slots are probed afresh
// because their place depends on the mask; name offsets stay valid.
void OutputClaims::Grow()
{
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot &slot : old) {
        if (slot.hash == 0)
            continue;
        std::size_t at = slot.hash & mask;
        while (slots_[at].hash != 0)
            at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

// Takes no lock itself; Run::Next calls it under walkLock_.
bool OutputClaims::Claim(const std::string &output, const std::string &input, std::string *first)
{
    // At most half the slots fill, so probing always meets an empty one: the 513th claim grows
    // 1024 to 2048. This also makes the first table.
    if ((used_ + 1) * 2 > slots_.size())
        Grow();
    const uint64_t hash = PathHash(output);
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    for (; slots_[at].hash != 0; at = (at + 1) & mask) {
        // Output text is not stored, so equal hashes count as the same output.
        if (slots_[at].hash == hash) {
            *first = names_.c_str() + slots_[at].name;
            return false;
        }
    }
    // The offset must be taken before the append moves the arena's end.
    slots_[at] = {hash, names_.size()};
    names_.append(input).push_back('\0');
    ++used_;
    return true;
}
