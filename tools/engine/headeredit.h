// The new header of a CALS file that `cals set` edits: the driver writes a
// header from the facts asked for, the records asked for are taken from it
// into the file's own header (calsio/headerpatch.h), or all of them with
// normalize, and the result is read back through the driver, which must
// find what was asked and everything else as it was.
#ifndef QEL_TOOLS_ENGINE_HEADEREDIT_H
#define QEL_TOOLS_ENGINE_HEADEREDIT_H

#include <string>
#include <string_view>
#include <vector>

#include "calsio/drivermodule.h"
#include "calsio/pagefacts.h"
#include "console/messages.h"

struct HeaderEdit {
    PageFacts facts;                       // the page's facts with the edits made
    std::vector<std::string_view> records; // the keywords of the records edited
    bool normalize = false;                // every record the driver's way
};

// The 2048 bytes the driver writes as the header of a page of these facts.
bool DriverHeader(const DriverModule &driver, const PageFacts &facts, const std::string &label, std::string *header,
                  Failure *failure);

// What the driver reads from a header (CalsHeaderSize).
bool DriverReading(const DriverModule &driver, const std::string &header, const std::string &label, PageFacts *facts,
                   Failure *failure);

// header (as the file holds it, read as original) edited: *edited.
bool EditHeader(const DriverModule &driver, const std::string &header, const PageFacts &original,
                const HeaderEdit &edit, const std::string &label, std::string *edited, Failure *failure);

#endif
