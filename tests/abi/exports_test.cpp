// The driver module exports exactly the setup function and the 23
// operations, read from the library's own dynamic symbol table.

#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tempdir.h"

namespace {
// Defined, global function and object symbols of a 64- or 32-bit ELF file.
template <typename Ehdr, typename Shdr, typename Sym>
std::set<std::string> DynamicSymbols(const std::vector<unsigned char> &file)
{
    // Structures are copied out of the byte buffer because their file offsets need not suit their
    // alignment.
    Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    std::vector<Shdr> sections(eh.e_shnum);
    std::memcpy(sections.data(), file.data() + eh.e_shoff, eh.e_shnum * sizeof(Shdr));
    std::set<std::string> names;
    for (const Shdr &sh : sections) {
        // The dynamic table lists what the loader can see; the ordinary symbol table may also name
        // internal functions.
        if (sh.sh_type != SHT_DYNSYM)
            continue;
        // For a symbol table, sh_link is the index of the section holding its names, and st_name
        // is an offset into that section.
        const char *strings = reinterpret_cast<const char *>(file.data() + sections[sh.sh_link].sh_offset);
        for (std::size_t off = 0; off + sizeof(Sym) <= sh.sh_size; off += sizeof(Sym)) {
            Sym sym;
            std::memcpy(&sym, file.data() + sh.sh_offset + off, sizeof sym);
            // The high four bits hold the binding and the low four the type: 0x12 is a global (1)
            // function (2).
            const int bind = sym.st_info >> 4;
            const int type = sym.st_info & 0xf;
            // Undefined entries are imports, and absolute ones can be version names, so neither
            // counts as an export. Weak definitions do count, since other modules can bind to them
            // too.
            if (sym.st_shndx != SHN_UNDEF && sym.st_shndx != SHN_ABS && (bind == STB_GLOBAL || bind == STB_WEAK) &&
                (type == STT_FUNC || type == STT_OBJECT))
                names.insert(strings + sym.st_name);
        }
    }
    return names;
}

// Chooses the 32- or 64-bit structures by the file's class byte. A file that is too short or lacks
// the ELF magic gives an empty set, which fails both tests below.
std::set<std::string> ExportsOf(const std::string &path)
{
    const std::vector<unsigned char> file = ReadFileBytes(path);
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0)
        return {};
    if (file[EI_CLASS] == ELFCLASS64)
        return DynamicSymbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(file);
    return DynamicSymbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(file);
}
} // namespace

TEST(Exports, DriverModuleExportsExactlyTheSetupAndTheOperations)
{
    const std::set<std::string> expected = {
        "QelIFSetup",           "QelCalsGetName",        "QelCalsNew",
        "QelCalsNew2",          "QelCalsFree",           "QelCalsError",
        "QelCalsDocOpen",       "QelCalsDocClose",       "QelCalsDocTags",
        "QelCalsDocPageCount",  "QelCalsDocPageCheck",   "QelCalsDocPageMove",
        "QelCalsDocPageDelete", "QelCalsPageOpen",       "QelCalsPageReset",
        "QelCalsPageClose",     "QelCalsPageTags",       "QelCalsPageRead",
        "QelCalsPageWrite",     "QelCalsPageGetData",    "QelCalsSetIOFns",
        "QelCalsGetIOFns",      "QelCalsGetFormatCount", "QelCalsGetFormatName",
    };
    // Comparing whole sets catches an extra export as well as a missing one, so a new operation
    // must be added to the list above.
    EXPECT_EQ(ExportsOf(QEL_DRIVER_MODULE), expected);
}

// Checks only that the listed names are present; further exports are allowed, apart from the fault
// hook.
TEST(Exports, HostLibraryExportsTheTagServices)
{
    const std::set<std::string> exports = ExportsOf(QEL_HOST_MODULE);
    for (const char *name :
         {"TagListCreate", "TagListDestroy", "TagCreate", "TagListAdd", "TagListFind", "TagSetLong", "TagSetValues",
          "TagGetLong", "TagGetValues", "TagGetInfo", "HostFormatCount", "HostFormatName"})
        EXPECT_EQ(exports.count(name), 1u) << name;
    // Internal helpers and test hooks stay hidden.
    EXPECT_EQ(exports.count("TagSetFaultHook"), 0u);
}
