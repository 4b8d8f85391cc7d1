// File times and DOS dates and times.  A file time counts 100-nanosecond
// ticks since 1 January 1601, UTC; a DOS date packs (year - 1980) << 9 |
// month << 5 | day, a DOS time hour << 11 | minute << 5 | second / 2.  No
// time-zone conversion is made anywhere: what is stored is UTC.
#ifndef QEL_FILEIO_DOSTIME_H
#define QEL_FILEIO_DOSTIME_H

#include <cstdint>
#include <ctime>

using QelFileTime = uint64_t;

// False when the time lies outside 1980 to 2107, the years a DOS date holds.
bool FileTimeToDosDateTime(QelFileTime fileTime, uint16_t *dosDate, uint16_t *dosTime) noexcept;
// False when a field is out of range (month 0, 31 February, hour 24, ...).
bool DosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, QelFileTime *fileTime) noexcept;

// Between file times and the system's times; false when out of range.
bool FileTimeFromTimespec(const timespec &time, QelFileTime *fileTime) noexcept;
timespec FileTimeToTimespec(QelFileTime fileTime) noexcept;

#endif
