// vostrel-stackbound on the demonstration image cut short or with a header
// field spoilt: each is refused as a damaged (or stripped) image, with
// status 2 and the part that is missing named, never analysed as an image
// with no functions.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The demonstration image's bytes, with its ELF header and section headers
// to read and change in place.
class Image {
public:
    // A file that cannot be opened leaves bytes empty instead of throwing; the size assertion at
    // the start of the test catches that.
    explicit Image(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        bytes = text.str();
    }

    // Returns a copy, so a changed field reaches the image only through setHeader.
    Elf32_Ehdr header() const { return read<Elf32_Ehdr>(0); }
    void setHeader(const Elf32_Ehdr& h) { write(0, h); }

    // Locates the table through the header as it stands now, so a damage that moves e_shoff also
    // moves what this reads. With e_shoff 1000, section 3 is read at 1000 + 3 * 40 = 1120.
    Elf32_Shdr section(size_t index) const { return read<Elf32_Shdr>(header().e_shoff + index * sizeof(Elf32_Shdr)); }
    void setSection(size_t index, const Elf32_Shdr& sh) { write(header().e_shoff + index * sizeof(Elf32_Shdr), sh); }

    // Starts at 1 because ELF reserves section 0 as a null entry. The comparison takes in the
    // terminating zero, so ".text" does not match a longer name that begins with it.
    size_t sectionNamed(const std::string& name) const {
        const Elf32_Shdr names = section(header().e_shstrndx);
        for (size_t i = 1; i < header().e_shnum; ++i)
            if (bytes.compare(names.sh_offset + section(i).sh_name, name.size() + 1, name.c_str(), name.size() + 1) == 0)
                return i;
        throw std::runtime_error("no section " + name);
    }

    std::string bytes;

private:
    template <class T>
    T read(size_t at) const {
        // Throws instead of reading beyond a shortened image; memcpy then copes with offsets that
        // are not aligned for T.
        if (at + sizeof(T) > bytes.size()) throw std::runtime_error("read past the end of the image");
        T value;
        std::memcpy(&value, bytes.data() + at, sizeof value);
        return value;
    }
    template <class T>
    void write(size_t at, const T& value) {
        std::memcpy(bytes.data() + at, &value, sizeof value);
    }
};

std::string damaged(const std::string& what) { return "a damaged image: " + what; }

// The file argument is the size after the damage, since that is the size the tool sees.
std::string pastTheEnd(const std::string& what, uint64_t offset, uint64_t size, size_t file, bool plural) {
    return damaged(what) + " (offset " + std::to_string(offset) + ", " + std::to_string(size) + " bytes) " +
           (plural ? "lie" : "lies") + " past the end of the file (" + std::to_string(file) + " bytes)";
}

std::string sectionHeadersPast(const Image& image) {
    const Elf32_Ehdr h = image.header();
    return pastTheEnd("the section headers", h.e_shoff, uint64_t{h.e_shnum} * sizeof(Elf32_Shdr), image.bytes.size(),
                      true);
}

// Damages image; returns what the tool must say about it.
using Damage = std::string (*)(Image& image);

// The size must leave the ELF header whole, because the expected message is built by reading it
// back. Expecting the section headers to be what is missing, even for a cut of one byte, relies on
// their table running to the last byte of the image.
std::string cutTo(Image& image, size_t size) {
    image.bytes.resize(size);
    return sectionHeadersPast(image);
}

// A field of one section header changed.
template <class Change>
void changeSection(Image& image, const std::string& name, Change change) {
    // The index is looked up before the change, and the callback edits a copy that is written back
    // only after it returns.
    const size_t index = image.sectionNamed(name);
    Elf32_Shdr sh = image.section(index);
    change(sh);
    image.setSection(index, sh);
}

