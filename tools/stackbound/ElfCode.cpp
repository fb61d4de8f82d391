/*
 * Reads a linked ARM image through libelf into plain tables and answers lookups by address and
 * name from them. fromFile checks the file's kind and layout first, then goes through the sections
 * once, copying read-only contents and sorting symbols into mapping marks, functions and other
 * names. After that it orders the functions by address, folds aliases together and fills in zero
 * sizes. The lookups depend on that order and on the copies, and need neither libelf nor the file
 * any more.
 */
#include "ElfCode.h"

#include <cxxabi.h>
#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ElfLayout.h"
#include "InputFile.h"

namespace vostrel::stack {
namespace {

struct ElfCloser {
    void operator()(Elf* elf) const { elf_end(elf); }
};

// The demangler returns memory from malloc, so it must go back through free and not delete.
struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }  // NOLINT(cppcoreguidelines-no-malloc)
};

std::string demangle(const std::string& name) {
    // Only names with the C++ prefix go to the demangler, which would also read a bare type code:
    // a C function called "f" would come back as "float".
    if (name.rfind("_Z", 0) != 0) return name;
    int status = 0;
    const std::unique_ptr<char, FreeDeleter> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status));
    return status == 0 && text ? std::string(text.get()) : name;
}

// The symbols of a symbol table whose header describes whole symbols in a
// string table; the layout check has found its bytes in the file.
size_t symbolCount(Elf* elf, const GElf_Shdr& sh, const std::string& path) {
    constexpr size_t kSymbolBytes = sizeof(Elf32_Sym);
    if (sh.sh_entsize != kSymbolBytes)
        throw damagedImage(path, "the symbol table's entries are " + std::to_string(sh.sh_entsize) + " bytes, not " +
                                     std::to_string(kSymbolBytes));
    // With 16-byte symbols, a table of 40 bytes holds two and half of a third, and is refused here
    // so that the division below is exact.
    if (sh.sh_size % kSymbolBytes != 0)
        throw damagedImage(path, "the symbol table (" + std::to_string(sh.sh_size) + " bytes) ends inside a symbol");
    GElf_Shdr strings;
    Elf_Scn* linked = elf_getscn(elf, sh.sh_link);
    // The order of the tests matters: strings is filled in by gelf_getshdr, so its type can be
    // looked at only after that call has succeeded.
    if (sh.sh_link == SHN_UNDEF || !linked || !gelf_getshdr(linked, &strings) || strings.sh_type != SHT_STRTAB)
        throw damagedImage(path, "the symbol table's names are in section " + std::to_string(sh.sh_link) +
                                     ", which is no string table");
    return sh.sh_size / kSymbolBytes;
}

}  // namespace

std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

std::string offsetIn(const Function& f, uint32_t address) {
    char offset[32];
    std::snprintf(offset, sizeof offset, "+0x%x", address - f.address);
    return f.readable + offset;
}

std::string placeIn(const Function& f, uint32_t address) { return offsetIn(f, address) + " (" + hex32(address) + ")"; }

