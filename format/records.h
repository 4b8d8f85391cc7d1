// The records of a CALS Type 1 header: sixteen 128-byte ASCII records, each
// a keyword (a name and a colon, a space after it as written) and its
// value, padded with spaces.  One row per record the format names: its
// keyword, another spelling files use, its place among the sixteen, the
// page tag its value travels in, whether a header needs it, and the kind
// of value it holds.
//
// Header-only and constexpr, like orientation.h beside it: the driver's
// reader and writer attach their behaviour to these rows by kind, and the
// command-line tool (which loads the driver as a module and so cannot link
// its internals) walks the same rows for its options, its lint and the
// records it shows.  A new text record is one row here.
#ifndef QEL_FORMAT_RECORDS_H
#define QEL_FORMAT_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qeltags.h"

// The header's layout.
inline constexpr int32_t CalsRecordSize = 128;
inline constexpr int32_t CalsRecordCount = 16;
inline constexpr int32_t CalsHeaderSize = CalsRecordSize * CalsRecordCount;

enum class CalsValueKind {
    Text,        // free text: the document's identity and notes
    RasterType,  // rtype: 1 for Type 1, the only one served
    Orientation, // rorient: TIFF Orientation (orientation.h)
    PelCount,    // rpelcnt: ImageWidth and ImageLength
    Density,     // rdensty: XResolution, pels per inch
};

struct CalsRecord {
    std::string_view keyword; // without its colon, lower case as written
    std::string_view alias;   // a misspelling files hold, read as the keyword; or empty
    int32_t index;            // 0 to 15: where the writer puts it; one row per index
    int32_t tag;              // the page tag of its value (the first, for the pel counts); 0: none
    bool required;            // a header without it is refused
    CalsValueKind kind;
};

// In record order; records 11 to 15 have no row and are written blank.
inline constexpr CalsRecord CalsRecords[] = {
    {"srcdocid", "scrdocid", 0, TagCalsSrcDocId, false, CalsValueKind::Text},
    {"dstdocid", "", 1, TagCalsDstDocId, false, CalsValueKind::Text},
    {"txtfilid", "", 2, TagCalsTxtFilId, false, CalsValueKind::Text},
    {"figid", "", 3, TagCalsFigId, false, CalsValueKind::Text},
    {"srcgph", "", 4, TagCalsSrcGph, false, CalsValueKind::Text},
    {"doccls", "", 5, TagCalsDocCls, false, CalsValueKind::Text},
    {"rtype", "", 6, 0, true, CalsValueKind::RasterType},
    {"rorient", "", 7, TagOrientation, false, CalsValueKind::Orientation},
    {"rpelcnt", "", 8, TagImageWidth, true, CalsValueKind::PelCount},
    {"rdensty", "rdensity", 9, TagXResolution, false, CalsValueKind::Density},
    {"notes", "", 10, TagCalsNotes, false, CalsValueKind::Text},
};

inline constexpr std::size_t CalsRecordRowCount = sizeof CalsRecords / sizeof CalsRecords[0];

// The row of a keyword as written in the table (lower case, no alias), or
// null.
constexpr const CalsRecord *CalsRecordNamed(std::string_view keyword) noexcept
{
    for (const CalsRecord &row : CalsRecords)
        if (row.keyword == keyword)
            return &row;
    return nullptr;
}

// The row of a kind of value other than text, each of which has one row
// (the rpelcnt row for the pel counts, ...).
constexpr const CalsRecord &CalsRecordOf(CalsValueKind kind) noexcept
{
    for (const CalsRecord &row : CalsRecords)
        if (row.kind == kind)
            return row;
    return CalsRecords[0];
}

// The row's place in CalsRecords.
constexpr std::size_t CalsRecordRow(const CalsRecord &row) noexcept
{
    return static_cast<std::size_t>(&row - CalsRecords);
}

// The columns a row's keyword takes as written: its name, the colon and a
// space; a text longer than the rest of the record cannot be written.
constexpr int32_t CalsKeywordColumns(const CalsRecord &row) noexcept
{
    return static_cast<int32_t>(row.keyword.size()) + 2;
}
constexpr int32_t CalsTextLimit(const CalsRecord &row) noexcept
{
    return CalsRecordSize - CalsKeywordColumns(row);
}

#endif
