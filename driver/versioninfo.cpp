// The version block of a loaded library: looked up by the symbol that the
// host library exports, then walked as the tree of nodes described in
// qelhost.h.  Every read of the tree stays within the node that holds it.

#include "versioninfo.h"

#include <cstring>
#include <dlfcn.h>
#include <strings.h>

#include "qelhost.h"

namespace {
constexpr std::size_t NodeWords = 6; // length, valueLength, type

// The block of the loaded library at path; null when there is none.
const void *LoadedBlock(const char *path, uint32_t *size) noexcept
{
    *size = 0;
    if (path == nullptr)
        return nullptr;
    void *module = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (module == nullptr)
        return nullptr;
    auto info = reinterpret_cast<QelVersionInfoFn>(dlsym(module, HostVersionInfoSymbol));
    const void *block = info != nullptr ? info(size) : nullptr;
    // The library stays loaded: the caller's own reference keeps it.
    dlclose(module);
    if (block == nullptr)
        *size = 0;
    return block;
}

uint16_t Read16(const unsigned char *p) noexcept
{
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::size_t Align4(std::size_t n) noexcept
{
    return (n + 3) & ~std::size_t{3};
}

// One node of the tree, resolved within the room its parent leaves.
struct Node {
    const unsigned char *base;
    std::size_t length;      // bytes of the whole node
    std::size_t valueLength; // as stored
    uint16_t type;
    const char *key;
    const unsigned char *value;
    std::size_t valueBytes; // bytes of the value area before padding
    std::size_t children;   // offset of the first child
};

bool ParseNode(const unsigned char *base, std::size_t room, Node *node) noexcept
{
    if (room < NodeWords)
        return false;
    node->base = base;
    node->length = Read16(base);
    node->valueLength = Read16(base + 2);
    node->type = Read16(base + 4);
    if (node->length < NodeWords || node->length > room)
        return false;
    const auto *key = reinterpret_cast<const char *>(base + NodeWords);
    const void *end = std::memchr(key, '\0', node->length - NodeWords);
    if (end == nullptr)
        return false;
    node->key = key;
    const std::size_t valueAt = Align4(NodeWords + std::strlen(key) + 1);
    // A text keeps its zero byte after valueLength characters.
    node->valueBytes = node->valueLength + (node->type == HostVersionText ? 1 : 0);
    if (valueAt > node->length || node->valueBytes > node->length - valueAt)
        return false;
    node->value = base + valueAt;
    if (node->type == HostVersionText && node->value[node->valueLength] != '\0')
        return false;
    node->children = Align4(valueAt + node->valueBytes);
    if (node->children > node->length)
        node->children = node->length;
    return true;
}

// The child of parent whose key is the path component [name, name + size).
bool FindChild(const Node &parent, const char *name, std::size_t size, Node *child) noexcept
{
    std::size_t at = parent.children;
    while (at + NodeWords <= parent.length) {
        if (!ParseNode(parent.base + at, parent.length - at, child))
            return false;
        if (std::strlen(child->key) == size && strncasecmp(child->key, name, size) == 0)
            return true;
        at += Align4(child->length);
    }
    return false;
}
} // namespace

uint32_t VersionInfoSize(const char *path) noexcept
{
    uint32_t size;
    LoadedBlock(path, &size);
    return size;
}

bool VersionInfoRead(const char *path, uint32_t size, void *block) noexcept
{
    uint32_t have;
    const void *source = LoadedBlock(path, &have);
    if (source == nullptr || block == nullptr || have > size)
        return false;
    std::memcpy(block, source, have);
    Node root;
    return ParseNode(static_cast<const unsigned char *>(block), have, &root);
}

bool VersionQueryValue(const void *block, uint32_t size, const char *path, const void **value,
                       uint32_t *length) noexcept
{
    if (block == nullptr || path == nullptr || value == nullptr || length == nullptr)
        return false;
    Node node;
    if (!ParseNode(static_cast<const unsigned char *>(block), size, &node))
        return false;
    const char *p = path;
    while (*p != '\0') {
        if (*p == '\\') {
            ++p;
            continue;
        }
        const char *end = std::strchr(p, '\\');
        const std::size_t size = end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
        Node child;
        if (!FindChild(node, p, size, &child))
            return false;
        node = child;
        p += size;
    }
    *value = node.value;
    *length = static_cast<uint32_t>(node.valueLength);
    return true;
}