struct DamageCase {
    const char* name;
    Damage damage;
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// The lambdas capture nothing, so they convert to the plain function pointer Damage. Each name
// also becomes part of a test name and of a directory name, so it must be unique and purely
// alphanumeric.
const DamageCase kDamages[] = {
    {"CutToItsElfHeader", [](Image& i) { return cutTo(i, sizeof(Elf32_Ehdr)); }},
    {"CutToHalf", [](Image& i) { return cutTo(i, i.bytes.size() / 2); }},
    {"CutByOneByte", [](Image& i) { return cutTo(i, i.bytes.size() - 1); }},
    {"CutInsideItsElfHeader",
     [](Image& i) {
         // The message is spelt out here because header() would throw: an Elf32_Ehdr needs 52
         // bytes.
         i.bytes.resize(30);
         return damaged("the file (30 bytes) ends inside the ELF header");
     }},
    {"SectionHeadersPastTheEnd",
     [](Image& i) {
         Elf32_Ehdr h = i.header();
         // The first section header still fits and the ones after it do not, so checking the
         // offset alone would not notice the damage.
         h.e_shoff = static_cast<Elf32_Off>(i.bytes.size() - sizeof(Elf32_Shdr));
         i.setHeader(h);
         return sectionHeadersPast(i);
     }},
    {"ProgramHeadersPastTheEnd",
     [](Image& i) {
         Elf32_Ehdr h = i.header();
         h.e_phoff = static_cast<Elf32_Off>(i.bytes.size() - 8);
         i.setHeader(h);
         return pastTheEnd("the program headers", h.e_phoff, uint64_t{h.e_phnum} * sizeof(Elf32_Phdr), i.bytes.size(),
                           true);
     }},
    {"SymbolTableCutOff",
     [](Image& i) {
         Elf32_Shdr cut{};
         changeSection(i, ".symtab", [&](Elf32_Shdr& sh) {
             // Half the table stays inside the file: with 1600 bytes in a file of 100000, it
             // starts at 99200 and would end at 100800.
             sh.sh_offset = static_cast<Elf32_Off>(i.bytes.size() - sh.sh_size / 2);
             cut = sh;
         });
         return pastTheEnd("the section .symtab", cut.sh_offset, cut.sh_size, i.bytes.size(), false);
     }},
    {"CodePastTheEnd",
     [](Image& i) {
         Elf32_Shdr moved{};
         changeSection(i, ".text", [&](Elf32_Shdr& sh) {
             sh.sh_offset = static_cast<Elf32_Off>(i.bytes.size());
             moved = sh;
         });
         return pastTheEnd("the section .text", moved.sh_offset, moved.sh_size, i.bytes.size(), false);
     }},
    {"SymbolTableEndsInsideASymbol",
     [](Image& i) {
         // A symbol takes 16 bytes, so 8 fewer leaves half of one: 1600 becomes 1592, which is 99
         // symbols and 8 bytes.
         changeSection(i, ".symtab", [](Elf32_Shdr& sh) { sh.sh_size -= 8; });
         return damaged("the symbol table (" + std::to_string(i.section(i.sectionNamed(".symtab")).sh_size) +
                        " bytes) ends inside a symbol");
     }},
    {"SymbolsOfAnotherSize",
     [](Image& i) {
         changeSection(i, ".symtab", [](Elf32_Shdr& sh) { sh.sh_entsize = 24; });
         return damaged("the symbol table's entries are 24 bytes, not 16");
     }},
    {"SymbolNamesInNoStringTable",
     [](Image& i) {
         // Linking the table to itself gives an index that exists but whose section has the wrong
         // type.
         const size_t self = i.sectionNamed(".symtab");
         changeSection(i, ".symtab", [&](Elf32_Shdr& sh) { sh.sh_link = static_cast<Elf32_Word>(self); });
         return damaged("the symbol table's names are in section " + std::to_string(self) + ", which is no string table");
     }},
    {"SymbolNameOutsideItsStringTable",
     [](Image& i) {
         // One byte holds only the empty name at offset 0, so any symbol with a nonzero name
         // offset falls outside.
         changeSection(i, ".strtab", [](Elf32_Shdr& sh) { sh.sh_size = 1; });
         return std::string(") lies outside its string table");  // which symbol: the first with a name
     }},
    {"SectionNameTableOutOfRange",
     [](Image& i) {
         Elf32_Ehdr h = i.header();
         h.e_shstrndx = static_cast<Elf32_Half>(h.e_shnum + 3);
         i.setHeader(h);
         return damaged("the section name table is section " + std::to_string(h.e_shstrndx) + " of " +
                        std::to_string(h.e_shnum));
     }},
    {"Stripped",
     [](Image& i) {
         // The section keeps its name and loses only its type, so the tool has to recognise the
         // symbol table by type.
         changeSection(i, ".symtab", [](Elf32_Shdr& sh) { sh.sh_type = SHT_PROGBITS; });
         return std::string("has no symbol table (a stripped image?)");
     }},
    {"NoSectionHeaders",
     [](Image& i) {
         Elf32_Ehdr h = i.header();
         // All three fields are cleared together, which describes an image without sections
         // consistently; the expected text therefore does not speak of damage.
         h.e_shoff = 0;
         h.e_shnum = 0;
         h.e_shstrndx = 0;
         i.setHeader(h);
         return std::string("has no section headers");
     }},
};

class DamagedImage : public testing::TestWithParam<DamageCase> {
protected:
    void SetUp() override {
        // The process id and case name keep cases that run in parallel out of each other's files.
        dir = fs::temp_directory_path() / ("damaged-" + std::to_string(::getpid()) + "-" + GetParam().name);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_P(DamagedImage, IsRefusedNamingWhatIsMissing) {
    // Each case loads the image afresh, so damages never add up.
    Image image(std::string(VOSTREL_TARGET_DIR) + "/VostrelEx/VostrelEx.elf");
    ASSERT_GT(image.bytes.size(), 4096u);
    const std::string why = GetParam().damage(image);
    const fs::path path = dir / "damaged.elf";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool opens it.
    std::ofstream(path, std::ios::binary) << image.bytes;
    const fs::path json = dir / "out.json";
    const std::string command = "'" + std::string(STACK_TOOL) + "' '" + path.string() + "' --annotations '" +
                                VOSTREL_SOURCE_DIR + "/startup/VostrelFrame.stack' --json '" + json.string() + "' 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    // Reads to the end of the output before pclose, so the tool cannot stall on a full pipe or
    // lose its reader.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = pclose(pipe);
    // pclose gives a wait status, whose exit code means something only after a normal exit.
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 2) << output;
    EXPECT_NE(output.find(path.string() + ": "), std::string::npos) << output;
    EXPECT_NE(output.find(why), std::string::npos) << "expected: " << why << "\n" << output;
    // A refused image must not leave a report behind that could pass for a result.
    EXPECT_FALSE(fs::exists(json));
}

INSTANTIATE_TEST_SUITE_P(Stack, DamagedImage, testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
