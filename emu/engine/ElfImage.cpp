/*
 * Turns the bytes of an ELF file into load segments and a symbol list sorted by address, or throws
 * an ImageError that names the file and the reason. fromFile() only gathers the bytes and hands
 * them to fromBytes(), which checks the identification bytes by hand, then lets libelf parse the
 * rest and checks each offset against the file size before using it. The lookups afterwards work
 * on the finished copies, with no libelf handle left, and describe() depends on the sort order.
 */
#include "ElfImage.h"

#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "MemoryMap.h"

namespace vostrel::emu {
namespace {

// The end shown is inclusive: 0x100 with size 0x20 prints as 0x100-0x11f. A size of 0 would print
// an end below the start, so callers pass only sizes above 0.
std::string hexRange(uint64_t first, uint64_t size) {
    char text[64];
    std::snprintf(text, sizeof text, "0x%llx-0x%llx", static_cast<unsigned long long>(first),
                  static_cast<unsigned long long>(first + size - 1));
    return text;
}

std::string machineName(unsigned machine) {
    switch (machine) {
    case EM_386: return "x86 (EM_386)";
    case EM_X86_64: return "x86-64 (EM_X86_64)";
    case EM_AARCH64: return "AArch64 (EM_AARCH64)";
    case EM_RISCV: return "RISC-V (EM_RISCV)";
    case EM_MIPS: return "MIPS (EM_MIPS)";
    case EM_PPC: return "PowerPC (EM_PPC)";
    default: return "machine number " + std::to_string(machine);
    }
}

std::string typeName(unsigned type) {
    switch (type) {
    case ET_REL: return "a relocatable object (not linked)";
    case ET_DYN: return "a shared object";
    case ET_CORE: return "a core dump";
    default: return "ELF type " + std::to_string(type);
    }
}

// The 64-bit values are compared before they are narrowed; otherwise 0x100000000 would turn into
// address 0 and be judged as that.
bool fitsMemory(uint64_t address, uint64_t size) {
    if (address > UINT32_MAX || size > UINT32_MAX) return false;
    const auto a = static_cast<uint32_t>(address);
    const auto s = static_cast<uint32_t>(size);
    return inFlash(a, s) || inSram(a, s);
}

// Lets unique_ptr release the libelf handle on every way out of fromBytes(), the many throws
// included.
struct ElfCloser {
    void operator()(Elf* elf) const { elf_end(elf); }
};

}  // namespace

std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

ElfImage ElfImage::fromFile(const std::string& path) {
    std::error_code error;
    // The error_code overload does not throw: a path that cannot be examined counts as no
    // directory here and is left to the open below to report.
    if (std::filesystem::is_directory(path, error)) throw ImageError(path + ": is a directory, not an image file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ImageError(path + ": cannot open the file");
    // Read it as a stream, so that pipes and devices work too, but never
    // more than an image can be.
    std::vector<uint8_t> bytes;
    char chunk[64 * 1024];
    // The last, short read sets the fail state but still delivers bytes, hence the gcount() test.
    // A file of 100000 bytes gives 65536, then 34464 with the stream failed, then 0, which ends
    // the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
        // Tested after each chunk, so an endless device is given up at most one chunk past the
        // limit.
        if (bytes.size() > kMaxFileSize)
            throw ImageError(path + ": more than " + std::to_string(kMaxFileSize) +
                             " bytes, too large for an image of this chip");
    }
    // The loop ends alike at the end of the file and on a read error; only badbit tells the error
    // apart.
    if (in.bad()) throw ImageError(path + ": cannot read the file");
    return fromBytes(std::move(bytes), path);
}

ElfImage ElfImage::fromBytes(std::vector<uint8_t> bytes, const std::string& name) {
    auto fail = [&name](const std::string& why) { return ImageError(name + ": " + why); };
    if (bytes.empty()) throw fail("empty file, not an ELF image");
    if (bytes.size() > kMaxFileSize) throw fail("too large for an image of this chip");
    // The size test comes first because the identification bytes, here and in the class and byte
    // order checks below, are indexed directly.
    if (bytes.size() < EI_NIDENT || bytes[EI_MAG0] != ELFMAG0 || bytes[EI_MAG1] != ELFMAG1 ||
        bytes[EI_MAG2] != ELFMAG2 || bytes[EI_MAG3] != ELFMAG3)
        throw fail("not an ELF file");
    if (bytes[EI_CLASS] == ELFCLASS64) throw fail("64-bit ELF file; the chip runs 32-bit ARM executables");
    if (bytes[EI_CLASS] != ELFCLASS32) throw fail("ELF file of unknown class " + std::to_string(bytes[EI_CLASS]));
    if (bytes[EI_DATA] == ELFDATA2MSB) throw fail("big-endian ELF file; the chip runs little-endian code");
    if (bytes[EI_DATA] != ELFDATA2LSB) throw fail("ELF file of unknown byte order " + std::to_string(bytes[EI_DATA]));
    if (bytes.size() < sizeof(Elf32_Ehdr)) throw fail("truncated: the ELF header is incomplete");

    // libelf requires this call before it will open anything.
    if (elf_version(EV_CURRENT) == EV_NONE) throw fail(std::string("libelf: ") + elf_errmsg(-1));
    // libelf works on this buffer in place, so bytes must neither be resized nor moved from while
    // elf lives. As a parameter it outlives the local handle.
    std::unique_ptr<Elf, ElfCloser> elf(elf_memory(reinterpret_cast<char*>(bytes.data()), bytes.size()));
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF) throw fail("malformed ELF file (" + std::string(elf_errmsg(-1)) + ")");

