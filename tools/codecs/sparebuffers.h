// Large scratch buffers kept by each thread from one file to the next.
//
// A writer takes about 1.6 MB of buffers for every file (deflate's level
// buffer, blocks of rows, a chunk being filled).  Allocated afresh, each
// is mapped, zeroed by the kernel page by page and unmapped again, for
// every file of a batch; kept here, a worker's next file takes them back
// as they were.  Whoever takes one writes it before reading it.
#ifndef QEL_TOOLS_SPAREBUFFERS_H
#define QEL_TOOLS_SPAREBUFFERS_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace raster {

class SpareBuffers {
public:
    // A buffer of size bytes: a kept one when one is large enough (its
    // bytes whatever it last held), else a new one.
    static std::vector<uint8_t> Take(std::size_t size)
    {
        auto &kept = List();
        for (std::size_t i = 0; i < kept.size(); ++i)
            if (kept[i].size() >= size) {
                std::vector<uint8_t> v = std::move(kept[i]);
                kept.erase(kept.begin() + static_cast<long>(i));
                v.resize(size);
                return v;
            }
        return std::vector<uint8_t>(size);
    }
    // Keeps v for the thread's next file, up to a few buffers a thread.
    static void Give(std::vector<uint8_t> &&v)
    {
        auto &kept = List();
        if (v.capacity() == 0 || kept.size() >= kKept)
            return;
        v.resize(v.capacity());
        kept.push_back(std::move(v));
    }

private:
    static constexpr std::size_t kKept = 8;
    static std::vector<std::vector<uint8_t>> &List()
    {
        thread_local std::vector<std::vector<uint8_t>> kept;
        return kept;
    }
};

} // namespace raster

#endif
