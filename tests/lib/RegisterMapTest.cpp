// The register map against a table typed independently from the register
// list: every register's address and its Z_, _OFFSET and T_ forms, the block
// bases, the timer notation, and that a register object is one 32-bit access.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <set>
#include <string>

#include "Bus.h"
#include "ScriptedRegisterFile.h"
#include "ioVostrel.h"

namespace {

using vostrel::ScopedBus;
using vostrel::test::Access;
using vostrel::test::ScriptedRegisterFile;
using vostrel::test::Trace;

// Typed as a literal instead of taken from MMR_BASE, so the Z_ check below does not lean on the
// header's own base. PWM0COM0 at 0xFFFF0F84 less this value has to give a Z_ form of 0xF84.
constexpr uint32_t kRegisterSpace = 0xFFFF0000;

struct BlockRow {
    const char* name;
    uint32_t header;
    uint32_t expected;
};

// The address, z, offset and t columns come from the header through ROW, while expected and
// expectedBase are literals from this file. A new register needs its address and block base typed
// by hand, or the comparison would prove nothing.
struct RegisterRow {
    const char* name;
    // Assigned to through a const row further down, so assignment on a register object has to be
    // callable on a const object: it changes the register, not the object.
    vostrel::Reg32 reg;      // NAME as the header offers it
    uint32_t address;        // NAME's address
    uint32_t z;              // Z_NAME
    uint32_t offset;         // NAME_OFFSET
    // Counted from the base of the register's block, where z and offset count from 0xFFFF0000. For
    // T0CAP that makes t 0x10 and z 0x330.
    uint32_t t;              // T_NAME
    uint32_t expected;       // the absolute address, typed here
    uint32_t expectedBase;   // the base of its block, typed here
};

// Pairs a typed row with the header's four forms of the same name.
#define ROW(n, addr, base) {#n, n, n.address(), Z_##n, n##_OFFSET, T_##n, addr, base}

// Block bases.
constexpr uint32_t kInt = 0xFFFF0000;
// No listed register sits at this base itself: REMAP is the first at 0xFFFF0220, so T_REMAP has to
// be 0x20 and not 0.
constexpr uint32_t kRemap = 0xFFFF0200;
// The four timer bases lie 0x20 apart, which is what lets the TimerNotation test reach them by
// shifting the index left by 5.
constexpr uint32_t kTimer0 = 0xFFFF0320;
constexpr uint32_t kTimer1 = 0xFFFF0340;
constexpr uint32_t kTimer2 = 0xFFFF0360;
constexpr uint32_t kTimer3 = 0xFFFF0380;
// This block also holds GP0KEY1, GP0CON1 and GP0KEY2, in spite of their GP0 names. T_GP0CON1 is
// therefore 0x468 - 0x400 = 0x68 and is not counted from GPIOBASE.
constexpr uint32_t kPll = 0xFFFF0400;
constexpr uint32_t kAdc = 0xFFFF0500;
constexpr uint32_t kDac = 0xFFFF0600;
constexpr uint32_t kUart = 0xFFFF0700;
constexpr uint32_t kI2c = 0xFFFF0900;
constexpr uint32_t kSpi = 0xFFFF0A00;
constexpr uint32_t kGpio = 0xFFFF0D00;
constexpr uint32_t kFlash = 0xFFFF0E00;
constexpr uint32_t kPwm = 0xFFFF0F80;

const BlockRow kBlocks[] = {
    {"INTBASE", INTBASE, kInt},
    {"REMAPBASE", REMAPBASE, kRemap},
    {"T0BASE", T0BASE, kTimer0},
    {"T1BASE", T1BASE, kTimer1},
    {"T2BASE", T2BASE, kTimer2},
    {"T3BASE", T3BASE, kTimer3},
    {"PLLBASE", PLLBASE, kPll},
    {"ADCBASE", ADCBASE, kAdc},
    {"DACBASE", DACBASE, kDac},
    {"UARTBASE", UARTBASE, kUart},
    {"I2CBASE", I2CBASE, kI2c},
    {"SPIBASE", SPIBASE, kSpi},
    {"GPIOBASE", GPIOBASE, kGpio},
    {"FLASHBASE", FLASHBASE, kFlash},
    {"PWMBASE", PWMBASE, kPwm},
};

// Addresses are not unique here: COMTX, COMRX and COMDIV0 share 0xFFFF0700, and COMIEN0 and
// COMDIV1 share 0xFFFF0704. Names are unique, and a test below relies on that. Gaps between
// addresses are places without a listed register.
const RegisterRow kRegisters[] = {
    ROW(IRQSTA, 0xFFFF0000, kInt),
    ROW(IRQSIG, 0xFFFF0004, kInt),
    ROW(IRQEN, 0xFFFF0008, kInt),
    ROW(IRQCLR, 0xFFFF000C, kInt),
    ROW(SWICFG, 0xFFFF0010, kInt),
    ROW(IRQBASE, 0xFFFF0014, kInt),
    ROW(IRQVEC, 0xFFFF001C, kInt),
    ROW(IRQP0, 0xFFFF0020, kInt),
    ROW(IRQP1, 0xFFFF0024, kInt),
    ROW(IRQP2, 0xFFFF0028, kInt),
    ROW(IRQP3, 0xFFFF002C, kInt),
    ROW(IRQCONN, 0xFFFF0030, kInt),
    ROW(IRQCONE, 0xFFFF0034, kInt),
    ROW(IRQCLRE, 0xFFFF0038, kInt),
    ROW(IRQSTAN, 0xFFFF003C, kInt),
    ROW(FIQSTA, 0xFFFF0100, kInt),
    ROW(FIQSIG, 0xFFFF0104, kInt),
    ROW(FIQEN, 0xFFFF0108, kInt),
    ROW(FIQCLR, 0xFFFF010C, kInt),
    ROW(FIQVEC, 0xFFFF011C, kInt),
    ROW(FIQSTAN, 0xFFFF013C, kInt),
    ROW(REMAP, 0xFFFF0220, kRemap),
    ROW(RSTSTA, 0xFFFF0230, kRemap),
    ROW(RSTCLR, 0xFFFF0234, kRemap),
    ROW(T0LD, 0xFFFF0320, kTimer0),
    ROW(T0VAL, 0xFFFF0324, kTimer0),
    ROW(T0CON, 0xFFFF0328, kTimer0),
    ROW(T0CLRI, 0xFFFF032C, kTimer0),
    ROW(T0CAP, 0xFFFF0330, kTimer0),
    ROW(T1LD, 0xFFFF0340, kTimer1),
    ROW(T1VAL, 0xFFFF0344, kTimer1),
    ROW(T1CON, 0xFFFF0348, kTimer1),
    ROW(T1CLRI, 0xFFFF034C, kTimer1),
    ROW(T2LD, 0xFFFF0360, kTimer2),
    ROW(T2VAL, 0xFFFF0364, kTimer2),
    ROW(T2CON, 0xFFFF0368, kTimer2),
    ROW(T2CLRI, 0xFFFF036C, kTimer2),
    ROW(T2RCFG, 0xFFFF0370, kTimer2),
    ROW(T3LD, 0xFFFF0380, kTimer3),
    ROW(T3VAL, 0xFFFF0384, kTimer3),
    ROW(T3CON, 0xFFFF0388, kTimer3),
    ROW(T3CLRI, 0xFFFF038C, kTimer3),
    ROW(T3CAP, 0xFFFF0390, kTimer3),
    ROW(PLLSTA, 0xFFFF0400, kPll),
    ROW(POWKEY1, 0xFFFF0404, kPll),
    ROW(POWCON0, 0xFFFF0408, kPll),
    ROW(POWKEY2, 0xFFFF040C, kPll),
    ROW(PLLKEY1, 0xFFFF0410, kPll),
    ROW(PLLCON, 0xFFFF0414, kPll),
    ROW(PLLKEY2, 0xFFFF0418, kPll),
    ROW(POWKEY3, 0xFFFF0434, kPll),
    ROW(POWCON1, 0xFFFF0438, kPll),
    ROW(POWKEY4, 0xFFFF043C, kPll),
    ROW(GP0KEY1, 0xFFFF0464, kPll),
    ROW(GP0CON1, 0xFFFF0468, kPll),
    ROW(GP0KEY2, 0xFFFF046C, kPll),
    ROW(ADCSTA, 0xFFFF0500, kAdc),
    ROW(ADCMSKI, 0xFFFF0504, kAdc),
    ROW(ADCMDE, 0xFFFF0508, kAdc),
    ROW(ADC0CON, 0xFFFF050C, kAdc),
    ROW(ADC1CON, 0xFFFF0510, kAdc),
    ROW(ADCFLT, 0xFFFF0514, kAdc),
    ROW(ADCCFG, 0xFFFF0518, kAdc),
    ROW(ADC0DAT, 0xFFFF051C, kAdc),
    ROW(ADC1DAT, 0xFFFF0520, kAdc),
    ROW(ADC0OF, 0xFFFF0524, kAdc),
    ROW(ADC1OF, 0xFFFF0528, kAdc),
    ROW(ADC0GN, 0xFFFF052C, kAdc),
    ROW(ADC1GN, 0xFFFF0530, kAdc),
    ROW(ADCORCR, 0xFFFF0534, kAdc),
    ROW(ADCORCV, 0xFFFF0538, kAdc),
    ROW(ADCOTH, 0xFFFF053C, kAdc),
    ROW(ADCOTHC, 0xFFFF0540, kAdc),
    ROW(ADCOTHV, 0xFFFF0544, kAdc),
    ROW(ADCOACC, 0xFFFF0548, kAdc),
    ROW(ADCOATH, 0xFFFF054C, kAdc),
    ROW(IEXCON, 0xFFFF0570, kAdc),
    ROW(DACCON, 0xFFFF0600, kDac),
    ROW(DACDAT, 0xFFFF0604, kDac),
    ROW(COMTX, 0xFFFF0700, kUart),
    ROW(COMRX, 0xFFFF0700, kUart),
    ROW(COMDIV0, 0xFFFF0700, kUart),
    ROW(COMIEN0, 0xFFFF0704, kUart),
    ROW(COMDIV1, 0xFFFF0704, kUart),
    ROW(COMIID0, 0xFFFF0708, kUart),
    ROW(COMCON0, 0xFFFF070C, kUart),
    ROW(COMCON1, 0xFFFF0710, kUart),
    ROW(COMSTA0, 0xFFFF0714, kUart),
    ROW(COMSTA1, 0xFFFF0718, kUart),
    ROW(COMSCR, 0xFFFF071C, kUart),
    ROW(COMDIV2, 0xFFFF072C, kUart),
    ROW(I2CMCON, 0xFFFF0900, kI2c),
    ROW(I2CMSTA, 0xFFFF0904, kI2c),
    ROW(I2CMRX, 0xFFFF0908, kI2c),
    ROW(I2CMTX, 0xFFFF090C, kI2c),
    ROW(I2CMCNT0, 0xFFFF0910, kI2c),
    ROW(I2CMCNT1, 0xFFFF0914, kI2c),
    ROW(I2CADR0, 0xFFFF0918, kI2c),
    ROW(I2CADR1, 0xFFFF091C, kI2c),
    ROW(I2CREP, 0xFFFF0920, kI2c),
    ROW(I2CDIV, 0xFFFF0924, kI2c),
    ROW(I2CSCON, 0xFFFF0928, kI2c),
    ROW(I2CSSTA, 0xFFFF092C, kI2c),
    ROW(I2CSRX, 0xFFFF0930, kI2c),
    ROW(I2CSTX, 0xFFFF0934, kI2c),
    ROW(I2CALT, 0xFFFF0938, kI2c),
    ROW(I2CID0, 0xFFFF093C, kI2c),
    ROW(I2CID1, 0xFFFF0940, kI2c),
    ROW(I2CID2, 0xFFFF0944, kI2c),
    ROW(I2CID3, 0xFFFF0948, kI2c),
    ROW(I2CFSTA, 0xFFFF094C, kI2c),
    ROW(I2CRCON, 0xFFFF0950, kI2c),
    ROW(SPISTA, 0xFFFF0A00, kSpi),
    ROW(SPIRX, 0xFFFF0A04, kSpi),
    ROW(SPITX, 0xFFFF0A08, kSpi),
    ROW(SPIDIV, 0xFFFF0A0C, kSpi),
    ROW(SPICON, 0xFFFF0A10, kSpi),
    ROW(GP0CON0, 0xFFFF0D00, kGpio),
    ROW(GP1CON, 0xFFFF0D04, kGpio),
    ROW(GP2CON, 0xFFFF0D08, kGpio),
    ROW(GP0DAT, 0xFFFF0D20, kGpio),
    ROW(GP0SET, 0xFFFF0D24, kGpio),
    ROW(GP0CLR, 0xFFFF0D28, kGpio),
    ROW(GP0PAR, 0xFFFF0D2C, kGpio),
    ROW(GP1DAT, 0xFFFF0D30, kGpio),
    ROW(GP1SET, 0xFFFF0D34, kGpio),
    ROW(GP1CLR, 0xFFFF0D38, kGpio),
    ROW(GP1PAR, 0xFFFF0D3C, kGpio),
    ROW(GP2DAT, 0xFFFF0D40, kGpio),
    ROW(GP2SET, 0xFFFF0D44, kGpio),
    ROW(GP2CLR, 0xFFFF0D48, kGpio),
    ROW(GP2PAR, 0xFFFF0D4C, kGpio),
    ROW(FEESTA, 0xFFFF0E00, kFlash),
    ROW(FEEMOD, 0xFFFF0E04, kFlash),
    ROW(FEECON, 0xFFFF0E08, kFlash),
    ROW(FEEDAT, 0xFFFF0E0C, kFlash),
    ROW(FEEADR, 0xFFFF0E10, kFlash),
    ROW(FEESIGN, 0xFFFF0E18, kFlash),
    ROW(FEEPRO, 0xFFFF0E1C, kFlash),
    ROW(FEEHIDE, 0xFFFF0E20, kFlash),
    ROW(PWMCON, 0xFFFF0F80, kPwm),
    ROW(PWM0COM0, 0xFFFF0F84, kPwm),
    ROW(PWM0COM1, 0xFFFF0F88, kPwm),
    ROW(PWM0COM2, 0xFFFF0F8C, kPwm),
    ROW(PWM0LEN, 0xFFFF0F90, kPwm),
    ROW(PWM1COM0, 0xFFFF0F94, kPwm),
    ROW(PWM1COM1, 0xFFFF0F98, kPwm),
    ROW(PWM1COM2, 0xFFFF0F9C, kPwm),
    ROW(PWM1LEN, 0xFFFF0FA0, kPwm),
    ROW(PWM2COM0, 0xFFFF0FA4, kPwm),
    ROW(PWM2COM1, 0xFFFF0FA8, kPwm),
    ROW(PWM2COM2, 0xFFFF0FAC, kPwm),
    ROW(PWM2LEN, 0xFFFF0FB0, kPwm),
    ROW(PWMCLRI, 0xFFFF0FB8, kPwm),
};

#undef ROW

// Fails the build when a row is added or lost without changing the count, since a missing row
// would otherwise just go unchecked by the loops below.
static_assert(std::size(kRegisters) == 154, "the register list holds 154 registers");

// Three names must give the low base and two the high one. The registers in the table all lie
// below the high base; the last of them is PWMCLRI at 0xFFFF0FB8.
TEST(RegisterMap, BasesOfTheRegisterSpace) {
    EXPECT_EQ(MMR_BASE, 0xFFFF0000u);
    EXPECT_EQ(MMR_BASE_LOW, 0xFFFF0000u);
    EXPECT_EQ(Z_BASE, 0xFFFF0000u);
    EXPECT_EQ(MMR_BASE_HIGH, 0xFFFFF000u);
    EXPECT_EQ(F_BASE, 0xFFFFF000u);
}

TEST(RegisterMap, BlockBases) {
    for (const BlockRow& b : kBlocks) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(b.header, b.expected);
    }
}

