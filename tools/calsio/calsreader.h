// A CALS file opened for reading through the driver: its document, its
// page, the page's facts from its tags, the header's bytes for display,
// and the Group 4 data.
#ifndef QEL_TOOLS_CALSIO_CALSREADER_H
#define QEL_TOOLS_CALSIO_CALSREADER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "calsio/drivermodule.h"
#include "calsio/input.h"
#include "calsio/pagefacts.h"
#include "console/messages.h"

class CalsReader {
public:
    explicit CalsReader(const DriverModule &driver) : ops_(driver.ops()) {}
    ~CalsReader();
    CalsReader(const CalsReader &) = delete;
    CalsReader &operator=(const CalsReader &) = delete;

    // The document: fails for a file that cannot be opened or is not CALS.
    bool OpenDocument(const InputFile &input, Failure *failure);
    // Its page, for reading: fails when the driver refuses the header,
    // with the records' words for why.
    bool OpenPage(Failure *failure);
    bool Open(const InputFile &input, Failure *failure) { return OpenDocument(input, failure) && OpenPage(failure); }

    // What the driver read from the header, from the open page's tags.
    const PageFacts &facts() const { return facts_; }
    uint32_t width() const { return facts_.width; }
    uint32_t length() const { return facts_.length; }
    // The 2048 header bytes, read through the driver, for display.  Works
    // on an open page, and after the page was refused, to say why.
    bool ReadHeader(std::string *header, Failure *failure);
    // The next image bytes: how many were delivered (fewer than count only
    // at the end), 0 once the data are used up, -1 on failure.
    int64_t Read(void *buffer, std::size_t count, Failure *failure);
    // Bytes of image data after the header, -1 when unknown (URLs).
    int64_t DataBytes() const { return dataBytes_; }

private:
    bool ReadHeaderFrom(QelCalsPage *page, std::string *header, Failure *failure);

    const QelIFTable &ops_;
    std::string label_;
    QelCalsDoc *doc_ = nullptr;
    QelCalsPage *page_ = nullptr;
    int heldFd_ = -1; // keeps a long name reachable under a short one
    PageFacts facts_;
    int64_t dataBytes_ = -1;
};

#endif
