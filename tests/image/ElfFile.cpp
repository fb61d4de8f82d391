/*
 * Loads a 32-bit ELF file through libelf and keeps its own copies of the header values, segments,
 * sections and symbols, so that later lookups need neither the file nor libelf. The constructor
 * does all the reading: it opens the file through a scoped handle, walks the program headers and
 * then the sections, and sorts named symbols into defined and undefined ones. The lookups search
 * these copies and answer a miss with null, nullopt or false.
 */
#include "ElfFile.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace vostrel::test {
namespace {

// Owns the file descriptor and the Elf descriptor together. Copying is deleted because two owners
// would release both twice.
class Handle {
public:
    explicit Handle(const std::string& path) {
        // libelf requires this call before elf_begin, which fails without it.
        if (elf_version(EV_CURRENT) == EV_NONE) fail(path, "libelf is unusable");
        fd_ = open(path.c_str(), O_RDONLY);
        if (fd_ < 0) fail(path, "cannot be opened");
        elf_ = elf_begin(fd_, ELF_C_READ, nullptr);
        if (elf_ == nullptr || elf_kind(elf_) != ELF_K_ELF) fail(path, "is not an ELF file");
    }
    ~Handle() {
        // The Elf descriptor goes first, as it was opened on fd_.
        if (elf_ != nullptr) elf_end(elf_);
        if (fd_ >= 0) close(fd_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Elf* get() const { return elf_; }

    [[noreturn]] static void fail(const std::string& path, const std::string& why) {
        throw std::runtime_error(path + ": " + why);
    }

private:
    int fd_ = -1;
    Elf* elf_ = nullptr;
};

}  // namespace

ElfFile::ElfFile(const std::string& path) {
    Handle handle(path);
    Elf* elf = handle.get();
    GElf_Ehdr header;
    // The gelf calls accept both ELF classes, so the class is checked here. This is what lets the
    // casts to uint32_t below keep the whole value.
    if (gelf_getehdr(elf, &header) == nullptr || gelf_getclass(elf) != ELFCLASS32)
        Handle::fail(path, "is not a 32-bit ELF file");
    type_ = header.e_type;
    machine_ = header.e_machine;
    entry_ = static_cast<uint32_t>(header.e_entry);

    size_t phnum = 0;
    if (elf_getphdrnum(elf, &phnum) != 0) Handle::fail(path, "has unreadable program headers");
    for (size_t i = 0; i < phnum; ++i) {
        GElf_Phdr ph;
        if (gelf_getphdr(elf, static_cast<int>(i), &ph) == nullptr) Handle::fail(path, "has a bad program header");
        segments_.push_back({ph.p_type, static_cast<uint32_t>(ph.p_paddr), static_cast<uint32_t>(ph.p_filesz),
                             static_cast<uint32_t>(ph.p_memsz)});
    }

    size_t names;
    if (elf_getshdrstrndx(elf, &names) != 0) Handle::fail(path, "has no section names");
    // Starting from null, elf_nextscn returns section 1, so the reserved section 0 is not listed.
    for (Elf_Scn* scn = nullptr; (scn = elf_nextscn(elf, scn)) != nullptr;) {
        GElf_Shdr sh;
        gelf_getshdr(scn, &sh);
        const char* name = elf_strptr(elf, names, sh.sh_name);
        Section s{name ? name : "", static_cast<uint32_t>(sh.sh_addr), static_cast<uint32_t>(sh.sh_size),
                  sh.sh_type, static_cast<uint32_t>(sh.sh_flags), {}};
        // A NOBITS section such as .bss has a size but no file contents; its bytes stay empty
        // while size keeps the real value.
        if (sh.sh_type != SHT_NOBITS) {
            if (Elf_Data* data = elf_getdata(scn, nullptr); data != nullptr && data->d_buf != nullptr) {
                const auto* p = static_cast<const uint8_t*>(data->d_buf);
                s.bytes.assign(p, p + data->d_size);
            }
        }
        if (sh.sh_type == SHT_SYMTAB) {
            Elf_Data* data = elf_getdata(scn, nullptr);
            // An entry size of zero gives no symbols instead of a division by zero.
            const size_t count = sh.sh_entsize ? sh.sh_size / sh.sh_entsize : 0;
            for (size_t i = 0; data != nullptr && i < count; ++i) {
                GElf_Sym sym;
                gelf_getsym(data, static_cast<int>(i), &sym);
                const char* symName = elf_strptr(elf, sh.sh_link, sym.st_name);
                if (symName == nullptr || *symName == '\0') continue;
                // emplace does not replace, so the first of several defined symbols with one name
                // wins.
                if (sym.st_shndx == SHN_UNDEF)
                    undefined_.emplace_back(symName);
                else
                    symbols_.emplace(symName, static_cast<uint32_t>(sym.st_value));
            }
        }
        sections_.push_back(std::move(s));
    }
}

// The pointer refers into sections_ and is valid as long as this ElfFile.
const Section* ElfFile::section(const std::string& name) const {
    for (const Section& s : sections_)
        if (s.name == name) return &s;
    return nullptr;
}

std::optional<uint32_t> ElfFile::symbol(const std::string& name) const {
    auto it = symbols_.find(name);
    if (it == symbols_.end()) return std::nullopt;
    return it->second;
}

bool ElfFile::hasUndefined(const std::string& name) const {
    return std::find(undefined_.begin(), undefined_.end(), name) != undefined_.end();
}

std::optional<uint32_t> ElfFile::word(uint32_t address) const {
    for (const Section& s : sections_) {
        // Sections that take no memory in the image, such as debug data, have no meaningful
        // address and must not match.
        if (!(s.flags & SHF_ALLOC) || s.bytes.empty()) continue;
        // All four bytes must lie in one section. With 60 bytes at 0x80000, 0x80038 is the last
        // address that fits.
        if (address < s.address || address + 4 > s.address + s.bytes.size()) continue;
        const uint8_t* p = s.bytes.data() + (address - s.address);
        // The top byte is widened to unsigned first, so that shifting it by 24 cannot reach the
        // sign bit of an int.
        return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
    return std::nullopt;
}

}  // namespace vostrel::test
