// A JBIG2 page for the tests that read JBIG2 images of PDFs, which no
// Debian tool writes: an embedded stream of page information and one
// immediate generic region coded with MMR, which is Group 4, so that any
// Group 4 data become a JBIG2 image that jbig2dec decodes.
#ifndef QEL_TESTS_JBIG2FIXTURE_H
#define QEL_TESTS_JBIG2FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

inline std::string Jbig2Mmr(uint32_t width, uint32_t length, const std::vector<uint8_t> &g4)
{
    std::string s;
    auto u32 = [&s](uint32_t v) {
        for (int i = 3; i >= 0; --i)
            s.push_back(char(v >> (8 * i)));
    };
    auto header = [&](uint32_t number, uint8_t type, uint32_t bytes) {
        u32(number);
        s.push_back(char(type)); // segment type, one-byte page association
        s.push_back(0);          // no referred-to segments
        s.push_back(1);          // page 1
        u32(bytes);
    };
    header(0, 48, 19); // page information
    u32(width), u32(length), u32(0), u32(0);
    s.append(3, '\0');
    header(1, 38, 18 + static_cast<uint32_t>(g4.size())); // immediate generic region
    u32(width), u32(length), u32(0), u32(0);
    s.push_back(0); // combination operator OR
    s.push_back(1); // MMR
    s.append(g4.begin(), g4.end());
    return s; // no end of page: PDF leaves it out
}

#endif
