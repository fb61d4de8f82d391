// --trace-mmio on the real image: the firmware's start-up, register by
// register, each access with the instruction that made it; and every poll
// logged, none skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "BoardProcess.h"
#include "ElfImage.h"
#include "Time.h"

namespace vostrel::observe_test {
namespace {

using namespace vostrel::test;

struct Entry {
    uint64_t cycle = 0;
    std::string seconds;
    uint32_t pc = 0, address = 0, value = 0;
    std::string name;
    unsigned width = 0;
    char dir = '?';
};

std::vector<Entry> parseLog(const std::string& text, std::string& header) {
    std::vector<Entry> entries;
    std::istringstream in(text);
    std::getline(in, header);
    std::string line;
    while (std::getline(in, line)) {
        Entry e;
        char name[32], seconds[32], dir;
        unsigned long long cycle;
        if (std::sscanf(line.c_str(), "%llu %31s 0x%x 0x%x %31s %u %c 0x%x", &cycle, seconds, &e.pc, &e.address, name,
                        &e.width, &dir, &e.value) != 8) {
            ADD_FAILURE() << "not a log line: " << line;
            continue;
        }
        e.cycle = cycle;
        e.seconds = seconds;
        e.name = name;
        e.dir = dir;
        entries.push_back(e);
    }
    return entries;
}

// The function of the image that holds `pc`.
std::string functionAt(const emu::ElfImage& image, uint32_t pc) {
    for (const emu::ImageSymbol& s : image.symbols())
        if (s.function && pc >= s.address && pc < s.address + s.size) return s.name;
    return "?";
}

std::optional<uint32_t> codeAt(const emu::ElfImage& image, uint32_t pc) {
    for (const emu::LoadSegment& s : image.segments())
        if (pc >= s.loadAddress && pc + 4 <= s.loadAddress + s.bytes.size()) {
            uint32_t word;
            std::memcpy(&word, s.bytes.data() + (pc - s.loadAddress), 4);
            return word;
        }
    return std::nullopt;
}

// The ARM instruction at pc moves data in the logged direction and width:
// a word or byte transfer (B bit for 8 bits), a halfword transfer, or a
// multiple transfer, with the load bit set for a read.
::testing::AssertionResult makesTheAccess(const emu::ElfImage& image, const Entry& e) {
    const auto word = codeAt(image, e.pc);
    if (!word) return ::testing::AssertionFailure() << "no code at " << emu::hex32(e.pc);
    const uint32_t w = *word;
    const bool load = (w >> 20) & 1;
    bool fits = false;
    if (((w >> 26) & 3) == 1) fits = (e.width == 8) == (((w >> 22) & 1) != 0);              // LDR/STR(B)
    else if (((w >> 25) & 7) == 0 && (w & 0x90) == 0x90) fits = e.width == 16;             // LDRH/STRH
    else if (((w >> 25) & 7) == 4) fits = e.width == 32;                                   // LDM/STM
    if (fits && load == (e.dir == 'R')) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the instruction " << emu::hex32(w) << " at " << emu::hex32(e.pc)
                                         << " does not make a " << e.width << "-bit " << e.dir << " of " << e.name;
}

class MmioLogOfARun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!firmwareBuilt()) GTEST_SKIP() << firmwarePath() << " is not built";
        // The start-up input stays low for a millisecond: the firmware polls it.
        const std::string log = tempPath("mmio.log"), uart = tempPath("uart");
        run_ = runBoard({firmwarePath(), "--speed", "max", "--seconds", "0.003", "--gp2", "high@0.001",
                         "--trace-mmio", log, "--uart", "file:" + uart});
        entries_ = parseLog(slurp(log), header_);
        std::remove(log.c_str());
        std::remove(uart.c_str());
    }
    Finished run_;
    std::string header_;
    std::vector<Entry> entries_;
};