ElfCode ElfCode::fromFile(const std::string& path) {
    std::string bytes = readInputFile<ElfError>(
        path, kMaxFileSize, "an image file",
        "more than " + std::to_string(kMaxFileSize) + " bytes, too large for an image");
    // libelf requires this call before its other functions are used.
    if (elf_version(EV_CURRENT) == EV_NONE) throw ElfError("libelf cannot be initialised");
    // A file cut short just after the ELF magic is reported as damaged, not as some other kind of
    // file.
    if (bytes.size() >= SELFMAG && bytes.size() < sizeof(Elf32_Ehdr) && bytes.compare(0, SELFMAG, ELFMAG) == 0)
        throw damagedImage(path, "the file (" + std::to_string(bytes.size()) + " bytes) ends inside the ELF header");
    // The handle works on the memory of bytes, so bytes must outlive it; declared later, it is
    // destroyed first.
    const std::unique_ptr<Elf, ElfCloser> elf(elf_memory(bytes.data(), bytes.size()));
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF) throw ElfError(path + ": not an ELF file");
    GElf_Ehdr header;
    if (!gelf_getehdr(elf.get(), &header)) throw ElfError(path + ": unreadable ELF header");
    if (header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_ident[EI_DATA] != ELFDATA2LSB)
        throw ElfError(path + ": not a 32-bit little-endian ELF file");
    if (header.e_machine != EM_ARM) throw ElfError(path + ": not an ARM image");
    if (header.e_type != ET_EXEC) throw ElfError(path + ": not a linked executable");
    checkLayout(elf.get(), header, bytes.size(), path);

    ElfCode code;
    code.path_ = path;
    // Bit 0 of an ARM entry address selects Thumb and is no part of the address: 0x80101 means
    // Thumb code at 0x80100.
    code.entry_ = static_cast<uint32_t>(header.e_entry) & ~1u;
    code.entryThumb_ = (header.e_entry & 1u) != 0;

    std::vector<Function> functions;
    size_t symbolTables = 0;
    Elf_Scn* section = nullptr;
    while ((section = elf_nextscn(elf.get(), section)) != nullptr) {
        GElf_Shdr sh;
        if (!gelf_getshdr(section, &sh)) throw ElfError(path + ": unreadable section header");
        if (sh.sh_type == SHT_PROGBITS && (sh.sh_flags & SHF_ALLOC) && !(sh.sh_flags & SHF_WRITE) && sh.sh_size > 0) {
            Elf_Data* data = elf_getdata(section, nullptr);
            // The last test keeps address plus size within 32 bits, so the address arithmetic on a
            // block cannot wrap.
            if (!data || !data->d_buf || data->d_size != sh.sh_size || sh.sh_addr > UINT32_MAX - sh.sh_size)
                throw ElfError(path + ": a read-only section's contents are missing or out of range");
            const auto* first = static_cast<const uint8_t*>(data->d_buf);
            // The bytes are copied because libelf's buffer goes away with the handle when this
            // function returns.
            code.readOnly_.push_back({static_cast<uint32_t>(sh.sh_addr), std::vector<uint8_t>(first, first + data->d_size)});
        }
        if (sh.sh_type != SHT_SYMTAB) continue;
        const size_t count = symbolCount(elf.get(), sh, path);
        Elf_Data* data = elf_getdata(section, nullptr);
        if (!data || data->d_size != sh.sh_size)
            throw damagedImage(path, "the symbol table cannot be read: " + libelfSays());
        symbolTables++;
        for (size_t i = 0; i < count; ++i) {
            GElf_Sym sym;
            if (!gelf_getsym(data, static_cast<int>(i), &sym))
                throw damagedImage(path, "symbol " + std::to_string(i) + " cannot be read: " + libelfSays());
            const char* rawName = elf_strptr(elf.get(), sh.sh_link, sym.st_name);
            if (!rawName)
                throw damagedImage(path, "the name of symbol " + std::to_string(i) + " (at " +
                                             std::to_string(sym.st_name) + ") lies outside its string table");
            if (!*rawName || sym.st_shndx == SHN_UNDEF) continue;
            const std::string name = rawName;
            const auto value = static_cast<uint32_t>(sym.st_value);
            // Mapping symbols may carry a suffix after a dot, as in "$t.12". They are tested
            // before the function type, and a later one at the same address replaces the earlier.
            if (name == "$a" || name.rfind("$a.", 0) == 0) code.mapping_[value] = Contents::Arm;
            else if (name == "$t" || name.rfind("$t.", 0) == 0) code.mapping_[value] = Contents::Thumb;
            else if (name == "$d" || name.rfind("$d.", 0) == 0) code.mapping_[value] = Contents::Data;
            else if (GELF_ST_TYPE(sym.st_info) == STT_FUNC)
                functions.push_back({name, demangle(name), value & ~1u, static_cast<uint32_t>(sym.st_size), (value & 1u) != 0, {}});
            // The value keeps bit 0 here, unlike Function::address, so a Thumb function's symbol
            // is odd. Where a name occurs twice, the first one stays.
            if (name[0] != '$') code.symbols_.emplace(name, value);
        }
    }
    if (symbolTables == 0)
        throw ElfError(path + ": has no symbol table (a stripped image?); the analysis needs the function symbols");
    // Names break ties, so which alias becomes the main name does not depend on the order of the
    // symbol table.
    std::sort(functions.begin(), functions.end(), [](const Function& a, const Function& b) {
        return a.address != b.address ? a.address < b.address : a.name < b.name;
    });
    // One function per address (aliases keep the first name), each sized.
    for (auto& f : functions) {
        if (code.functions_.empty() || code.functions_.back().address != f.address) code.functions_.push_back(f);
        else code.functions_.back().aliases.push_back(f.readable);
    }
    for (size_t i = 0; i < code.functions_.size(); ++i) {
        Function& f = code.functions_[i];
        // Addresses are distinct by now, so the gap to the next function is never zero; only the
        // last function can still be without a size and gets 4 bytes.
        if (f.size == 0 && i + 1 < code.functions_.size()) f.size = code.functions_[i + 1].address - f.address;
        if (f.size == 0) f.size = 4;
    }
    return code;
}

const Function* ElfCode::functionAt(uint32_t address) const {
    // Finds the first function that starts after address and steps back one. A function at 0x8000
    // of size 0x10 holds 0x800f but not 0x8010, which may lie in a gap and then gives null.
    auto it = std::upper_bound(functions_.begin(), functions_.end(), address,
                               [](uint32_t a, const Function& f) { return a < f.address; });
    if (it == functions_.begin()) return nullptr;
    --it;
    return address - it->address < it->size ? &*it : nullptr;
}

const Function* ElfCode::functionNamed(std::string_view name) const {
    for (const auto& f : functions_)
        if (f.name == name) return &f;
    return nullptr;
}

std::optional<uint32_t> ElfCode::symbol(std::string_view name) const {
    auto it = symbols_.find(name);
    if (it == symbols_.end()) return std::nullopt;
    return it->second;
}

std::optional<Contents> ElfCode::contentsAt(uint32_t address) const {
    // A mapping symbol holds until the next one: with "$t" at 0x100 and "$d" at 0x120, 0x11e is
    // Thumb and 0x120 is data. Before the first symbol nothing is known.
    auto it = mapping_.upper_bound(address);
    if (it == mapping_.begin()) return std::nullopt;
    return std::prev(it)->second;
}

std::optional<uint32_t> ElfCode::readOnly(uint32_t address, unsigned width) const {
    for (const auto& block : readOnly_) {
        // Compares by subtracting, since address + width could wrap near the top of the address
        // space. The whole read must lie in one block; it is not pieced together from two.
        if (address < block.address || address - block.address > block.bytes.size() ||
            block.bytes.size() - (address - block.address) < width)
            continue;
        const size_t at = address - block.address;
        uint32_t value = 0;
        // Puts the bytes together in little-endian order: 78 56 34 12 gives 0x12345678. The result
        // has room for four bytes, so width must not exceed 4.
        for (unsigned i = 0; i < width; ++i) value |= uint32_t{block.bytes[at + i]} << (8 * i);
        return value;
    }
    return std::nullopt;
}

}  // namespace vostrel::stack
