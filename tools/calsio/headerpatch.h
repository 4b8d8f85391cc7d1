// Edits of a CALS header as the file holds it: only the records asked for
// change, each taken whole from a header the driver wrote with the new
// values, so the driver's formatting is the only one; every other record
// (unknown ones, a scanner's record in slot 12, a rorient written another
// way, NUL or CR LF padding) keeps its bytes.
#ifndef QEL_TOOLS_CALSIO_HEADERPATCH_H
#define QEL_TOOLS_CALSIO_HEADERPATCH_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// header (CalsHeaderSize) with the records of the keywords given (lower
// case, "figid") replaced by those of canonical, a header as the driver
// writes it.  Each record of that keyword is replaced (the keyword in any
// letter case at column 0, "srcdocid" also spelt "scrdocid"), its padding
// kept where the new text leaves room; a keyword the header lacks goes to
// the record the driver gives it when that one is blank, else to the first
// blank record.  False with *error when canonical lacks a keyword or the
// header has no blank record left for one.
bool PatchHeader(const std::string &header, const std::string &canonical, const std::vector<std::string_view> &keywords,
                 std::string *patched, std::string *error);

// A record that differs between two headers: its index (0 to 15) and its
// text before and after, trailing padding removed.
struct RecordChange {
    std::size_t index;
    std::string before;
    std::string after;
};
std::vector<RecordChange> ChangedRecords(const std::string &before, const std::string &after);

#endif
