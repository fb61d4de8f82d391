/*
 * Checks a 32-bit ELF image's tables against the size of its file before the rest of the analysis
 * reads them. checkLayout goes from the section headers to the program headers, then to the
 * section name table and the contents of each section, and the first part that fails ends it with
 * an ElfError. The order matters: a later step reads through libelf what an earlier one has shown
 * to be in the file. Layout carries the image, file size and path that the range checks and
 * messages share.
 */
#include "ElfLayout.h"

#include <libelf.h>

#include <cstdint>

namespace vostrel::stack {
namespace {

constexpr uint64_t kProgramHeaderBytes = sizeof(Elf32_Phdr);  // of a 32-bit image
constexpr uint64_t kSectionHeaderBytes = sizeof(Elf32_Shdr);

class Layout {
public:
    Layout(Elf* elf, size_t fileSize, const std::string& path) : elf_(elf), fileSize_(fileSize), path_(path) {}

    // what: "the section headers" (plural) or "the section .text".
    void within(const std::string& what, bool plural, uint64_t offset, uint64_t bytes) const {
        // Both at most 32 bits wide in a 32-bit image: the sum cannot wrap.
        if (offset + bytes <= fileSize_) return;
        // A part may end exactly at the end of the file: 40 bytes at offset 60 pass in a file of
        // 100 bytes, 41 do not.
        throw damaged(what + " (offset " + std::to_string(offset) + ", " + std::to_string(bytes) + " bytes) " +
                      (plural ? "lie" : "lies") + " past the end of the file (" + std::to_string(fileSize_) +
                      " bytes)");
    }

    GElf_Shdr section(size_t index) const {
        GElf_Shdr sh;
        Elf_Scn* scn = elf_getscn(elf_, index);
        if (!scn || !gelf_getshdr(scn, &sh))
            throw damaged("section " + std::to_string(index) + "'s header cannot be read: " + libelfSays());
        return sh;
    }

    // A section's contents, when the header says they are in the file.
    void contents(size_t index, const std::string& what) const {
        // SHT_NOBITS sections such as .bss have a size in memory but no bytes in the file, so a
        // large one in a small file is no damage. An empty section's offset is not checked either.
        const GElf_Shdr sh = section(index);
        if (sh.sh_type != SHT_NOBITS && sh.sh_size > 0) within(what, false, sh.sh_offset, sh.sh_size);
    }

    ElfError damaged(const std::string& what) const { return damagedImage(path_, what); }

private:
    Elf* elf_;
    size_t fileSize_;
    // A reference, so the path must outlive the Layout; checkLayout's local one ends before its
    // argument does.
    const std::string& path_;
};

}  // namespace

std::string libelfSays() {
    // A std::string cannot be built from a null pointer, hence the fallback. Call this before any
    // other libelf call can replace the last error.
    const char* message = elf_errmsg(-1);
    return message ? message : "no reason given";
}

ElfError damagedImage(const std::string& path, const std::string& what) {
    return ElfError(path + ": a damaged image: " + what);
}

void checkLayout(Elf* elf, const GElf_Ehdr& header, size_t fileSize, const std::string& path) {
    const Layout layout(elf, fileSize, path);
    if (header.e_shoff == 0)
        throw ElfError(path + ": has no section headers, so no symbol table; the analysis needs the function symbols");
    // The range below is the count times this size, so another entry size would make it wrong.
    if (header.e_shentsize != kSectionHeaderBytes)
        throw layout.damaged("section headers of " + std::to_string(header.e_shentsize) + " bytes each, not " +
                             std::to_string(kSectionHeaderBytes));
    // More sections than the header's field holds: the first section
    // header has their number.
    if (header.e_shnum == 0) layout.within("the first section header", false, header.e_shoff, kSectionHeaderBytes);
    size_t sections = 0;
    if (elf_getshdrnum(elf, &sections) != 0)
        throw layout.damaged("its section headers cannot be counted: " + libelfSays());
    // With e_shnum at 12, twelve headers of 40 bytes need 480 bytes from e_shoff. With e_shnum at
    // 0 libelf's own count is taken, and the comparison below holds by itself.
    const uint64_t expected = header.e_shnum != 0 ? header.e_shnum : sections;
    layout.within("the section headers", true, header.e_shoff, expected * kSectionHeaderBytes);
    if (sections != expected)
        throw layout.damaged("libelf reads " + std::to_string(sections) + " of its " + std::to_string(expected) +
                             " section headers");

    // More program headers than the header's field holds: the first section
    // header has their number.
    size_t programHeaders = header.e_phnum;
    if (programHeaders == PN_XNUM && elf_getphdrnum(elf, &programHeaders) != 0)
        throw layout.damaged("its program headers cannot be counted: " + libelfSays());
    // Without program headers the entry size is not looked at.
    if (programHeaders > 0) {
        if (header.e_phentsize != kProgramHeaderBytes)
            throw layout.damaged("program headers of " + std::to_string(header.e_phentsize) + " bytes each, not " +
                                 std::to_string(kProgramHeaderBytes));
        layout.within("the program headers", true, header.e_phoff, programHeaders * kProgramHeaderBytes);
    }

    // The names come from the section name table: it goes first.
    size_t names = 0;
    if (elf_getshdrstrndx(elf, &names) != 0)
        throw layout.damaged("the index of its section name table cannot be read: " + libelfSays());
    // Has to hold before the index is used to fetch a section header.
    if (names >= sections)
        throw layout.damaged("the section name table is section " + std::to_string(names) + " of " +
                             std::to_string(sections));
    if (names != SHN_UNDEF) layout.contents(names, "the section name table");
    // Section 0 is the reserved null entry. A section without a readable name is reported by its
    // number.
    for (size_t i = 1; i < sections; ++i) {
        const char* name = names != SHN_UNDEF ? elf_strptr(elf, names, layout.section(i).sh_name) : nullptr;
        layout.contents(i, name && *name ? "the section " + std::string(name) : "section " + std::to_string(i));
    }
}

}  // namespace vostrel::stack
