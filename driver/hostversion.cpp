// The host version gate.  The file version of the loaded host library is
// read once per process from its version block and cached; an older host,
// or one whose block gives no version, is refused with a warning.  A host
// whose version cannot be found at all is trusted.

#include "hostversion.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <mutex>

#include "memblock.h"
#include "qelerror.h"
#include "qelhost.h"
#include "versioninfo.h"

namespace {
constexpr char HostModuleName[] = "libqeltiffn.so.1";
constexpr char TranslationPath[] = "\\VarFileInfo\\Translation";
constexpr char FileVersionPath[] = "\\StringFileInfo\\%04x%04x\\FileVersion";
constexpr char WarningCaption[] = "Can't load file driver";
constexpr char WarningText[] = "Couldn't load file driver for %s files.\n"
                               "It requires a QELTIFF library of version %d.%d or newer.\n"
                               "The loaded version of QELTIFF %s.\n"
                               "You may receive this warning for other file drivers also.";

// The driver's only process-wide state.  (-1, -1) not read yet; (0, -1) the
// version cannot be found; (0, 0) the block gives no version; else the
// version.  Written once, by the first check, before any check reads it.
std::atomic<int32_t> hostMajor{-1};
std::atomic<int32_t> hostMinor{-1};
std::once_flag hostVersionOnce;
std::atomic<const char *> moduleName{HostModuleName};

void Store(int32_t major, int32_t minor) noexcept
{
    hostMajor.store(major, std::memory_order_relaxed);
    hostMinor.store(minor, std::memory_order_relaxed);
}

// The full path of a loaded module, from the dynamic loader.
bool ModulePath(void *module, char *path, std::size_t size) noexcept
{
    link_map *map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
        return false;
    const int n = std::snprintf(path, size, "%s", map->l_name);
    return n > 0 && static_cast<std::size_t>(n) < size;
}

// The version read from a block copied into memory; (0, 0) when it gives
// none, (0, -1) when a query fails.
void ReadBlock(const void *block, uint32_t size) noexcept
{
    const void *value = nullptr;
    uint32_t length = 0;
    if (!VersionQueryValue(block, size, TranslationPath, &value, &length)) {
        Store(0, -1);
        return;
    }
    if (length < 4)
        return; // no translation: no version
    // The first translation: the language, then the code page.
    uint16_t pair[2];
    std::memcpy(pair, value, sizeof pair);
    char path[64];
    std::snprintf(path, sizeof path, FileVersionPath, unsigned{pair[0]}, unsigned{pair[1]});
    if (!VersionQueryValue(block, size, path, &value, &length)) {
        Store(0, -1);
        return;
    }
    if (length == 0)
        return;
    int32_t major = 0;
    int32_t minor = 0;
    HostVersionParse(static_cast<const char *>(value), length, &major, &minor);
    Store(major, minor);
}
} // namespace

void HostVersionSetModuleName(const char *name) noexcept
{
    moduleName.store(name != nullptr ? name : HostModuleName, std::memory_order_relaxed);
}

void HostVersionParse(const char *text, uint32_t length, int32_t *major, int32_t *minor) noexcept
{
    uint32_t at = 0;
    auto number = [&]() {
        int32_t n = 0;
        while (at < length && text[at] >= '0' && text[at] <= '9') {
            const int32_t digit = text[at] - '0';
            n = n > (INT32_MAX - digit) / 10 ? INT32_MAX : n * 10 + digit;
            ++at;
        }
        return n;
    };
    *major = number();
    *minor = 0;
    if (at < length && text[at] == '.') {
        ++at;
        *minor = number();
    }
}

void HostVersionRead() noexcept
{
    Store(0, 0);
    void *module = dlopen(moduleName.load(std::memory_order_relaxed), RTLD_LAZY | RTLD_NOLOAD);
    if (module == nullptr) {
        Store(0, -1);
        return;
    }
    char path[PATH_MAX];
    const bool havePath = ModulePath(module, path, sizeof path);
    dlclose(module); // only our own reference: the library stays loaded
    if (!havePath) {
        Store(0, -1);
        return;
    }
    const uint32_t size = VersionInfoSize(path);
    if (size == 0) {
        Store(0, -1);
        return;
    }
    void *block = MemAlloc(size, MemZeroInit);
    if (block == nullptr) {
        Store(0, -1);
        return;
    }
    if (VersionInfoRead(path, size, block))
        ReadBlock(block, size);
    MemFree(block);
}

int32_t HostVersionCheck(int16_t requiredMajor, int16_t requiredMinor, const char *description) noexcept
{
    // The first check reads the version; concurrent first checks wait for
    // it, and later ones see the cache as it was left.
    std::call_once(hostVersionOnce, [] {
        if (hostMajor.load(std::memory_order_relaxed) == -1 && hostMinor.load(std::memory_order_relaxed) == -1)
            HostVersionRead();
    });
    const int32_t major = hostMajor.load(std::memory_order_relaxed);
    const int32_t minor = hostMinor.load(std::memory_order_relaxed);
    if (minor == -1 && (major == -1 || major == 0))
        return 0;
    const bool noVersion = major == 0 && minor == 0;
    if (!noVersion && (major > requiredMajor || (major == requiredMajor && minor >= requiredMinor)))
        return 0;

    char phrase[48] = "has no version information";
    if (!noVersion)
        std::snprintf(phrase, sizeof phrase, "is version %d.%d", major, minor);
    char text[1024];
    std::snprintf(text, sizeof text, WarningText, description != nullptr ? description : "", int{requiredMajor},
                  int{requiredMinor}, phrase);
    HostWarning(WarningCaption, text);
    return QelErrHostTooOld;
}
