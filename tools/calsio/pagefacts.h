// What a page states about itself, whatever format it came from: size,
// density, orientation and the text records.  A CALS page's facts are its
// page tags, read and set through the tag services; the other formats'
// readers and writers map theirs onto the same record.
#ifndef QEL_TOOLS_CALSIO_PAGEFACTS_H
#define QEL_TOOLS_CALSIO_PAGEFACTS_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "format/orientation.h"
#include "format/records.h"
#include "qeltags.h"

// The largest counts and density a CALS header can state.
constexpr uint32_t CalsMaxPels = 999999;
constexpr uint32_t CalsMaxDensity = 9999;

struct PageFacts {
    uint32_t width = 0;
    uint32_t length = 0;
    uint32_t dpi = 0;  // pels per inch; 0 when the source does not say
    uint32_t dpiY = 0; // down the page, when the source states it apart; 0: as dpi
    Orientation orientation = CalsNormalOrientation;
    // The text records by row of CalsRecords (Text rows only); empty
    // when the source has none.
    std::array<std::optional<std::string>, CalsRecordRowCount> texts;

    // The text of a record by keyword ("figid"), or null.
    const std::string *Text(std::string_view keyword) const;
    void SetText(std::string_view keyword, std::string text);
};

// Reads a page's facts from its tag list: 0, or the tag services' code.
int32_t ReadPageFacts(TagList tags, PageFacts *facts);

// Sets a new page's tags from the facts (width, length, orientation, the
// density when stated, the texts present): 0, or a code.
int32_t WritePageFacts(TagList tags, const PageFacts &facts);

#endif
