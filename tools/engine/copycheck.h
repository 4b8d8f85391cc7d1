// Group 4 data copied from a sheet's reader to its writer are decoded in
// full on the way (decode only, no pels kept) so that a copy is kept only
// when its data give every row of the sheet: a truncated or damaged
// stream fails its file with the reason check gives ("data ends at row
// 185 of 1700") instead of being published as it stands.
//
// The decoding runs on a thread of its own beside the copy: each block the
// writer pulls is handed to it as well, and the result is waited for only
// once the writer has all the bytes.
#ifndef QEL_TOOLS_ENGINE_COPYCHECK_H
#define QEL_TOOLS_ENGINE_COPYCHECK_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "raster/raster.h"

class CopyCheck {
public:
    // verify false: the bytes pass untouched and nothing is decoded
    // (--no-verify).
    CopyCheck(const raster::Info &info, bool verify);
    ~CopyCheck(); // ends the decoding, whatever became of the copy
    CopyCheck(const CopyCheck &) = delete;
    CopyCheck &operator=(const CopyCheck &) = delete;

    // What the writer is to pull from: pull's bytes, each block handed to
    // the decoding too.  Once only.
    raster::ByteReader Tee(raster::ByteReader pull);
    // As Tee, but when verifying, up to `ahead` bytes are pulled and handed
    // to the decoding at once, before the writer asks for any: the
    // decoding then runs while the writer gets ready (its module loading)
    // instead of after.  The writer is served those bytes, then the rest
    // as Tee serves them; a failed read reaches it where it happened.
    // expected: the bytes the input says its stream holds (0 when it does
    // not say), so that they are read into one buffer of their size.  A
    // stream held whole is decoded where it lies, without a copy.
    raster::ByteReader TeeAhead(raster::ByteReader pull, std::size_t ahead, std::size_t expected = 0);
    // Waits for the decoding: false, with the reason in words, when the
    // bytes pulled do not give exactly the sheet's rows.  True when not
    // verifying.
    bool Passed(std::string *reason);
    bool verifying() const { return state_ != nullptr; }
    // Once Passed: the row (from 1) of the first zero-length run the
    // decoding met, 0 when none or when not verifying, so that the copy
    // can say so without decoding its data again.
    uint32_t firstZeroLengthRun() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

#endif