    GElf_Ehdr header;
    if (!gelf_getehdr(elf.get(), &header)) throw fail("malformed ELF header (" + std::string(elf_errmsg(-1)) + ")");
    if (header.e_machine != EM_ARM) throw fail("built for " + machineName(header.e_machine) + ", not for ARM");
    if (header.e_type != ET_EXEC) throw fail("is " + typeName(header.e_type) + ", not an executable");

    size_t segmentCount = 0;
    if (elf_getphdrnum(elf.get(), &segmentCount) != 0)
        throw fail("malformed program header table (" + std::string(elf_errmsg(-1)) + ")");
    // The offset is checked first so that the subtraction cannot wrap. With 32-byte entries, three
    // headers at offset 52 need a file of at least 148 bytes.
    if (header.e_phoff > bytes.size() ||
        segmentCount * static_cast<uint64_t>(sizeof(Elf32_Phdr)) > bytes.size() - header.e_phoff)
        throw fail("truncated: the program header table lies beyond the end of the file");

    ElfImage image;
    image.name_ = name;
    image.entry_ = static_cast<uint32_t>(header.e_entry);
    for (size_t i = 0; i < segmentCount; ++i) {
        GElf_Phdr segment;
        if (!gelf_getphdr(elf.get(), static_cast<int>(i), &segment))
            throw fail("malformed program header " + std::to_string(i) + " (" + elf_errmsg(-1) + ")");
        // Segments that take no memory are skipped before any range check, which also keeps a size
        // of 0 away from hexRange().
        if (segment.p_type != PT_LOAD || segment.p_memsz == 0) continue;
        const std::string which = "loadable segment " + std::to_string(i);
        if (segment.p_filesz > segment.p_memsz) throw fail(which + " holds more file bytes than memory bytes");
        // Written as a subtraction after the offset test, since the sum of offset and size could
        // wrap for hostile or damaged values.
        if (segment.p_offset > bytes.size() || segment.p_filesz > bytes.size() - segment.p_offset)
            throw fail("truncated: " + which + " reaches beyond the end of the file");
        // Where it runs must be real memory, and so must where its bytes go.
        if (!fitsMemory(segment.p_vaddr, segment.p_memsz))
            throw fail(which + " at " + hexRange(segment.p_vaddr, segment.p_memsz) + " (" +
                       std::to_string(segment.p_memsz) + " bytes) does not fit flash " +
                       hexRange(kFlashBase, kFlashSize) + " or SRAM " + hexRange(kSramBase, kSramSize));
        // The two addresses may differ: initialised data typically runs in SRAM while its bytes
        // are stored in flash, so each range is checked on its own, this one with the file size
        // only.
        if (segment.p_filesz > 0 && !fitsMemory(segment.p_paddr, segment.p_filesz))
            throw fail(which + " loads " + std::to_string(segment.p_filesz) + " bytes at " +
                       hexRange(segment.p_paddr, segment.p_filesz) + ", outside flash " +
                       hexRange(kFlashBase, kFlashSize) + " and SRAM " + hexRange(kSramBase, kSramSize));
        // A segment with no file bytes, such as one of zero-initialised data, has had its run
        // address checked but leaves nothing to load.
        if (segment.p_filesz == 0) continue;
        const auto* first = bytes.data() + segment.p_offset;
        image.segments_.push_back(
            {static_cast<uint32_t>(segment.p_paddr), std::vector<uint8_t>(first, first + segment.p_filesz)});
    }
    if (image.segments_.empty()) throw fail("no loadable segment with contents");

