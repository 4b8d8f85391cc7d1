// The records of a CALS header as the tool knows them: one row per record
// the tool shows or carries, with its keyword, its place among the 16
// records, and the driver's page tag that holds its value.
//
// The text records (document identity and notes) are the driver's ASCII
// page tags (TagCalsSrcDocId ...): the driver fills them from the header
// it reads, and writes the ones a host sets before the first write of a
// page (absent or empty: "NONE").  An older driver that does not know them
// adds no such entries; the tool then takes the records as absent.  The value records come from the standard tags: the pel counts
// from ImageWidth and ImageLength, the density from XResolution, the
// orientation from Orientation.  The tool never reads a value out of the
// header's text itself: the driver's reading is the only one.
#ifndef QEL_TOOLS_CALSIO_RECORDTAGS_H
#define QEL_TOOLS_CALSIO_RECORDTAGS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qeltags.h"

// Size of a CALS header: 16 records of 128 bytes before the data.
constexpr std::size_t CalsRecordBytes = 128;
constexpr std::size_t CalsRecordCount = 16;
constexpr std::size_t CalsHeaderBytes = CalsRecordBytes * CalsRecordCount;

enum class RecordKind {
    Text,  // free text, carried from input to output
    Value, // a value the driver reads into a standard tag
};

struct HeaderRecordRow {
    std::string_view keyword; // lower case, without the colon
    int32_t index;            // 0 to 15
    int32_t tag;              // the page tag of its value
    RecordKind kind;
};

inline constexpr HeaderRecordRow HeaderRecordRows[] = {
    {"srcdocid", 0, TagCalsSrcDocId, RecordKind::Text},
    {"dstdocid", 1, TagCalsDstDocId, RecordKind::Text},
    {"txtfilid", 2, TagCalsTxtFilId, RecordKind::Text},
    {"figid", 3, TagCalsFigId, RecordKind::Text},
    {"srcgph", 4, TagCalsSrcGph, RecordKind::Text},
    {"doccls", 5, TagCalsDocCls, RecordKind::Text},
    {"rtype", 6, 0, RecordKind::Value}, // the driver serves type 1 only
    {"rorient", 7, TagOrientation, RecordKind::Value},
    {"rpelcnt", 8, TagImageWidth, RecordKind::Value}, // and TagImageLength
    {"rdensty", 9, TagXResolution, RecordKind::Value},
    {"notes", 10, TagCalsNotes, RecordKind::Text},
};

constexpr std::size_t HeaderRecordRowCount = std::size(HeaderRecordRows);

// The row of a keyword (lower case), or null.
const HeaderRecordRow *FindHeaderRecord(std::string_view keyword);

#endif