TEST_F(MmioLogOfARun, ShowsTheStartUpRegisterByRegisterFromTheRightFunctions) {
    ASSERT_EQ(run_.status, 0) << run_.err;
    EXPECT_EQ(header_, "# cycle seconds pc address register width dir value");
    const emu::ElfImage image = emu::ElfImage::fromFile(firmwarePath());
    struct Expected {
        const char* name;
        unsigned width;
        char dir;
        uint32_t value;
        const char* function;
    } const expected[] = {
        {"ADC0OF", 32, 'W', 6, "main"},        {"GP2DAT", 32, 'R', 2, "main"},
        {"GP1CON", 32, 'R', 0, "UrtCfg"},      {"GP1CON", 32, 'W', 0x11, "UrtCfg"},
        {"COMDIV2", 32, 'W', 0, "UrtCfg"},     {"COMIEN0", 32, 'W', 0, "UrtCfg"},
        {"POWCON1", 32, 'R', 0, "UrtCfg"},     {"COMCON0", 8, 'W', 0x83, "UrtCfg"},
        {"COMDIV0", 8, 'W', 0x21, "UrtCfg"},   {"COMDIV1", 8, 'W', 0, "UrtCfg"},
        {"COMCON0", 8, 'W', 0x03, "UrtCfg"},   {"DACCON", 32, 'W', 0x10, "DacCfg"},
        {"DACCON", 32, 'R', 0x10, "DacCfg"},   {"ADC0CON", 32, 'W', 0x8000, "main"},
        {"ADC1CON", 32, 'W', 0x8000, "main"},  {"ADCFLT", 32, 'W', 0xC0FF, "AdcFlt"},
        {"ADCMDE", 32, 'W', 1, "AdcGo"},
    };
    // The polls of the start-up input while it is low, then the sequence.
    size_t at = 1;
    while (at < entries_.size() && entries_[at].name == "GP2DAT" && entries_[at].value == 0) ++at;
    ASSERT_GT(at, 2u) << "no poll of the low start-up input";
    ASSERT_GE(entries_.size(), at + std::size(expected) - 1);
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Expected& x = expected[i];
        const Entry& e = entries_[i == 0 ? 0 : at + i - 1];
        SCOPED_TRACE(std::to_string(i) + ": " + x.name);
        EXPECT_EQ(e.name, x.name);
        EXPECT_EQ(e.width, x.width);
        EXPECT_EQ(e.dir, x.dir);
        EXPECT_EQ(e.value, x.value);
        EXPECT_EQ(functionAt(image, e.pc), x.function) << emu::hex32(e.pc);
    }
    // Then the first report goes out, a character at a time.
    bool sentV = false;
    for (const Entry& e : entries_) sentV |= e.name == "COMTX" && e.dir == 'W' && e.value == 'V';
    EXPECT_TRUE(sentV);
}

TEST_F(MmioLogOfARun, EachLineNamesTheInstructionThatMadeTheAccess) {
    ASSERT_GT(entries_.size(), 1000u);
    const emu::ElfImage image = emu::ElfImage::fromFile(firmwarePath());
    uint64_t before = 0;
    for (const Entry& e : entries_) {
        ASSERT_TRUE(makesTheAccess(image, e)) << "at cycle " << e.cycle;
        ASSERT_GE(e.cycle, before);
        before = e.cycle;
        ASSERT_NE(e.name, "?") << emu::hex32(e.address);
    }
}

// The idle skip is off: every pass of the polling loop is in the log, at
// the loop's own steady pace, up to the edge at 1 ms.
TEST_F(MmioLogOfARun, LogsEveryPollNoneSkipped) {
    EXPECT_NE(run_.err.find(" 0 skipped in idle loops"), std::string::npos) << run_.err;
    std::vector<uint64_t> polls;
    for (const Entry& e : entries_)
        if (e.name == "GP2DAT" && e.value == 0) polls.push_back(e.cycle);
    ASSERT_GT(polls.size(), 100u);
    const uint64_t period = polls[1] - polls[0];
    for (size_t i = 1; i < polls.size(); ++i) ASSERT_EQ(polls[i] - polls[i - 1], period) << "poll " << i;
    EXPECT_GT(polls.back() + period, board::kCoreClockHz / 1000 - period);  // up to the edge
    EXPECT_LE(polls.back(), board::kCoreClockHz / 1000);
}

}  // namespace
}  // namespace vostrel::observe_test
