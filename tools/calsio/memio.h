// Bytes held in memory (standard input, read whole) served to the driver
// through an I/O table of the tool's own.
//
//     auto bytes = std::make_shared<const std::vector<uint8_t>>(...);
//     std::string name = MemIoRegister(bytes);     // the name to open
//     QelIOFns table = MemIoTable();
//     QelCalsSetIOFns(doc, &table);  ... TagFileName = name ...
//
// The table reads and seeks only: create and write are refused, so a
// document on it can never change the bytes.  Handles are indexes into a
// process-wide table under a mutex, so documents of several threads can
// use it at once.
#ifndef QEL_TOOLS_CALSIO_MEMIO_H
#define QEL_TOOLS_CALSIO_MEMIO_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qelcals.h"

using MemBytes = std::shared_ptr<const std::vector<uint8_t>>;

// Makes the bytes reachable under the name returned, for the process's life.
std::string MemIoRegister(MemBytes bytes);

// The read-only table over the registered names.
QelIOFns MemIoTable();

#endif
