// The environment variables that bound URL transfers, as one table of
// names, defaults and the most each may hold, with their parser.  Header
// only and free of the rest of the file layer, so that the tool, which
// loads the driver rather than linking it, reads the same rules to warn
// about a value that will not be used as written.
#ifndef QEL_FILEIO_URLSETTINGS_H
#define QEL_FILEIO_URLSETTINGS_H

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

// The most seconds the client library takes for any of its time limits
// (it counts them in milliseconds in an int); more fails every transfer.
inline constexpr int64_t UrlSecondsMax = INT_MAX / 1000;
// A fetched document is held whole and positioned in 32 bits.
inline constexpr int64_t UrlBytesMax = INT32_MAX;

struct UrlSetting {
    const char *variable;
    int64_t fallback; // when unset or not a positive number
    int64_t max;      // larger values are taken as this
    const char *unit;
};

inline constexpr UrlSetting UrlTimeoutSetting{"QELCALS_URL_TIMEOUT", 300, UrlSecondsMax, "seconds"};
inline constexpr UrlSetting UrlMaxBytesSetting{"QELCALS_URL_MAX_BYTES", int64_t{256} << 20, UrlBytesMax, "bytes"};
inline constexpr const UrlSetting *UrlSettings[] = {&UrlTimeoutSetting, &UrlMaxBytesSetting};

enum class UrlSettingState {
    Unset,   // the fallback
    Taken,   // the number as written
    Clamped, // a larger number: the most taken
    Refused, // not a positive decimal number: the fallback
};

// The value a setting's text stands for (null: unset), and how it was read.
inline int64_t ReadUrlSetting(const UrlSetting &setting, const char *text, UrlSettingState *state) noexcept
{
    if (text == nullptr) {
        *state = UrlSettingState::Unset;
        return setting.fallback;
    }
    char *end = nullptr;
    errno = 0;
    const long long value = *text >= '0' && *text <= '9' ? std::strtoll(text, &end, 10) : 0;
    const bool overflow = errno == ERANGE && value == LLONG_MAX;
    if (end == nullptr || *end != '\0' || (errno != 0 && !overflow) || value <= 0) {
        *state = UrlSettingState::Refused;
        return setting.fallback;
    }
    if (overflow || value > setting.max) {
        *state = UrlSettingState::Clamped;
        return setting.max;
    }
    *state = UrlSettingState::Taken;
    return value;
}

#endif
