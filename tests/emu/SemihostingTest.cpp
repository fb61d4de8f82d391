// The debug host's operations against a small memory.
#include "Semihosting.h"

#include <gtest/gtest.h>

#include <map>

namespace vostrel::emu {
namespace {

// Runs Semihosting calls against a byte map standing in for memory, where reading an address
// nobody stored fails, and a console callback that appends each write to one string as "fd:text|".
// Tests lay out strings and parameter blocks with put and putWord, then check the outcome each
// call returns. The output string is never cleared, so it shows the writes of a whole test in
// order.
struct Host {
    // Both callbacks capture this, so a Host must stay where it was built; a copy's callbacks
    // would still use the original's members.
    Host()
        : semihosting(
              [this](uint32_t address, uint8_t& byte) {
                  const auto it = memory.find(address);
                  if (it == memory.end()) return false;
                  byte = it->second;
                  return true;
              },
              [this](int fd, std::string_view text) { output += std::to_string(fd) + ":" + std::string(text) + "|"; }) {}
    void put(uint32_t address, std::string_view bytes) {
        for (char c : bytes) memory[address++] = static_cast<uint8_t>(c);
    }
    // Stores the low byte first: 0x20023 at 0x400 becomes 23 00 02 00.
    void putWord(uint32_t address, uint32_t value) {
        for (int i = 0; i < 4; ++i) memory[address + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    std::map<uint32_t, uint8_t> memory;
    std::string output;
    // Declared after memory and output, so both exist before it is built and outlive it.
    Semihosting semihosting;
};

TEST(Semihosting, ConsoleOperationsWriteWhatMemoryHolds) {
    Host host;
    // The explicit length of 9 keeps the NUL, at which a plain literal would be cut.
    host.put(0x100, std::string("hi there\0", 9));
    host.put(0x200, "X");
    EXPECT_FALSE(host.semihosting.call(semihosting::kSysWrite0, 0x100, 0).r0);
    EXPECT_FALSE(host.semihosting.call(semihosting::kSysWriteC, 0x200, 0).r0);
    // The block is three words: descriptor 2, text address 0x100, length 2. So "hi" goes out, and
    // r0 counts the bytes left unwritten, 0.
    host.putWord(0x300, 2);
    host.putWord(0x304, 0x100);
    host.putWord(0x308, 2);
    EXPECT_EQ(host.semihosting.call(semihosting::kSysWrite, 0x300, 0).r0, 0u);
    EXPECT_EQ(host.output, "1:hi there|1:X|2:hi|");
}

TEST(Semihosting, MemoryThatEndsEarlyIsReportedNotOverrun) {
    Host host;
    host.put(0x100, "abc");  // no NUL, and nothing after it
    SemihostingOutcome outcome = host.semihosting.call(semihosting::kSysWrite0, 0x100, 0);
    EXPECT_EQ(host.output, "1:abc|");
    EXPECT_NE(outcome.warning.find("NUL"), std::string::npos);

    // From 0x101 only "bc" can be read, so 10 - 2 = 8 bytes stay unwritten.
    host.putWord(0x300, 1);
    host.putWord(0x304, 0x101);
    host.putWord(0x308, 10);
    outcome = host.semihosting.call(semihosting::kSysWrite, 0x300, 0);
    EXPECT_EQ(outcome.r0, 8u);  // two of ten written
    EXPECT_FALSE(outcome.warning.empty());

    // Here the parameter block itself can't be read, which gives all ones instead of a count.
    outcome = host.semihosting.call(semihosting::kSysWrite, 0x5000, 0);
    EXPECT_EQ(outcome.r0, 0xFFFFFFFFu);
    outcome = host.semihosting.call(semihosting::kSysWriteC, 0x5000, 0);
    EXPECT_FALSE(outcome.warning.empty());
}

TEST(Semihosting, AStringOutsideMemoryIsWarnedAbout) {
    Host host;
    const SemihostingOutcome outcome = host.semihosting.call(semihosting::kSysWrite0, 0x9000, 0);
    // The console is still called once, with empty text.
    EXPECT_EQ(host.output, "1:|");
    EXPECT_NE(outcome.warning.find("SYS_WRITE0 string at 0x9000, which is not in memory"), std::string::npos)
        << outcome.warning;
}

TEST(Semihosting, ExitTakesAReasonCodeOrABlock) {
    Host host;
    SemihostingOutcome outcome = host.semihosting.call(semihosting::kSysExit, semihosting::kApplicationExit, 0);
    EXPECT_TRUE(outcome.exit);
    EXPECT_EQ(outcome.reason, 0x20026u);
    EXPECT_EQ(outcome.subcode, 0u);

    // As a block, the first word is the reason and the second the subcode.
    host.putWord(0x400, 0x20023);
    host.putWord(0x404, 9);
    outcome = host.semihosting.call(semihosting::kSysExit, 0x400, 0);
    EXPECT_TRUE(outcome.exit);
    EXPECT_EQ(outcome.reason, 0x20023u);
    EXPECT_EQ(outcome.subcode, 9u);

    outcome = host.semihosting.call(semihosting::kSysExitExtended, 0x400, 0);
    EXPECT_EQ(outcome.reason, 0x20023u);
    EXPECT_EQ(outcome.subcode, 9u);

    // Neither a reason code nor memory: taken as the code it is.
    outcome = host.semihosting.call(semihosting::kSysExit, 0x7, 0);
    EXPECT_TRUE(outcome.exit);
    EXPECT_EQ(outcome.reason, 7u);
}

TEST(Semihosting, ClockAndUnservedOperations) {
    Host host;
    EXPECT_EQ(host.semihosting.call(semihosting::kSysClock, 0, 1234).r0, 1234u);
    // An operation that isn't served fails with all ones, and its number appears in the warning in
    // hex.
    const SemihostingOutcome outcome = host.semihosting.call(0x01, 0, 0);  // SYS_OPEN
    EXPECT_EQ(outcome.r0, 0xFFFFFFFFu);
    EXPECT_FALSE(outcome.exit);
    EXPECT_NE(outcome.warning.find("0x1"), std::string::npos);
}

}  // namespace
}  // namespace vostrel::emu
