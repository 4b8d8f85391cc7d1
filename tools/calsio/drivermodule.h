// The driver as the tool hosts it: the module loaded with dlopen and its
// table of operations.  The tool never reads a CALS file by itself: every
// CALS file is read and written through this table (calsreader.h,
// calswriter.h).
#ifndef QEL_TOOLS_CALSIO_DRIVERMODULE_H
#define QEL_TOOLS_CALSIO_DRIVERMODULE_H

#include <string>

#include "qelcals.h"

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

#endif
