// The built image as the chip sees it: vector table, placement of every
// section, stacks, the initialisation table, and no initialised data; and
// an application's image with data of its own.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ElfFile.h"

namespace vostrel::test {
namespace {

// Reads built ELF files through ElfFile and compares addresses, sizes and words with the chip's
// flash and SRAM layout. The Image tests share one file, loaded once for the suite, while the
// application tests open their own. Addresses fixed by the layout are written as numbers; those of
// handlers and table routines are looked up as symbols in the same file, so code may move without
// breaking a test. The files under VOSTREL_TARGET_DIR must be built first, as ElfFile throws when
// it cannot load one.
const std::string kTargetDir = VOSTREL_TARGET_DIR;

class Image : public testing::Test {
protected:
    static void SetUpTestSuite() { elf_ = new ElfFile(kTargetDir + "/VostrelEx/VostrelEx.elf"); }
    static void TearDownTestSuite() {
        delete elf_;
        elf_ = nullptr;
    }
    static const ElfFile& elf() { return *elf_; }

    static uint32_t symbol(const std::string& name) {
        const auto value = elf().symbol(name);
        EXPECT_TRUE(value.has_value()) << name;
        return value.value_or(0xDEADDEAD);
    }

private:
    static inline ElfFile* elf_ = nullptr;
};

TEST_F(Image, IsAnArmExecutableEnteredAtTheResetEntry) {
    EXPECT_EQ(elf().type(), ET_EXEC);
    EXPECT_EQ(elf().machine(), EM_ARM);
    EXPECT_EQ(elf().entry(), symbol("__program_start"));
}

TEST_F(Image, VectorTableHoldsTheLoadsAndTheHandlerAddresses) {
    // 0xE59FF018 loads pc from pc + 0x18, and pc reads 8 ahead: the vector at 0x80000 takes its
    // address from 0x80020, the next from 0x80024. The sixth slot is reserved and has no address
    // in the list, so the last two use 0x14: 0x80018 + 8 + 0x14 is 0x80034, entry 5, IRQ_Handler.
    const uint32_t words[8] = {0xE59FF018, 0xE59FF018, 0xE59FF018, 0xE59FF018,
                               0xE59FF018, 0x00000000, 0xE59FF014, 0xE59FF014};
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(elf().word(0x80000 + 4 * i), words[i]) << "vector " << i;
    const char* handlers[7] = {"__program_start", "Undefined_Handler", "SWI_Handler", "Prefetch_Handler",
                               "Abort_Handler",   "IRQ_Handler",       "FIQ_Handler"};
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(elf().word(0x80020 + 4 * i), symbol(handlers[i])) << handlers[i];
    EXPECT_EQ(symbol("__vector"), 0x80000u);
    EXPECT_EQ(symbol("__vector_0x14"), 0x80014u);
}

TEST_F(Image, DefaultHandlersBranchToThemselves) {
    // 0xEAFFFFFE is a branch by -2 words, which cancels the 8 bytes that pc reads ahead.
    for (const char* name : {"Undefined_Handler", "SWI_Handler", "Prefetch_Handler", "Abort_Handler", "IRQ_Handler",
                             "FIQ_Handler"})
        EXPECT_EQ(elf().word(symbol(name)), 0xEAFFFFFEu) << name;
}

TEST_F(Image, SectionsLieWhereTheLayoutSays) {
    const Section* vectors = elf().section(".vectors");
    const Section* text = elf().section(".text");
    const Section* zi = elf().section(".bss");
    ASSERT_NE(vectors, nullptr);
    ASSERT_NE(text, nullptr);
    ASSERT_NE(zi, nullptr);
    EXPECT_EQ(vectors->address, 0x80000u);
    // Eight vectors and seven handler addresses, 15 words; .text follows at 0x80000 + 60 =
    // 0x8003C.
    EXPECT_EQ(vectors->size, 60u);
    EXPECT_EQ(text->address, 0x8003Cu);
    EXPECT_EQ(zi->address, 0x40280u);
    EXPECT_EQ(zi->size, 4u);
    EXPECT_EQ(zi->type, static_cast<uint32_t>(SHT_NOBITS));
    EXPECT_EQ(symbol("__FloatingPointEnvironment"), 0x40280u);

    // Every other allocated section is empty: no initialised or thread-local
    // data, nothing else in SRAM.
    for (const Section& s : elf().sections()) {
        // Sections are told apart by address, so s must be a reference and not a copy. Those
        // without SHF_ALLOC, such as symbol tables, take no memory on the chip.
        if (!(s.flags & SHF_ALLOC) || &s == vectors || &s == text || &s == zi) continue;
        EXPECT_EQ(s.size, 0u) << s.name << " at 0x" << std::hex << s.address;
    }
    EXPECT_EQ(elf().section(".data"), nullptr);
}

// A loader writes only flash: the SRAM part has no initial contents, so no
// loadable segment reaches it (not even the ELF headers).
TEST_F(Image, OnlyFlashIsLoaded) {
    unsigned loads = 0;
    for (const Segment& s : elf().segments()) {
        if (s.type != PT_LOAD) continue;
        ++loads;
        EXPECT_EQ(s.address, 0x80000u);
        // Equal sizes mean the loader has no zero bytes to fill in.
        EXPECT_EQ(s.fileSize, s.memorySize);
        EXPECT_EQ(s.fileSize, 60u + elf().section(".text")->size);
    }
    EXPECT_EQ(loads, 1u);
}

TEST_F(Image, StacksAreBoundedBySymbols) {
    // The three stacks take 512, 64 and 64 bytes without gaps, and the last ends at 0x40280, where
    // .bss begins.
    EXPECT_EQ(symbol("CSTACK$$Base"), 0x40000u);
    EXPECT_EQ(symbol("CSTACK$$Limit"), 0x40200u);
    EXPECT_EQ(symbol("IRQ_STACK$$Base"), 0x40200u);
    EXPECT_EQ(symbol("IRQ_STACK$$Limit"), 0x40240u);
    EXPECT_EQ(symbol("FIQ_STACK$$Base"), 0x40240u);
    EXPECT_EQ(symbol("FIQ_STACK$$Limit"), 0x40280u);
}

TEST_F(Image, InitialisationTableClearsTheZeroInitialisedBytes) {
    const uint32_t base = symbol("Region$$Table$$Base");
    // One entry of four words.
    EXPECT_EQ(symbol("Region$$Table$$Limit") - base, 16u);
    EXPECT_EQ(elf().word(base), 0x40280u);       // destination
    EXPECT_EQ(elf().word(base + 4), 0x40280u);   // not used by the zero fill
    EXPECT_EQ(elf().word(base + 8), 4u);         // byte count
    EXPECT_EQ(elf().word(base + 12), symbol("__zero_init"));
    EXPECT_GE(base, 0x8003Cu);  // in flash with the code
}

// An application's own image: its initialised data runs in SRAM above its
// zero-initialised data and is loaded, as its initial values, in flash
// right after the code, where the .bin file holds it too. The table has
// an entry for each.
TEST(ApplicationImage, DataIsLoadedInFlashAndTheTableCopiesAndClearsIt) {
    const std::string path = kTargetDir + "/tests/images/WithData";
    const ElfFile elf(path + ".elf");
    // Records no failure itself; the checks below catch a missing name. Without the table symbols,
    // for instance, Limit - Base is 0 and not 32.
    const auto sym = [&](const char* name) { return elf.symbol(name).value_or(0xDEADDEAD); };
    const Section* text = elf.section(".text");
    const Section* data = elf.section(".data");
    const Section* zi = elf.section(".bss");
    ASSERT_TRUE(text && data && zi);
    EXPECT_EQ(zi->address, 0x40280u);
    EXPECT_EQ(data->address, zi->address + zi->size);
    EXPECT_EQ(data->size % 4, 0u);
    EXPECT_EQ(zi->size % 4, 0u);
    const uint32_t load = sym("__data_load");
    // Not an exact match, so padding may lie between the code and the data.
    EXPECT_GE(load, text->address + text->size);
    EXPECT_LT(load, 0x90000u);

    // Segment addresses are load addresses, so the data's segment is found by its place in flash,
    // not in SRAM.
    bool loadsData = false;
    for (const Segment& segment : elf.segments())
        if (segment.type == PT_LOAD && segment.address == load) loadsData = segment.fileSize == data->size;
    EXPECT_TRUE(loadsData);

    std::ifstream bin(path + ".bin", std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<uint8_t> flash((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>());
    // The .bin begins at 0x80000 and ends with the data. Fatal, because the comparison below
    // indexes by that offset; an unreadable file gives size 0 and stops here.
    ASSERT_EQ(flash.size(), load + data->size - 0x80000u);
    EXPECT_TRUE(std::equal(data->bytes.begin(), data->bytes.end(), flash.begin() + (load - 0x80000)));

    const uint32_t base = sym("Region$$Table$$Base");
    ASSERT_EQ(sym("Region$$Table$$Limit") - base, 32u);
    // The clearing entry repeats its destination as source, while the copying entry names the
    // flash address.
    const uint32_t entries[2][4] = {{0x40280u, 0x40280u, zi->size, sym("__zero_init")},
                                    {data->address, load, data->size, sym("__copy_init")}};
    for (uint32_t entry = 0; entry < 2; ++entry)
        for (uint32_t word = 0; word < 4; ++word)
            EXPECT_EQ(elf.word(base + 16 * entry + 4 * word), entries[entry][word]) << entry << ", " << word;
}

TEST(ApplicationModule, IsARelocatableObjectWithOpenReferences) {
    const ElfFile main(kTargetDir + "/VostrelEx/main.o");
    EXPECT_EQ(main.type(), ET_REL);
    EXPECT_EQ(main.machine(), EM_ARM);
    EXPECT_TRUE(main.symbol("main").has_value());
    // The mangled name of delay(unsigned long); the references below are plain names, so they have
    // C linkage.
    EXPECT_TRUE(main.symbol("_Z5delaym").has_value());
    for (const char* ref : {"printf", "AdcRd", "AdcAdj", "DacOut", "UrtCfg", "UrtSta", "UrtRd", "UrtWr", "TCfg", "TMod",
                            "TGo", "TCap", "TClr"})
        EXPECT_TRUE(main.hasUndefined(ref)) << ref;
    // Matched by prefix, because an object file may have a section for each variable, such as
    // .data.name.
    for (const Section& s : main.sections())
        if (s.name.starts_with(".data") || s.name.starts_with(".tdata") || s.name.starts_with(".tbss")) {
            EXPECT_EQ(s.size, 0u) << s.name;
        }
}

}  // namespace
}  // namespace vostrel::test