// Ties the forms of one name together with the typed address. For PWM0COM0 the address is
// 0xFFFF0F84, Z_ and _OFFSET are both 0xF84, and T_ is 4 from the base 0xFFFF0F80. EXPECT rather
// than ASSERT lets one run report each register that disagrees.
TEST(RegisterMap, EveryRegisterAgreesInAllFourForms) {
    for (const RegisterRow& r : kRegisters) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.address, r.expected);
        EXPECT_EQ(r.reg.address(), r.expected);
        EXPECT_EQ(r.z, r.expected - kRegisterSpace);
        // The same distance again, this time from the header's own address and base, so the header
        // must also agree with itself.
        EXPECT_EQ(r.z, r.address - MMR_BASE);
        EXPECT_EQ(r.offset, r.z);
        // Keeps each offset within 12 bits; the largest in the table is 0xFB8.
        EXPECT_LT(r.z, 0x1000u);
        EXPECT_EQ(r.t, r.expected - r.expectedBase);
        // Each register is used as one 32-bit access, so its address has to be a multiple of 4.
        EXPECT_EQ(r.expected % 4, 0u);
    }
}

// A row pasted twice in place of another would keep the count at 154. The set's insert reports
// false for a name it already holds, so together with the count this proves 154 different names.
// Addresses are left out because some registers share one.
TEST(RegisterMap, TableNamesEveryRegisterOnce) {
    std::set<std::string> names;
    for (const RegisterRow& r : kRegisters) EXPECT_TRUE(names.insert(r.name).second) << r.name;
}

