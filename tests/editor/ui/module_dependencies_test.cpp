// The plug-in module must not pull GTK or WebKit into a host's process
// (GTK 3 aborts a host that has GTK 2 loaded): its dynamic dependencies, read
// from the ELF's DT_NEEDED entries.
#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Walks the section headers to the dynamic section and returns the library names in file order. An
// empty result also stands for a file that could not be read or is not 64-bit ELF, so callers must
// check for it.
std::vector<std::string> NeededLibraries(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> needed;
    if (bytes.size() < sizeof(Elf64_Ehdr)) return needed;
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof(header));
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return needed;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (header.e_shoff + header.e_shnum * sizeof(Elf64_Shdr) > bytes.size()) return needed;
    std::memcpy(sections.data(), bytes.data() + header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& section : sections) {
        // For a dynamic section, sh_link is the index of the string table that holds its names.
        if (section.sh_type != SHT_DYNAMIC || section.sh_link >= sections.size()) continue;
        const Elf64_Shdr& strings = sections[section.sh_link];
        // A trailing partial entry is ignored: with 16-byte entries, a size of 40 reads offsets 0
        // and 16 only.
        for (std::size_t off = 0; off + sizeof(Elf64_Dyn) <= section.sh_size; off += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, bytes.data() + section.sh_offset + off, sizeof(entry));
            if (entry.d_tag == DT_NULL) break;
            // d_val is an offset into the string table, not a file position.
            if (entry.d_tag == DT_NEEDED && strings.sh_offset + entry.d_un.d_val < bytes.size())
                needed.emplace_back(bytes.data() + strings.sh_offset + entry.d_un.d_val);
        }
    }
    return needed;
}

TEST(PluginModule, LinksNeitherGtkNorWebKit)
{
    const std::vector<std::string> needed = NeededLibraries(ORL_ORLUNE_BUNDLE "/Contents/x86_64-linux/Orlune.so");
    // Without this check an unreadable module would pass, since the loop below would have nothing
    // to test.
    ASSERT_FALSE(needed.empty()) << "not a readable ELF module";
    for (const std::string& lib : needed) {
        // Substrings match any version, so "gtk" catches libgtk-3.so.0.
        for (const char* banned : {"gtk", "gdk", "webkit", "javascriptcore", "soup"})
            EXPECT_EQ(lib.find(banned), std::string::npos) << lib;
    }
}

} // namespace
