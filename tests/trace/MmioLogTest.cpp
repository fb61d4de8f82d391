// The register access log: its line format, the names the board gives each
// direction, and a failing stream reported.
#include <gtest/gtest.h>

#include <sstream>

#include "MmioLog.h"
#include "Scenario.h"
#include "ioVostrel.h"

namespace vostrel::trace::test {
namespace {

using board::AccessEvent;

// The access holds cycle, address, width in bytes, direction (true for a write) and value, in that
// order. A null name and an empty one are both expected to print as "?".
struct LineCase {
    AccessEvent access;
    uint32_t pc;
    const char* name;
    const char* line;
};

// Seconds are the cycle divided by 10,240,000, so the third row comes to exactly 1. Values are
// padded to two hex digits a byte: 0x67, 0x0003, 0x00008001.
const LineCase kLineCases[] = {
    {{1'234'567, MMR_BASE + Z_ADC0CON, 4, true, 0x8001}, 0x80ABC, "ADC0CON",
     "1234567 0.120563184 0x00080abc 0xffff050c ADC0CON 32 W 0x00008001"},
    {{0, MMR_BASE + Z_COMTX, 1, false, 0x67}, 0x8000, "COMRX", "0 0.000000000 0x00008000 0xffff0700 COMRX 8 R 0x67"},
    {{10'240'000, MMR_BASE + Z_T0CON + 2, 2, true, 0x3}, 0xFFFFFFFC, "T0CON",
     "10240000 1.000000000 0xfffffffc 0xffff032a T0CON 16 W 0x0003"},
    {{5, 0xFFFFF004u, 4, false, 0}, 0x100, nullptr, "5 0.000000488 0x00000100 0xfffff004 ? 32 R 0x00000000"},
    {{6, 0xFFFF0001u, 1, true, 0xFF}, 0x100, "", "6 0.000000586 0x00000100 0xffff0001 ? 8 W 0xff"},
};

TEST(MmioLog, ALineHoldsTimePcAddressNameWidthDirectionAndValue) {
    for (const LineCase& c : kLineCases) EXPECT_EQ(MmioLog::line(c.access, c.pc, c.name), c.line);
}

TEST(MmioLog, WritesAHeaderThenOneLinePerAccessWithTheBoardsNames) {
    std::ostringstream out;
    MmioLog log(out);
    Scenario s;
    s.results = 30;
    size_t accesses = 0;
    s.onAccess = [&](const AccessEvent& a, const board::Board& b) {
        // The program counter is made up, four bytes further on for each access. The name depends
        // on the direction because one address is COMRX when read and COMTX when written.
        log.record(a, 0x80000 + static_cast<uint32_t>(accesses) * 4, b.registerNameForAccess(a.address, a.write));
        ++accesses;
    };
    runScenario(s);
    log.finish();

    std::istringstream in(out.str());
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "# cycle seconds pc address register width dir value");
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    // The header is already taken off, so lines and accesses must match one to one. The scenario's
    // second access writes 33 to COMDIV0, which is the 0x21 looked for in lines[1].
    ASSERT_EQ(lines.size(), accesses);
    // The UART's shared address, named by what each access reaches.
    EXPECT_NE(lines[1].find(" COMDIV0 8 W 0x21"), std::string::npos) << lines[1];
    bool sawTx = false, sawStatus = false, sawDac = false;
    for (const std::string& l : lines) {
        // 0x41 is 'A', which the scenario sends in pass 10, so the run needs at least 11 results.
        sawTx |= l.find(" COMTX 32 W 0x00000041") != std::string::npos;
        sawStatus |= l.find(" COMSTA0 32 R ") != std::string::npos;
        sawDac |= l.find(" 0xffff0604 DACDAT 32 W ") != std::string::npos;
        // Eight fields on every line.
        std::istringstream fields(l);
        std::string f;
        int n = 0;
        while (fields >> f) ++n;
        ASSERT_EQ(n, 8) << l;
    }
    EXPECT_TRUE(sawTx);
    EXPECT_TRUE(sawStatus);
    EXPECT_TRUE(sawDac);
}

// The buffer has no space of its own, so the first character written already reaches overflow, and
// its end-of-file result makes the stream go bad.
class FailingBuffer : public std::streambuf {
protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST(MmioLog, AFailingStreamIsReportedByFinish) {
    FailingBuffer broken;
    std::ostream out(&broken);
    MmioLog log(out);
    log.record({10, MMR_BASE + Z_DACDAT, 4, true, 1}, 0, "DACDAT");
    // The error is kept from the access that hit it, here cycle 10, and record itself does not
    // throw; finish does.
    EXPECT_NE(log.error().find("cycle 10"), std::string::npos) << log.error();
    EXPECT_THROW(log.finish(), std::runtime_error);
}

}  // namespace
}  // namespace vostrel::trace::test
