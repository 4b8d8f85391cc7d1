// Calendar arithmetic on days since 1 January 1970 (proleptic Gregorian).

#include "dostime.h"

namespace {

// Converts between three forms of time: ticks since 1601, seconds and nanoseconds since 1970, and
// packed DOS fields. Both DOS conversions go through seconds since 1970, split into a day number
// and a second of the day, with the two civil-date functions turning day numbers into dates and
// back. Those two count years from 1 March, so that a leap day comes last in its year. No state is
// kept between calls, and a conversion that returns false leaves its outputs untouched.
constexpr int64_t TicksPerSecond = 10000000;
constexpr int64_t SecondsPerDay = 86400;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t EpochDifference = 11644473600;

// Days since 1970-01-01 of a civil date.
constexpr int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) noexcept
{
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    // With m counted from March, (153 * m + 2) / 5 is the number of days before month m: 0, 31,
    // 61, 92 for m = 0 to 3.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days. For 1 March 2000, era is 5 and dayOfEra 0, so 730485 -
    // 719468 gives 11017.
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

struct Civil {
    int64_t year;
    unsigned month, day;
};

constexpr Civil CivilFromDays(int64_t days) noexcept
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days before dividing by 365. The last term keeps day 146096, the end of
    // an era, in year 399 instead of 400.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2), month, day};
}

static_assert(DaysFromCivil(1970, 1, 1) == 0);
static_assert(DaysFromCivil(2000, 3, 1) == 11017);
static_assert(CivilFromDays(11017).year == 2000 && CivilFromDays(11017).month == 3);

constexpr unsigned DaysInMonth(int64_t year, unsigned month) noexcept
{
    constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : lengths[month - 1];
}

} // namespace

bool FileTimeToDosDateTime(QelFileTime fileTime, uint16_t *dosDate, uint16_t *dosTime) noexcept
{
    const int64_t seconds = static_cast<int64_t>(fileTime / TicksPerSecond) - EpochDifference;
    // Rounds down for times before 1970: second -1 becomes day -1 and second 86399 of it, never a
    // negative time of day.
    const int64_t days = (seconds >= 0 ? seconds : seconds - (SecondsPerDay - 1)) / SecondsPerDay;
    const int64_t ofDay = seconds - days * SecondsPerDay;
    const Civil date = CivilFromDays(days);
    if (date.year < 1980 || date.year > 2107)
        return false;
    *dosDate = static_cast<uint16_t>((date.year - 1980) << 9 | date.month << 5 | date.day);
    *dosTime = static_cast<uint16_t>(ofDay / 3600 << 11 | ofDay / 60 % 60 << 5 | ofDay % 60 / 2);
    return true;
}

bool DosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, QelFileTime *fileTime) noexcept
{
    const int64_t year = 1980 + (dosDate >> 9);
    const unsigned month = dosDate >> 5 & 0x0F;
    const unsigned day = dosDate & 0x1F;
    const unsigned hour = dosTime >> 11;
    const unsigned minute = dosTime >> 5 & 0x3F;
    const unsigned second = (dosTime & 0x1F) * 2;
    // The month is tested before DaysInMonth uses it as an index. Five bits of seconds can hold 30
    // and 31, which double to 60 and 62 and are refused.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return false;
    const int64_t seconds = DaysFromCivil(year, month, day) * SecondsPerDay + hour * 3600 + minute * 60 + second;
    *fileTime = static_cast<QelFileTime>(seconds + EpochDifference) * TicksPerSecond;
    return true;
}

bool FileTimeFromTimespec(const timespec &time, QelFileTime *fileTime) noexcept
{
    const int64_t seconds = static_cast<int64_t>(time.tv_sec) + EpochDifference;
    // The upper bound leaves a whole second of room, so adding the sub-second ticks cannot wrap
    // the 64-bit count.
    if (seconds < 0 || seconds > static_cast<int64_t>(UINT64_MAX / TicksPerSecond) - 1)
        return false;
    *fileTime = static_cast<QelFileTime>(seconds) * TicksPerSecond + static_cast<QelFileTime>(time.tv_nsec / 100);
    return true;
}

timespec FileTimeToTimespec(QelFileTime fileTime) noexcept
{
    timespec time{};
    time.tv_sec = static_cast<time_t>(static_cast<int64_t>(fileTime / TicksPerSecond) - EpochDifference);
    time.tv_nsec = static_cast<long>(fileTime % TicksPerSecond * 100);
    return time;
}
