// The driver as the tool hosts it: the module loaded with dlopen, its table
// of operations, and CALS documents read and written through that table
// only.  The tool never reads a CALS file by itself: the header's records
// too come through the driver.
#ifndef QEL_TOOLS_DRIVERHOST_H
#define QEL_TOOLS_DRIVERHOST_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "input.h"
#include "messages.h"
#include "qelcals.h"

// Size of a CALS header: the 16 records of 128 bytes that precede the data.
constexpr std::size_t CalsHeaderBytes = 2048;
// The largest counts and density a CALS header can state.
constexpr uint32_t CalsMaxPels = 999999;
constexpr uint32_t CalsMaxDensity = 9999;

class DriverModule {
public:
    // Loads the module at path (the default one when empty), calls its
    // QelIFSetup and checks the interface number.  Kept loaded for the life
    // of the process.
    bool Load(const std::string &path, std::string *error);
    const QelIFTable &ops() const { return table_; }
    const std::string &path() const { return path_; }

private:
    QelIFTable table_{};
    std::string path_;
};

// The module beside the tool: $ORIGIN/<libdir>/libqelcals.so.1 when
// installed, the build tree's driver/libqelcals.so.1 when run from there,
// else the bare name for the dynamic loader's search.
std::string DefaultDriverPath();

// A CALS file opened for reading: its document and its page.
class CalsReader {
public:
    explicit CalsReader(const DriverModule &driver) : ops_(driver.ops()) {}
    ~CalsReader();
    CalsReader(const CalsReader &) = delete;
    CalsReader &operator=(const CalsReader &) = delete;

    // The document: fails for a file that cannot be opened or is not CALS.
    bool OpenDocument(const InputFile &input, Failure *failure);
    // Its page, for reading: fails when the driver refuses the header.
    bool OpenPage(Failure *failure);
    bool Open(const InputFile &input, Failure *failure) { return OpenDocument(input, failure) && OpenPage(failure); }

    uint32_t width() const { return width_; }
    uint32_t length() const { return length_; }
    // The 2048 header bytes, read through the driver.  Works on an open
    // page, and after the page was refused, to say why.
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
    uint32_t width_ = 0;
    uint32_t length_ = 0;
    int64_t dataBytes_ = -1;
};

// What a new CALS page's header says.
struct PageSpec {
    uint32_t width = 0;
    uint32_t length = 0;
    uint32_t dpi = 0;         // 0: the driver's default
    int32_t orientation = 1;  // TIFF Orientation 1 to 4 (0, 90, 180, 270 degrees)
};

// A CALS file being written: the driver creates it (replacing what is
// there), writes the header from the page's tags, then the data.
class CalsWriter {
public:
    explicit CalsWriter(const DriverModule &driver) : ops_(driver.ops()) {}
    ~CalsWriter();
    CalsWriter(const CalsWriter &) = delete;
    CalsWriter &operator=(const CalsWriter &) = delete;

    // path is the file written, label the name messages use.
    bool Create(const std::string &path, const std::string &label, const PageSpec &spec, Failure *failure);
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
bool CheckPageSpec(const PageSpec &spec, const std::string &label, Failure *failure);

#endif
