// Where a batch puts each output, and which inputs it takes.
//
// Every input has a path below its operand (files::WalkEntry::relative):
// "dwg01/sheet01.cal" for a file found in a tree, the base name for a file
// named directly.  Its output has the same path below the output
// directory, with the output format's extension: the tree is mirrored, and
// files named directly land side by side as before.
#ifndef QEL_TOOLS_ENGINE_BATCHPLAN_H
#define QEL_TOOLS_ENGINE_BATCHPLAN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/formattable.h"

// The output's path below the output directory: relative with the
// format's extension in place of its own ("stdin.EXT" for "-").
std::string MirroredPath(const std::string &relative, const FormatRow &format);

// --shard K/N: the inputs whose relative path hashes to K of N.
struct Shard {
    uint32_t index = 0;
    uint32_t count = 1; // 1: every input
};
// "K/N" with 0 <= K < N (decimal, N up to 2^31); false for anything else.
bool ParseShard(const std::string &text, Shard *shard);
bool InShard(const Shard &shard, const std::string &relative);

// The outputs a run has handed out, so that a second input mapping to one
// of them fails naming the first.  Kept compact: a 64-bit hash per output
// in an open-addressed table and the first input's name in one arena, so a
// run over millions of files holds tens of bytes per file and nothing
// else that grows.
class OutputClaims {
public:
    // Claims output for input: true when no earlier input claimed it;
    // false with *first the input that did.
    bool Claim(const std::string &output, const std::string &input, std::string *first);

private:
    struct Slot {
        uint64_t hash = 0; // 0: empty (a real hash of 0 is stored as 1)
        uint64_t name = 0; // offset of the first input's name in names_
    };
    void Grow();

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
    std::string names_; // NUL-terminated names, one after the other
};

#endif