    // Symbols only name things in reports and breakpoints; a damaged symbol
    // table still makes the file unfit, since its other parts are suspect.
    size_t stringsIndex = 0;
    if (elf_getshdrstrndx(elf.get(), &stringsIndex) != 0)
        throw fail("malformed section table (" + std::string(elf_errmsg(-1)) + ")");
    for (Elf_Scn* section = elf_nextscn(elf.get(), nullptr); section; section = elf_nextscn(elf.get(), section)) {
        GElf_Shdr sectionHeader;
        if (!gelf_getshdr(section, &sectionHeader))
            throw fail("malformed section header (" + std::string(elf_errmsg(-1)) + ")");
        // Skipping an entry size of 0 also protects the division that computes count.
        if (sectionHeader.sh_type != SHT_SYMTAB || sectionHeader.sh_entsize == 0) continue;
        if (sectionHeader.sh_offset > bytes.size() || sectionHeader.sh_size > bytes.size() - sectionHeader.sh_offset)
            throw fail("truncated: the symbol table reaches beyond the end of the file");
        Elf_Data* data = elf_getdata(section, nullptr);
        if (!data) throw fail("malformed symbol table (" + std::string(elf_errmsg(-1)) + ")");
        const size_t count = sectionHeader.sh_size / sectionHeader.sh_entsize;
        for (size_t k = 0; k < count; ++k) {
            GElf_Sym symbol;
            // An entry that cannot be read ends this table quietly; the symbols taken so far are
            // kept.
            if (!gelf_getsym(data, static_cast<int>(k), &symbol)) break;
            const unsigned type = GELF_ST_TYPE(symbol.st_info);
            if (type != STT_FUNC && type != STT_NOTYPE && type != STT_OBJECT) continue;
            if (symbol.st_shndx == SHN_UNDEF) continue;
            const char* text = elf_strptr(elf.get(), sectionHeader.sh_link, symbol.st_name);
            if (!text || !*text || text[0] == '$') continue;  // ARM mapping symbols ($a, $d, $t)
            const bool function = type == STT_FUNC;
            // Bit 0 of a function's value marks Thumb code and is not part of its address: 0x801c5
            // becomes 0x801c4. Other symbols keep the bit, as data may lie at an odd address.
            const auto address = static_cast<uint32_t>(function ? symbol.st_value & ~uint64_t{1} : symbol.st_value);
            image.symbols_.push_back({text, address, static_cast<uint32_t>(symbol.st_size), function});
        }
    }
    (void)stringsIndex;
    // Stable, so symbols that share an address stay in table order, which decides ties in the
    // lookups below.
    std::stable_sort(image.symbols_.begin(), image.symbols_.end(),
                     [](const ImageSymbol& a, const ImageSymbol& b) { return a.address < b.address; });
    return image;
}

// When several symbols share the name, the one at the lowest address is returned, because the list
// is sorted.
std::optional<uint32_t> ElfImage::symbolAddress(std::string_view name) const {
    for (const ImageSymbol& symbol : symbols_)
        if (symbol.name == name) return symbol.address;
    return std::nullopt;
}

std::string ElfImage::symbolAt(uint32_t address) const {
    const ImageSymbol* best = nullptr;
    // The first symbol at the address is taken, and replaced only when it is no function and a
    // later one is.
    for (const ImageSymbol& symbol : symbols_)
        if (symbol.address == address && (!best || (symbol.function && !best->function))) best = &symbol;
    return best ? best->name : std::string();
}

std::string ElfImage::describe(uint32_t address) const {
    const ImageSymbol* best = nullptr;
    for (const ImageSymbol& symbol : symbols_) {
        // Valid only because the list is sorted: no later symbol can start at or before the
        // address. It also keeps the subtraction below from wrapping.
        if (symbol.address > address) break;
        // A symbol of size 0x20 at 0x100 covers 0x11f but not 0x120; one without a size covers
        // just its own address.
        const bool covers = symbol.size ? address - symbol.address < symbol.size : symbol.address == address;
        // The last covering symbol wins, which is the one that starts nearest. With outer at 0x100
        // (size 0x40) and inner at 0x110 (size 8), 0x114 gives inner+0x4 and 0x120 gives
        // outer+0x20.
        if (covers && (!best || symbol.address >= best->address)) best = &symbol;
    }
    if (!best) return hex32(address);
    if (best->address == address) return best->name + " (" + hex32(address) + ")";
    char offset[24];
    std::snprintf(offset, sizeof offset, "+0x%x", address - best->address);
    return best->name + offset + " (" + hex32(address) + ")";
}

}  // namespace vostrel::emu
