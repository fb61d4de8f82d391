// UART driver: exact register access traces and results of UrtCfg, UrtSta,
// UrtRd and UrtWr against a recording register file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "Bus.h"
#include "LibUrtPell.h"
#include "ScriptedRegisterFile.h"

namespace {

using vostrel::ScopedBus;
using vostrel::test::Access;
using vostrel::test::ScriptedRegisterFile;
using vostrel::test::Trace;

constexpr uint32_t kGP1CON = 0xFFFF0D04;
constexpr uint32_t kPOWCON1 = 0xFFFF0438;
constexpr uint32_t kCOMTX = 0xFFFF0700;  // also COMRX, and COMDIV0 with the divisor-access bit set
constexpr uint32_t kCOMRX = kCOMTX;
constexpr uint32_t kCOMDIV0 = kCOMTX;
constexpr uint32_t kCOMIEN0 = 0xFFFF0704;  // also COMDIV1 with the divisor-access bit set
constexpr uint32_t kCOMDIV1 = kCOMIEN0;
constexpr uint32_t kCOMCON0 = 0xFFFF070C;
constexpr uint32_t kCOMSTA0 = 0xFFFF0714;
constexpr uint32_t kCOMDIV2 = 0xFFFF072C;

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
// Inverted, this mask gives every other bit of POWCON1, which the baud table test sets to show
// that they don't affect the divisor.
constexpr uint32_t kDivShiftBits = 0x18;  // POWCON1 bits 3-4

// Sixteen bytes are enough: the longest result, 0xFFFFFFFF, takes ten characters and the
// terminator.
std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

// The nine accesses every UrtCfg call makes, in order.
Trace urtCfgTrace(uint32_t pinsRead, uint32_t powcon1, uint32_t divisor, uint32_t format) {
    // The order matters because addresses are shared. COMIEN0 is cleared while the divisor-access
    // bit is still clear; writing 0x83 to COMCON0 sets that bit, so the next two byte writes land
    // in COMDIV0 and COMDIV1; the last write puts the format in place and clears the bit again. A
    // divisor of 533 (0x215) is expected as bytes 0x15 and 0x02. The format is compared as given,
    // so callers pass the value already cut to bits 0-6.
    return Trace{
        Access::read32(kGP1CON, pinsRead),
        Access::write32(kGP1CON, (pinsRead & 0xFFFFFF00u) | 0x11u),
        Access::write32(kCOMDIV2, 0),
        Access::write32(kCOMIEN0, 0),
        Access::read32(kPOWCON1, powcon1),
        Access::write8(kCOMCON0, 0x83),
        Access::write8(kCOMDIV0, divisor & 0xFF),
        Access::write8(kCOMDIV1, (divisor >> 8) & 0xFF),
        Access::write8(kCOMCON0, format),
    };
}

// ---------------------------------------------------------------- UrtCfg

TEST(UartCfg, ApplicationCallMakesExactlyNineAccesses) {
    ScriptedRegisterFile rf;
    ScopedBus bus(rf);
    // With all bits set beforehand, the expected 0xFFFFFF11 shows both that the upper 24 bits
    // survive and that the low byte is replaced, not just added to.
    rf.set(kGP1CON, kAllOnes);
    rf.set(kPOWCON1, 0);

    UrtCfg(0, 4, 3);

    // Written out in full: the nine accesses of the application's call.
    EXPECT_EQ(rf.trace(), (Trace{
                              Access::read32(kGP1CON, 0xFFFFFFFF),
                              Access::write32(kGP1CON, 0xFFFFFF11),
                              Access::write32(kCOMDIV2, 0),
                              Access::write32(kCOMIEN0, 0),
                              Access::read32(kPOWCON1, 0),
                              Access::write8(kCOMCON0, 0x83),
                              Access::write8(kCOMDIV0, 33),
                              Access::write8(kCOMDIV1, 0),
                              Access::write8(kCOMCON0, 0x03),
                          }));
}

TEST(UartCfg, KeepsPinBits8To31AndSetsBits0To7To0x11) {
    struct Case {
        uint32_t read, written;
    };
    // 0xEE is the exact complement of 0x11 in the low byte: merely setting bits would give 0xFF,
    // so this case proves that the old ones are cleared first.
    for (const Case c : {Case{0, 0x11}, Case{0x12345678, 0x12345611}, Case{kAllOnes, 0xFFFFFF11},
                         Case{0x000000EE, 0x11}, Case{0x80000000, 0x80000011}}) {
        SCOPED_TRACE("GP1CON " + hex(c.read));
        ScriptedRegisterFile rf;
        ScopedBus bus(rf);
        rf.set(kGP1CON, c.read);

        UrtCfg(0, 4, 3);

        // The size is asserted first because the next line indexes the trace, which would be out
        // of range if UrtCfg made fewer than two accesses.
        ASSERT_GE(rf.trace().size(), 2u);
        EXPECT_EQ(rf.trace()[1], Access::write32(kGP1CON, c.written));
        EXPECT_EQ(rf.trace(), urtCfgTrace(c.read, 0, 33, 0x03));
    }
}

// Divisor for each baud code (row) at each divisor shift (column).
constexpr uint32_t kBaudCodeDivisors[11][4] = {
    {533, 266, 133, 66}, {266, 133, 66, 33}, {133, 66, 33, 16}, {66, 33, 16, 8},
    {33, 16, 8, 4},      {16, 8, 4, 2},      {8, 4, 2, 1},      {5, 2, 1, 0},
    {2, 1, 0, 0},        {1, 0, 0, 0},       {0, 0, 0, 0},
};

TEST(UartCfg, BaudCodeTableAtEveryDivisorShift) {
    // Codes 0 to 10 match the eleven rows of the table; from 11 on the value is taken as a raw
    // baud figure, covered by kRawBaudCases. Each column is the first one shifted right, dropping
    // the remainder: 533, 266, 133, 66.
    for (int code = 0; code <= 10; ++code) {
        for (uint32_t shift = 0; shift < 4; ++shift) {
            // Once with POWCON1 holding only the shift, once with every other
            // bit set as well: only bits 3-4 may matter.
            for (const uint32_t others : {0u, ~kDivShiftBits}) {
                // For shift 3 the two passes give 0x18 and 0xFFFFFFFF, and both must lead to the
                // same divisor.
                const uint32_t powcon1 = (shift << 3) | others;
                SCOPED_TRACE("code " + std::to_string(code) + ", POWCON1 " + hex(powcon1));
                ScriptedRegisterFile rf;
                ScopedBus bus(rf);
                rf.set(kPOWCON1, powcon1);

                UrtCfg(0, code, 3);

                // GP1CON is not set in this test, so the expected trace has it read as 0.
                EXPECT_EQ(rf.trace(), urtCfgTrace(0, powcon1, kBaudCodeDivisors[code][shift], 0x03));
            }
        }
    }
}

TEST(UartCfg, Code0AtShift0WritesTheBytesOf533) {
    ScriptedRegisterFile rf;
    ScopedBus bus(rf);
    UrtCfg(0, 0, 3);
    // Entries 6 and 7 are the divisor bytes, straight after the write of 0x83 at entry 5; the
    // exact count makes indexing them valid.
    ASSERT_EQ(rf.trace().size(), 9u);
    EXPECT_EQ(rf.trace()[6], Access::write8(kCOMDIV0, 21));  // 533 = 0x215
    EXPECT_EQ(rf.trace()[7], Access::write8(kCOMDIV1, 2));
}

// iBaud above 10 (unsigned) is 32 times the divisor; of the divisor shifted
// by bits 3-4 of POWCON1, only the low 16 bits are written.
struct RawBaudCase {
    // Signed, as UrtCfg takes it, so that negative values can be tried; they count as large
    // unsigned ones.
    int baud;
    uint32_t shift, divisor;
};
// Worked through: 17056 / 32 = 533, and shifted by one it is 266. 31 / 32 drops to 0. -5 is
// 0xFFFFFFFB unsigned, which gives 0x7FFFFFF and so 0xFFFF in the low 16 bits, where a signed
// division would give 0. 0x7FFFFFFF gives 0x3FFFFFF, and even after a shift of 3 (0x7FFFFF) the
// low 16 bits are all ones.
constexpr RawBaudCase kRawBaudCases[] = {
    {11, 0, 0},
    {31, 0, 0},
    {32, 0, 1},
    {64, 0, 2},
    {17056, 0, 533},  // the same divisor as baud code 0
    {17056, 1, 266},
    {0x200000, 0, 0},  // 0x10000: bit 16 is lost
    {0x1FFFE0, 0, 0xFFFF},
    {-5, 0, 0xFFFF},
    {-1, 0, 0xFFFF},  // 0x7FFFFFF
    {-1, 3, 0xFFFF},
    {0x7FFFFFFF, 0, 0xFFFF},
    {0x7FFFFFFF, 3, 0xFFFF},
};

TEST(UartCfg, OtherBaudValuesAreThirtyTwoTimesTheDivisor) {
    for (const RawBaudCase& c : kRawBaudCases) {
        SCOPED_TRACE("iBaud " + std::to_string(c.baud) + ", shift " + std::to_string(c.shift));
        ScriptedRegisterFile rf;
        ScopedBus bus(rf);
        rf.set(kPOWCON1, c.shift << 3);

        UrtCfg(0, c.baud, 3);

        EXPECT_EQ(rf.trace(), urtCfgTrace(0, c.shift << 3, c.divisor, 0x03));
    }
}

TEST(UartCfg, FormatKeepsBits0To6AndLeavesTheDivisorAccessBitClear) {
    struct Case {
        int format;
        uint32_t written;
    };
    // Bits 7 and up are dropped: 0x1AB & 0x7F = 0x2B, and 0x100 leaves nothing. 0x83 must come out
    // as 0x03, or the divisor-access bit would stay set after configuration.
    for (const Case c : {Case{3, 0x03}, Case{0x83, 0x03}, Case{0xFF, 0x7F}, Case{0x7F, 0x7F}, Case{0, 0},
                         Case{0x100, 0x00}, Case{0x1AB, 0x2B}, Case{-1, 0x7F}}) {
        SCOPED_TRACE("iFormat " + hex(static_cast<uint32_t>(c.format)));
        ScriptedRegisterFile rf;
        ScopedBus bus(rf);

        UrtCfg(0, 4, c.format);

        EXPECT_EQ(rf.trace(), urtCfgTrace(0, 0, 33, c.written));
        // The value left in the register is checked as well as the trace: the 0x83 written earlier
        // must not outlast the call, since later reads and writes of characters use the same
        // address as COMDIV0.
        EXPECT_EQ(rf.value(kCOMCON0), c.written);
    }
}

TEST(UartCfg, InstanceIsIgnored) {
    for (const int instance : {1, 2, -1, 0x7FFFFFFF, static_cast<int>(0x80000000u)}) {
        SCOPED_TRACE("iInstance " + std::to_string(instance));
        ScriptedRegisterFile rf;
        ScopedBus bus(rf);
        rf.set(kGP1CON, 0x12345678);
        // 0x08 is a shift of 1, so baud code 4 gives 33 >> 1 = 16. Nonzero pins and shift would
        // reveal an instance number that leaked into either.
        rf.set(kPOWCON1, 0x08);

        UrtCfg(instance, 4, 3);

        EXPECT_EQ(rf.trace(), urtCfgTrace(0x12345678, 0x08, 16, 0x03));
    }
}

TEST(UartCfg, RunningAgainRepeatsAllNineAccesses) {
    ScriptedRegisterFile rf;
    ScopedBus bus(rf);
    UrtCfg(0, 4, 3);
    // GP1CON holds 0x11 by now, and the second call must read back what the first one wrote.
    // Clearing the trace drops the first nine accesses but leaves register values alone.
    const uint32_t pinsAfterFirst = rf.value(kGP1CON);
    rf.clearTrace();

    // Baud code and format both differ from the first call, so a divisor left over from it would
    // show as 33 instead of 533.
    UrtCfg(0, 0, 0x83);

    EXPECT_EQ(rf.trace(), urtCfgTrace(pinsAfterFirst, 0, 533, 0x03));
}

// ---------------------------------------------------------------- UrtSta, UrtRd

constexpr uint32_t kWords[] = {0, 0x41, 0x40, 0x12345678, 0x80000001, kAllOnes};

TEST(UartSta, OneReadOfComsta0ReturnedWhole) {
    for (const uint32_t status : kWords) {
        SCOPED_TRACE("COMSTA0 " + hex(status));
        ScriptedRegisterFile rf;
        ScopedBus bus(rf);
        rf.set(kCOMSTA0, status);
        // 0x55 is not among kWords, so a result taken from the receive register instead of the
        // status register could not match.
        rf.set(kCOMRX, 0x55);

        EXPECT_EQ(static_cast<uint32_t>(UrtSta()), status);
        EXPECT_EQ(rf.trace(), (Trace{Access::read32(kCOMSTA0, status)}));
    }
}

TEST(UartRd, OneReadOfComrxReturnedWholeEvenWithNothingReceived) {
    for (const uint32_t received : kWords) {
        SCOPED_TRACE("COMRX " + hex(received));
        ScriptedRegisterFile rf;
        ScopedBus bus(rf);
        rf.set(kCOMRX, received);
        rf.set(kCOMSTA0, 0);  // no character waiting: UrtRd reads regardless

        // Words wider than a byte show that the result is not cut to a character. The cast
        // compares values with bit 31 set bit for bit.
        EXPECT_EQ(static_cast<uint32_t>(UrtRd()), received);
        EXPECT_EQ(rf.trace(), (Trace{Access::read32(kCOMRX, received)}));
    }
}

// ---------------------------------------------------------------- UrtWr

TEST(UartWr, BusyTransmitterWritesNothingAndReturns0) {
    // Bit 6 (0x40) alone decides. 0xFFFFFFBF has every bit but that one and still counts as busy,
    // and 0x20 is its lower neighbour by itself.
    for (const uint32_t status : {0x20u, 0x00u, 0x01u, 0xFFFFFFBFu}) {
        SCOPED_TRACE("COMSTA0 " + hex(status));
        ScriptedRegisterFile rf;
        ScopedBus bus(rf);
        rf.set(kCOMSTA0, status);

        EXPECT_EQ(UrtWr('A'), 0);
        // A single status read means that UrtWr does not wait: it gives up at once, and a caller
        // that must get the character out has to call again while the result is 0.
        EXPECT_EQ(rf.trace(), (Trace{Access::read32(kCOMSTA0, status)}));
    }
}

TEST(UartWr, FreeTransmitterTakesTheWholeWordAndReturns1) {
    struct Case {
        uint32_t status;
        int character;
    };
    // The other status bits may be set or clear as long as bit 6 is set. 0x10A and -1 show that
    // the character is not masked to a byte: -1 goes out as 0xFFFFFFFF.
    for (const Case c : {Case{0x40, 'A'}, Case{0x60, 'A'}, Case{kAllOnes, 0x7E}, Case{0x40, 0x10A}, Case{0x41, -1},
                         Case{0x40, 10}}) {  // a line feed goes alone: no carriage return
        SCOPED_TRACE("COMSTA0 " + hex(c.status) + ", iChar " + hex(static_cast<uint32_t>(c.character)));
        ScriptedRegisterFile rf;
        ScopedBus bus(rf);
        rf.set(kCOMSTA0, c.status);

        EXPECT_EQ(UrtWr(c.character), 1);
        // The status must be read before the character is written, and each happens exactly once.
        EXPECT_EQ(rf.trace(), (Trace{Access::read32(kCOMSTA0, c.status),
                                     Access::write32(kCOMTX, static_cast<uint32_t>(c.character))}));
    }
}

}  // namespace
