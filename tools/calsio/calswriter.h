// A CALS file being written through the driver: it creates the file
// (replacing what is there), writes the header from the page's tags, set
// from the page's facts before the first write, then the data.
#ifndef QEL_TOOLS_CALSIO_CALSWRITER_H
#define QEL_TOOLS_CALSIO_CALSWRITER_H

#include <cstddef>
#include <string>

#include "calsio/drivermodule.h"
#include "calsio/pagefacts.h"
#include "console/messages.h"

class CalsWriter {
public:
    explicit CalsWriter(const DriverModule &driver) : ops_(driver.ops()) {}
    ~CalsWriter();
    CalsWriter(const CalsWriter &) = delete;
    CalsWriter &operator=(const CalsWriter &) = delete;

    // path is the file written, label the name messages use.
    bool Create(const std::string &path, const std::string &label, const PageFacts &facts, Failure *failure);
    bool Write(const void *data, std::size_t count, Failure *failure);
    // Writes the header if no data came, and closes the file.
    bool Finish(Failure *failure);

private:
    void Release();

    const QelIFTable &ops_;
    std::string label_;
    QelCalsDoc *doc_ = nullptr;
    QelCalsPage *page_ = nullptr;
    int heldFd_ = -1;
    bool wrote_ = false;
};

// Checks what a header can state: counts of six digits, a density of four.
bool CheckPageFacts(const PageFacts &facts, const std::string &label, Failure *failure);

#endif
