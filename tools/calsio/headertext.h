// The 16 records of a CALS header as text to show, as the driver hands the
// header's bytes over.  For display and for words about a header the
// driver refused; every value the tool acts on comes from the page's tags
// (pagefacts.h), never from here.
#ifndef QEL_TOOLS_CALSIO_HEADERTEXT_H
#define QEL_TOOLS_CALSIO_HEADERTEXT_H

#include <string>
#include <string_view>
#include <vector>

// The records that are not blank, trailing padding (spaces, NULs, line
// ends) removed, as written otherwise.
std::vector<std::string> HeaderLines(const std::string &header);

// The records that are not blank as the tool's raw view of the header's
// text: the text before the first colon in lower case (without padding),
// and the value after it, trimmed.  A record without a colon has an empty
// keyword and its whole text as the value.  Never the value of a record
// the driver reads: for what the format's table names, the page's tags
// hold that.
struct RawRecord {
    std::string keyword;
    std::string value;
};
using RawHeader = std::vector<RawRecord>;
RawHeader RawRecords(const std::string &header);

// The value of the last record whose keyword is given (lower case; the
// header's may be in either case, the space after the colon optional),
// trimmed; false when no record has it.
bool FindRecordValue(const std::string &header, std::string_view keyword, std::string *value);

// Whether the header states a density the driver reads: an rdensty record
// (in any spelling the driver reads) of 1 to 9999 pels per inch.  The
// driver gives a page without one its default density; a conversion says
// so instead of passing that off as the sheet's.
bool HeaderStatesDensity(const std::string &header);

// Words for an rorient record that the driver read with the line
// direction absolute ("270,000", which the format does not define), or
// empty for any other.
std::string AbsoluteOrientationNote(const std::string &header);

// Why the driver refused a header whose document it opened, in words: the
// refusal comes from the raster type or the pel counts, and the records
// show which.  Empty when they show nothing.
std::string ExplainRefusal(const std::string &header);

#endif
