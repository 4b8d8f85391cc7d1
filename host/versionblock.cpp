// The host library's version block: its file version as a tree of keyed
// nodes shaped like the used parts of a version resource (layout in
// qelhost.h).  The version text is a build setting, so that test builds of
// the library can carry other versions, an empty one, no translation, or no
// block at all (then HostVersionInfo is not defined and drivers find none).

#include <cstring>
#include <vector>

#include "qelhost.h"

#ifndef QEL_HOST_NO_VERSION_BLOCK

#ifndef QEL_HOST_FILE_VERSION
#define QEL_HOST_FILE_VERSION "1.110"
#endif

namespace {
// The one translation: U.S. English in the Western code page.
constexpr uint16_t Language = 0x0409;
constexpr uint16_t CodePage = 0x04e4;
constexpr char StringTableKey[] = "040904e4";

class BlockBuilder {
public:
    // Opens a node; children follow until Close.
    void Open(const char *key, uint16_t type, const void *value, std::size_t valueBytes, uint16_t valueLength)
    {
        starts_.push_back(bytes_.size());
        Put16(0); // length, patched by Close
        Put16(valueLength);
        Put16(type);
        PutBytes(key, std::strlen(key) + 1);
        Pad();
        PutBytes(value, valueBytes);
        Pad();
    }

    void Close()
    {
        const std::size_t start = starts_.back();
        starts_.pop_back();
        const auto length = static_cast<uint16_t>(bytes_.size() - start);
        std::memcpy(&bytes_[start], &length, sizeof length);
    }

    std::vector<unsigned char> Take() { return std::move(bytes_); }

private:
    void Put16(uint16_t v) { PutBytes(&v, sizeof v); }
    void PutBytes(const void *p, std::size_t n)
    {
        const auto *b = static_cast<const unsigned char *>(p);
        bytes_.insert(bytes_.end(), b, b + n);
    }
    void Pad()
    {
        while (bytes_.size() % 4 != 0)
            bytes_.push_back(0);
    }

    std::vector<unsigned char> bytes_;
    std::vector<std::size_t> starts_;
};

std::vector<unsigned char> BuildBlock()
{
    static constexpr char version[] = QEL_HOST_FILE_VERSION;
#ifdef QEL_HOST_NO_TRANSLATION
    static constexpr uint16_t *translations = nullptr;
    constexpr std::size_t translationBytes = 0;
#else
    static constexpr uint16_t translations[] = {Language, CodePage};
    constexpr std::size_t translationBytes = sizeof translations;
#endif
    BlockBuilder b;
    b.Open("VS_VERSION_INFO", HostVersionBinary, nullptr, 0, 0);
    b.Open("StringFileInfo", HostVersionBinary, nullptr, 0, 0);
    b.Open(StringTableKey, HostVersionBinary, nullptr, 0, 0);
    b.Open("FileVersion", HostVersionText, version, sizeof version, sizeof version - 1);
    b.Close();
    b.Close();
    b.Close();
    b.Open("VarFileInfo", HostVersionBinary, nullptr, 0, 0);
    b.Open("Translation", HostVersionBinary, translations, translationBytes, translationBytes);
    b.Close();
    b.Close();
    b.Close();
    return b.Take();
}
} // namespace

extern "C" const void *HostVersionInfo(uint32_t *size) noexcept
{
    // Built once, on first use; the initialisation is thread-safe.
    static const std::vector<unsigned char> block = [] {
        try {
            return BuildBlock();
        } catch (...) {
            return std::vector<unsigned char>{};
        }
    }();
    if (size != nullptr)
        *size = static_cast<uint32_t>(block.size());
    return block.empty() ? nullptr : block.data();
}

#endif
