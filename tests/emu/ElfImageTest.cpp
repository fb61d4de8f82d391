// Images the board must refuse, each with a message that says why, and the
// symbols that name places in reports.
#include "ElfImage.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <algorithm>
#include <cstring>
#include <random>

#include "MemoryMap.h"
#include "TestSupport.h"

namespace vostrel::emu {
namespace {

using test::programPath;

// The whole file as raw bytes. A file that cannot be opened gives an empty vector, not an error,
// so a wrong path shows only in what the caller does with the bytes.
std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The message of the refusal, or "" when the image loads.
std::string refusal(std::vector<uint8_t> bytes) {
    try {
        // "IMAGE" takes the place of a path, so the tests can expect each message to start with
        // "IMAGE: ". Only ImageError is caught: an exception of another type escapes and fails the
        // test.
        ElfImage::fromBytes(std::move(bytes), "IMAGE");
        return "";
    } catch (const ImageError& e) {
        return e.what();
    }
}

// Like refusal(), but through the loader's own file access, which is how unopenable files and
// directories are reached.
std::string refusalOfFile(const std::string& path) {
    try {
        ElfImage::fromFile(path);
        return "";
    } catch (const ImageError& e) {
        return e.what();
    }
}

TEST(ElfImage, LoadsAProgramWithItsSegmentsAndSymbols) {
    const ElfImage image = test::program("exit");
    ASSERT_FALSE(image.segments().empty());
    EXPECT_EQ(image.segments().front().loadAddress, kFlashBase);
    // The instruction word is 0xE59FF018, stored little-endian, so its lowest byte comes first.
    EXPECT_EQ(image.segments().front().bytes.at(0), 0x18);  // ldr pc, [pc, #0x18]
    const uint32_t main = image.symbolAddress("main").value();
    EXPECT_EQ(image.symbolAt(main), "main");
    EXPECT_EQ(image.describe(main + 4), "main+0x4 (" + hex32(main + 4) + ")");
    EXPECT_EQ(image.symbolAt(image.symbolAddress("Abort_Handler").value()), "Abort_Handler");
    EXPECT_FALSE(image.symbolAddress("no_such_symbol"));
    // No symbol covers this address, so the description falls back to the bare eight-digit
    // address.
    EXPECT_EQ(image.describe(0x10), "0x00000010");
}

TEST(ElfImage, InitialisedDataLoadsAtItsFlashAddress) {
    const ElfImage image = test::program("sramdata");
    bool found = false;
    for (const LoadSegment& segment : image.segments()) {
        // The whole segment must lie in flash, not just its first byte.
        EXPECT_TRUE(inFlash(segment.loadAddress, static_cast<uint32_t>(segment.bytes.size())));
        // The initialised word is recognised by its size and its outer bytes: 0x44 first and 0x11
        // last, the low and high ends of a little-endian word.
        if (segment.bytes.size() == 4 && segment.bytes[0] == 0x44 && segment.bytes[3] == 0x11) found = true;
    }
    EXPECT_TRUE(found);
}

// A file name relative to the test programs' directory, and a piece of text its refusal must
// contain.
struct FileCase {
    const char* file;
    const char* says;
};

class RefusedFiles : public ::testing::TestWithParam<FileCase> {};

// The message must name the full path, give the reason and stay on one line.
TEST_P(RefusedFiles, GetOneClearMessage) {
    const std::string path = std::string(VOSTREL_TEST_PROGRAMS) + "/" + GetParam().file;
    const std::string message = refusalOfFile(path);
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_NE(message.find(GetParam().says), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
}

// The empty name leaves just the directory with its trailing slash, which makes the "is a
// directory" case.
INSTANTIATE_TEST_SUITE_P(ElfImage, RefusedFiles,
                         ::testing::Values(FileCase{"bigendian.elf", "big-endian"},
                                           FileCase{"oversize.elf", "does not fit flash"},
                                           FileCase{"outside.elf", "does not fit flash"},
                                           FileCase{"exit.o", "relocatable"}, FileCase{"missing.elf", "cannot open"},
                                           FileCase{"", "is a directory"}));

TEST(ElfImage, RefusesFilesThatAreNoImageForThisChip) {
    const std::vector<uint8_t> good = fileBytes(programPath("exit"));
    // The unpatched image must load; otherwise the patched copies could be refused for a reason
    // that has nothing to do with their patch.
    ASSERT_EQ(refusal(good), "");
    // Overwrites bytes in a fresh copy, so cases do not affect each other. A patch past the end
    // throws from at() and does not grow the image.
    auto patched = [&good](size_t offset, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> copy = good;
        for (size_t i = 0; i < bytes.size(); ++i) copy.at(offset + i) = bytes[i];
        return copy;
    };
    // Multi-byte fields are patched low byte first: the machine numbers fit in one byte followed
    // by 0, and F0 FF FF 0F makes a program header offset of 0x0FFFFFF0.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* says;
    } cases[] = {
        {"empty", {}, "empty file"},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n', 0, 0, 0, 0, 0, 0}, "not an ELF file"},
        {"magic only", {0x7F, 'E', 'L', 'F'}, "not an ELF file"},
        {"64-bit", patched(EI_CLASS, {ELFCLASS64}), "64-bit"},
        {"big-endian", patched(EI_DATA, {ELFDATA2MSB}), "big-endian"},
        {"x86", patched(offsetof(Elf32_Ehdr, e_machine), {EM_386, 0}), "x86"},
        {"x86-64", patched(offsetof(Elf32_Ehdr, e_machine), {EM_X86_64, 0}), "x86-64"},
        {"RISC-V", patched(offsetof(Elf32_Ehdr, e_machine), {EM_RISCV, 0}), "RISC-V"},
        {"shared object", patched(offsetof(Elf32_Ehdr, e_type), {ET_DYN, 0}), "shared object"},
        {"program headers beyond the end", patched(offsetof(Elf32_Ehdr, e_phoff), {0xF0, 0xFF, 0xFF, 0x0F}),
         "program header"},
        {"no program headers", patched(offsetof(Elf32_Ehdr, e_phnum), {0, 0}), "no loadable segment"},
    };
    for (const Case& c : cases) {
        const std::string message = refusal(c.bytes);
        EXPECT_NE(message.find(c.says), std::string::npos) << c.what << ": " << message;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(message.rfind("IMAGE: ", 0), 0u) << c.what << ": " << message;
    }
}

TEST(ElfImage, ASegmentThatReachesBeyondTheFileIsTruncation) {
    std::vector<uint8_t> bytes = fileBytes(programPath("exit"));
    Elf32_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    Elf32_Phdr segment;
    std::memcpy(&segment, bytes.data() + header.e_phoff, sizeof segment);
    // Only eight bytes are left from the new offset, while p_filesz keeps its value, so the
    // segment claims more than the file holds although no byte was cut off.
    segment.p_offset = static_cast<Elf32_Off>(bytes.size() - 8);
    std::memcpy(bytes.data() + header.e_phoff, &segment, sizeof segment);
    EXPECT_NE(refusal(bytes).find("truncated"), std::string::npos) << refusal(bytes);
}

TEST(ElfImage, EveryTruncationIsRefusedWithoutACrash) {
    const std::vector<uint8_t> good = fileBytes(programPath("exit"));
    // Where the loadable contents end; cutting anywhere before that loses them.
    size_t contentsEnd = 0;
    {
        Elf32_Ehdr header;
        std::memcpy(&header, good.data(), sizeof header);
        for (unsigned i = 0; i < header.e_phnum; ++i) {
            Elf32_Phdr segment;
            std::memcpy(&segment, good.data() + header.e_phoff + i * sizeof segment, sizeof segment);
            contentsEnd = std::max<size_t>(contentsEnd, segment.p_offset + segment.p_filesz);
            // The program header table counts as needed too: three 32-byte entries at offset 52,
            // for example, would end at 148.
            contentsEnd = std::max<size_t>(contentsEnd, header.e_phoff + (i + 1) * sizeof segment);
        }
    }
    for (size_t length = 0; length < good.size(); ++length) {
        const std::string message = refusal(std::vector<uint8_t>(good.begin(), good.begin() + length));
        // From contentsEnd on, a cut may be refused or may load; either is accepted, but a refusal
        // still needs its prefix.
        if (length < contentsEnd) {
            EXPECT_FALSE(message.empty()) << "cut at " << length;
        }
        if (!message.empty()) {
            EXPECT_EQ(message.rfind("IMAGE: ", 0), 0u) << message;
        }
    }
}

TEST(ElfImage, DamagedHeadersAreRefusedOrLoadedButNeverCrash) {
    const std::vector<uint8_t> good = fileBytes(programPath("exit"));
    // The fixed seed makes each run damage the same bits, so a failure can be repeated.
    std::mt19937 random(12345);
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> bytes = good;
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; ++i) {
            // Mostly the ELF and program headers, sometimes anywhere.
            const size_t span = round % 4 == 0 ? bytes.size() : std::min<size_t>(bytes.size(), 52 + 3 * 32);
            // Flips one bit. In three rounds of four the byte lies in the first 148: the 52-byte
            // ELF header and room for three 32-byte program headers. Every fourth round, 100 of
            // the 400, draws from the whole file.
            bytes[random() % span] ^= static_cast<uint8_t>(1u << (random() % 8));
        }
        const std::string message = refusal(bytes);
        // Damage may leave a loadable image, so an empty message passes; a refusal must still be a
        // single prefixed line.
        if (!message.empty()) {
            EXPECT_EQ(message.rfind("IMAGE: ", 0), 0u) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

TEST(ElfImage, ThisTestProgramItselfIsNoImage) {
    // Its header, not the whole program: built with the sanitizers, the
    // program is larger than any image the chip could hold, and that check
    // comes first.
    std::vector<uint8_t> header = fileBytes("/proc/self/exe");
    header.resize(std::min<size_t>(header.size(), 4096));
    const std::string message = refusal(std::move(header));
    EXPECT_NE(message.find("64-bit"), std::string::npos) << message;
}

}  // namespace
}  // namespace vostrel::emu