// On the host each register object reaches the installed bus at its own
// address, one 32-bit access per use, as a volatile object does on the chip.
TEST(RegisterMap, EveryRegisterObjectIsOne32BitAccessAtItsAddress) {
    uint32_t pattern = 0x13579BDF;
    for (const RegisterRow& r : kRegisters) {
        SCOPED_TRACE(r.name);
        // A fresh register file for each row keeps the trace down to this row's two accesses, and
        // keeps registers that share an address, such as COMTX and COMRX, from seeing each other's
        // value.
        ScriptedRegisterFile rf;
        ScopedBus bus(rf);
        r.reg = pattern;
        // The declared type forces the conversion that performs the read. With auto the variable
        // would be another register object, not the value.
        const uint32_t read = r.reg;
        EXPECT_EQ(read, pattern);
        EXPECT_EQ(rf.trace(), (Trace{Access::write32(r.expected, pattern), Access::read32(r.expected, pattern)}));
        // Gives each row a different value. The arithmetic wraps modulo 2^32, and with this
        // multiplier and an odd increment the sequence runs through all 32-bit values before one
        // repeats.
        pattern = pattern * 69069u + 1u;
    }
}

TEST(RegisterMap, ApplicationStyleUseOfNamesIsOneAccessEach) {
    ScriptedRegisterFile rf;
    // Presetting a register leaves no entry in the trace, as the first expectation below shows by
    // listing the ADC0OF write alone.
    rf.set(0xFFFF0D40, 0x00000002);
    ScopedBus bus(rf);

    ADC0OF = 6;
    EXPECT_EQ(rf.trace(), (Trace{Access::write32(0xFFFF0524, 6)}));

    // A discarded read has to convert: on the host a bare `(void)GP2DAT;`
    // discards the register object itself and makes no access at all.
    rf.clearTrace();
    (void)static_cast<uint32_t>(GP2DAT);
    EXPECT_EQ(rf.trace(), (Trace{Access::read32(0xFFFF0D40, 2)}));

    rf.clearTrace();
    // The mask converts the register object to its value once, so testing a bit costs exactly one
    // read.
    const bool ready = (GP2DAT & 0x2u) != 0;
    EXPECT_TRUE(ready);
    EXPECT_EQ(rf.trace(), (Trace{Access::read32(0xFFFF0D40, 2)}));

    rf.clearTrace();
    const int command = '5';
    // The character '5' is 0x35, and its low three bits are 5, so the word written is 0x8005. The
    // sum is formed first and reaches the register as a single write, without a read.
    ADC0CON = 0x8000 + (command & 7);
    EXPECT_EQ(rf.trace(), (Trace{Access::write32(0xFFFF050C, 0x8005)}));
}

