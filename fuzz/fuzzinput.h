// Reads a fuzz target's input as a stream of choices.  Past the end every
// read yields zeros, so a target never runs out of decisions; done() tells
// it to stop.
#ifndef QEL_FUZZ_FUZZINPUT_H
#define QEL_FUZZ_FUZZINPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

class FuzzInput {
public:
    FuzzInput(const uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    bool done() const { return pos_ >= size_; }
    std::size_t remaining() const { return size_ - pos_; }

    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | static_cast<uint32_t>(u16()) << 16; }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    bool flag() { return (byte() & 1) != 0; }

    // Copies up to count bytes of the input into out (zeros past the end);
    // returns how many came from the input.
    std::size_t take(void *out, std::size_t count)
    {
        const std::size_t n = count < remaining() ? count : remaining();
        if (n > 0)
            std::memcpy(out, data_ + pos_, n);
        std::memset(static_cast<uint8_t *>(out) + n, 0, count - n);
        pos_ += n;
        return n;
    }

private:
    const uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A broken promise of the code under test: report it and abort, so that
// libFuzzer keeps the input and a replay fails.
#define FUZZ_CHECK(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                              \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

#endif