// Timer x's registers: the timer-0 register plus x shifted left by 5, which
// is how the timer driver reaches them.
TEST(RegisterMap, TimerNotation) {
    struct Timer {
        uint32_t ld, val, con, clri;
    };
    // Only addresses are taken here. No bus is installed in this test, so these register objects
    // must not be read or assigned.
    const Timer named[] = {
        {T0LD.address(), T0VAL.address(), T0CON.address(), T0CLRI.address()},
        {T1LD.address(), T1VAL.address(), T1CON.address(), T1CLRI.address()},
        {T2LD.address(), T2VAL.address(), T2CON.address(), T2CLRI.address()},
        {T3LD.address(), T3VAL.address(), T3CON.address(), T3CLRI.address()},
    };
    const uint32_t con[] = {0xFFFF0328, 0xFFFF0348, 0xFFFF0368, 0xFFFF0388};
    for (uint32_t x = 0; x < 4; ++x) {
        SCOPED_TRACE("timer " + std::to_string(x));
        // This is the start of the register space moved by x blocks, not the timer's own base; the
        // Z_T0 offset supplies the remaining 0x320. For timer 3 it is 0xFFFF0060, and adding
        // Z_T0CON, 0x328, gives 0xFFFF0388.
        const uint32_t block = MMR_BASE + (x << 5);
        EXPECT_EQ(block + Z_T0CON, con[x]);
        EXPECT_EQ(named[x].con, con[x]);
        EXPECT_EQ(block + Z_T0LD, 0xFFFF0320 + 0x20 * x);
        EXPECT_EQ(named[x].ld, block + Z_T0LD);
        EXPECT_EQ(named[x].val, block + Z_T0VAL);
        EXPECT_EQ(named[x].clri, block + Z_T0CLRI);
    }
    // The capture place: T0CAP, nothing for timer 1, T2RCFG, T3CAP.
    EXPECT_EQ(MMR_BASE + Z_T0CAP, 0xFFFF0330u);
    EXPECT_EQ(T0CAP.address(), 0xFFFF0330u);
    // The rule for T0CAP applied to timer 2 lands on T2RCFG, a register of another name:
    // 0xFFFF0040 + 0x330 = 0xFFFF0370.
    EXPECT_EQ(MMR_BASE + (2u << 5) + Z_T0CAP, 0xFFFF0370u);
    EXPECT_EQ(T2RCFG.address(), 0xFFFF0370u);
    EXPECT_EQ(MMR_BASE + (3u << 5) + Z_T0CAP, T3CAP.address());
    const uint32_t timer1CapturePlace = MMR_BASE + (1u << 5) + Z_T0CAP;
    EXPECT_EQ(timer1CapturePlace, 0xFFFF0350u);
    // The rule yields an address for timer 1 as well, but the table must have no register there,
    // so code using the notation has to treat timer 1 as a special case.
    for (const RegisterRow& r : kRegisters) EXPECT_NE(r.address, timer1CapturePlace) << r.name;
#if defined(T1CAP) || defined(Z_T1CAP) || defined(T1CAP_OFFSET) || defined(T_T1CAP)
    // Compiled in only when one of the four names exists as a macro. The preprocessor cannot see a
    // variable or constant of that name; the loop above covers the table's addresses instead.
    ADD_FAILURE() << "timer 1 has no capture register";
#endif
}

} // namespace
