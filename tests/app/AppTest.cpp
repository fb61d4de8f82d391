// The application on the host: its start-up register state, the order of a
// pass's accesses, the voltage band table, the TMod flag, the gain command
// and the report line, judged by the register file and the bytes on COMTX.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "AppRun.h"
#include "ioVostrel.h"

namespace vostrel::test {
namespace {

constexpr const char* kLineEnd = "\n\r\r";
constexpr uint32_t kT0ConFlag = 0x100;
constexpr uint32_t kT0ConEvent = 0x3F000;

std::vector<std::string> lines(const std::string& wire) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = wire.find(kLineEnd, start)) != std::string::npos; start = end + 3)
        out.push_back(wire.substr(start, end + 3 - start));
    return out;
}

// The values written to a register during one pass.
std::vector<uint32_t> writesTo(const Trace& trace, uint32_t address) {
    std::vector<uint32_t> out;
    for (const Access& a : trace)
        if (a.dir == Access::Dir::Write && a.address == address) out.push_back(a.value);
    return out;
}

TEST(AppStartup, LeavesTheRegistersConfigured) {
    AppRun app;
    app.rf.sequence(GP2DAT.address(), {0x0, 0xFFFFFFFD, 0x2});  // start input low twice
    app.run(0);
    const ScriptedRegisterFile& rf = app.rf;

    EXPECT_EQ(rf.traceOf(GP2DAT.address()).size(), 3u);  // polled until bit 1 read 1
    EXPECT_EQ(rf.value(ADC0OF.address()), 6u);
    EXPECT_EQ(rf.value(GP1CON.address()), 0x11u);
    EXPECT_EQ(writesTo(rf.trace(), COMDIV2.address()), std::vector<uint32_t>{0});
    EXPECT_EQ(rf.value(COMCON0.address()), 3u);
    EXPECT_EQ(rf.value(DACCON.address()), 0x10u);
    EXPECT_EQ(rf.value(ADC0CON.address()), 0x8000u);
    EXPECT_EQ(rf.value(ADC1CON.address()), 0x8000u);
    EXPECT_EQ(rf.value(ADCFLT.address()), 0xC0FFu);
    EXPECT_EQ(rf.value(ADCMDE.address()), 1u);
    EXPECT_EQ(rf.value(T0CON.address()), 0x291C8u);
    EXPECT_EQ(rf.value(T1CON.address()), 0xC0u);
    EXPECT_EQ(rf.value(T2CON.address()), 0xC0u);
    EXPECT_EQ(rf.value(T3CON.address()), 0xC0u);
    EXPECT_EQ(rf.value(T0LD.address()), 0x100000u);
    EXPECT_EQ(rf.value(T1LD.address()), 0x10000u);
    EXPECT_EQ(rf.value(T2LD.address()), 0x2000u);
    EXPECT_EQ(rf.value(T3LD.address()), 0x3000u);

    // The divisor bytes go to the shared addresses while the divisor-access
    // bit is set: 33 and 0 for baud code 4 at divisor shift 0.
    Trace divisor;
    for (const Access& a : rf.trace())
        if (a.width == 1) divisor.push_back(a);
    EXPECT_EQ(divisor, (Trace{Access::write8(COMCON0.address(), 0x83), Access::write8(COMDIV0.address(), 33),
                              Access::write8(COMDIV1.address(), 0), Access::write8(COMCON0.address(), 0x03)}));
    EXPECT_EQ(rf.value(COMIEN0.address()) & 0xFF, 0u);
    EXPECT_TRUE(app.uart().empty());
}

TEST(AppPass, FirstPassWithoutAnAdcResult) {
    AppRun app;
    app.rf.set(T0VAL.address(), 0x00012345);
    app.rf.set(T0CAP.address(), 0x000ABCDE);
    app.rf.set(T3VAL.address(), 0x00000777);
    app.run(1);

    EXPECT_EQ(app.uart(), std::string("Val0=00012345 Cap0=000abcde Val3=00000777 ADC0 00000000  0.000000000        0  ") +
                              kLineEnd);
    const Trace pass = app.pass(1);
    EXPECT_EQ(writesTo(pass, DACDAT.address()), std::vector<uint32_t>{0});
    const std::vector<uint32_t> t0con = writesTo(pass, T0CON.address());
    ASSERT_EQ(t0con.size(), 2u);  // TMod's flag, then TCap's event
    EXPECT_EQ(t0con[0] & kT0ConFlag, 0u);
    EXPECT_EQ(t0con[1] & kT0ConEvent, 0u);
}

// The accesses of one pass, in order, with the report's own UART traffic
// (status polls and characters) folded away.
TEST(AppPass, MakesItsAccessesInOrder) {
    AppRun app;
    app.adc0(0x00100000, 0x8000);
    app.run(1);

    Trace others;
    for (const Access& a : app.pass(1))
        if (a.address != COMSTA0.address() && a.address != COMTX.address()) others.push_back(a);
    const Trace expected{
        Access::write32(T3CLRI.address(), 3),
        Access::read32(ADCSTA.address(), 1),
        Access::read32(ADC0DAT.address(), 0x00100000),
        Access::read32(ADC0CON.address(), 0x8000),
        Access::read32(ADC0CON.address(), 0x8000),     // AdcAdj: small reading, step up
        Access::write32(ADC0CON.address(), 0x8001),
        Access::write32(DACDAT.address(), 0x02000000),  // DacOut writes, then reads back
        Access::read32(DACDAT.address(), 0x02000000),
        Access::read32(T0CON.address(), 0x291C8),       // TMod(0, 0, 0): two reads, one write
        Access::read32(T0CON.address(), 0x291C8),
        Access::write32(T0CON.address(), 0x290C8),
        Access::read32(T0CON.address(), 0x290C8),       // TCap(0, 4): 0.15 V
        Access::write32(T0CON.address(), 0x220C8),
        Access::read32(T0CAP.address(), 0),
        Access::read32(T0CAP.address(), 0),             // TCap(0, -1)
        Access::read32(T0VAL.address(), 0),             // TGo(0, 0, 2)
        Access::read32(T3VAL.address(), 0),             // TGo(3, 0, 2), after the first piece
        Access::write32(T0CLRI.address(), 0),
        Access::write32(T1CLRI.address(), 1),
        Access::write32(T2CLRI.address(), 2),
        Access::write32(T3CLRI.address(), 3),
    };
    EXPECT_EQ(others, expected);

    // The report's first piece is out before timer 3 is read.
    const Trace pass = app.pass(1);
    size_t t3 = 0, firstChar = 0, lastChar = 0;
    for (size_t i = 0; i < pass.size(); ++i) {
        if (pass[i].address == T3VAL.address()) t3 = i;
        if (pass[i].address == COMTX.address() && pass[i].dir == Access::Dir::Write) {
            if (firstChar == 0) firstChar = i;
            lastChar = i;
        }
    }
    EXPECT_LT(firstChar, t3);
    EXPECT_GT(lastChar, t3);
    // UrtSta is the pass's only COMSTA0 read before the report begins.
    size_t statusReads = 0;
    for (size_t i = 0; i < firstChar; ++i) statusReads += pass[i].address == COMSTA0.address();
    EXPECT_EQ(statusReads, 2u);  // UrtSta, then putchar's first wait
}

TEST(AppReport, WorkedExample) {
    AppRun app;
    app.rf.set(T0VAL.address(), 0x000F4240);
    app.rf.set(T0CAP.address(), 0x0001E078);
    app.rf.set(T3VAL.address(), 0x00000BB8);
    app.adc0(0x00200000, 0x8001);  // gain code 1: 0x200000 << 5 >> 1 = 0x02000000, in band
    app.run(1);
    EXPECT_EQ(app.uart(), std::string("Val0=000f4240 Cap0=0001e078 Val3=00000bb8 ADC0 02000000  0.150000000        1  ") +
                              kLineEnd);
    const std::vector<uint32_t> t0con = writesTo(app.pass(1), T0CON.address());
    ASSERT_EQ(t0con.size(), 2u);
    EXPECT_EQ(t0con[0] & kT0ConFlag, 0u);
    EXPECT_EQ(t0con[1] & kT0ConEvent, 0x22000u);  // band code 4
}

// A whole pass at readings the ADC driver can deliver: the flag and event
// reach T0CON and the voltage is printed. (The band table at every edge is
// proven on its own in VoltageTest.cpp.) Readings are fed at gain code 5,
// where the normalised reading equals ADC0DAT, or at gain code 0.
struct PassCase {
    int32_t iMain;
    const char* printed;  // the "% 11.9f" field
    uint32_t eventBits;   // bits 12-17 of T0CON for the band's capture event
    bool flag;
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << "iMain " << c.iMain; }

class AppVoltage : public testing::TestWithParam<PassCase> {};

TEST_P(AppVoltage, ReachesTimerZeroAndTheReport) {
    const PassCase& c = GetParam();
    AppRun app;
    const uint32_t reading = static_cast<uint32_t>(c.iMain);
    if (c.iMain >= -(1 << 26) && c.iMain < (1 << 26))
        app.adc0(reading, 0x8005);
    else
        // C++20 defines >> of a negative value as arithmetic: the result the
        // normalisation shifts back.
        // cppcheck-suppress shiftNegativeLHS
        app.adc0(static_cast<uint32_t>(c.iMain >> 5), 0x8000);
    app.run(1);

    const std::vector<uint32_t> t0con = writesTo(app.pass(1), T0CON.address());
    ASSERT_EQ(t0con.size(), 2u);
    EXPECT_EQ((t0con[0] & kT0ConFlag) != 0, c.flag);
    EXPECT_EQ(t0con[1] & kT0ConEvent, c.eventBits);

    const std::string wire = app.uart();
    ASSERT_EQ(wire.size(), 82u);
    char expected[32];
    std::snprintf(expected, sizeof expected, "ADC0 %08x %s", reading, c.printed);
    EXPECT_EQ(wire.substr(42, 26), expected);
    EXPECT_EQ(wire.substr(79), kLineEnd);
}

INSTANTIATE_TEST_SUITE_P(Readings, AppVoltage,
                         testing::Values(PassCase{0x02AAAAAA, " 0.199999997", 0x22000, false},  // code 4
                                         PassCase{0x02AAAAAB, " 0.200000001", 0x23000, true},   // code 5
                                         PassCase{0x0C000000, " 0.900000000", 0x31000, true},   // code 19
                                         PassCase{0x0C000020, " 0.900000143", 0x28000, true},   // code 10
                                         PassCase{-33554432, "-0.150000000", 0x00000, false},   // 0xFE000000
                                         PassCase{0x7FFFFFE0, " 9.599999857", 0x28000, true},
                                         PassCase{INT32_MIN, "-9.600000000", 0x00000, false}));

TEST(AppGainCommand, EchoesAndSetsTheGainField) {
    struct Case {
        char received;
        uint32_t adc0con;
    };
    for (const Case c : {Case{'5', 0x8005}, Case{'k', 0x8003}, Case{'8', 0x8000}, Case{'9', 0x8001}}) {
        SCOPED_TRACE(c.received);
        AppRun app;
        app.rf.sequence(COMSTA0.address(), {0x41, 0x40});  // one character waits, once
        app.rf.onRead(COMRX.address(), [&c] { return static_cast<uint32_t>(c.received); });
        app.rf.set(ADC0CON.address(), 0x8000);
        app.run(2);

        const std::string wire = app.uart();
        ASSERT_EQ(wire.size(), 1u + 82 + 82);
        EXPECT_EQ(wire[0], c.received);  // the echo goes out ahead of the report
        EXPECT_EQ(wire.substr(1, 5), "Val0=");
        EXPECT_EQ(writesTo(app.pass(1), ADC0CON.address()), std::vector<uint32_t>{c.adc0con});
        // The report of that pass still shows the gain field from before.
        EXPECT_EQ(wire.substr(1 + 69, 13), "       0  \n\r\r");
        // The next pass reads the new field.
        EXPECT_EQ(wire.substr(1 + 82 + 69, 8), std::string("       ") + static_cast<char>('0' + (c.adc0con & 7)));
    }
}

TEST(AppGainCommand, EchoIsDroppedWhenTheTransmitterIsBusy) {
    AppRun app;
    app.rf.sequence(COMSTA0.address(), {0x01, 0x00, 0x40});  // a character, transmitter busy at the echo
    app.rf.onRead(COMRX.address(), [] { return uint32_t{'3'}; });
    app.run(1);
    EXPECT_EQ(app.uart().substr(0, 5), "Val0=");
    EXPECT_EQ(writesTo(app.pass(1), ADC0CON.address()), std::vector<uint32_t>{0x8003});
}

TEST(AppReport, EveryLineIs82BytesWhateverTheInput) {
    AppRun app;
    // A new reading every pass, sweeping the whole 24-bit range at gain 0
    // while AdcAdj steps the gain field.
    uint32_t raw = 0xFF800000;
    app.rf.set(ADCSTA.address(), 0x1);
    app.rf.onRead(ADC0DAT.address(), [&raw] { return raw += 0x00012345; });
    app.run(40);
    const std::vector<std::string> all = lines(app.uart());
    ASSERT_EQ(all.size(), 40u);
    for (const std::string& line : all) {
        EXPECT_EQ(line.size(), 82u) << line;
        EXPECT_EQ(line.substr(0, 5), "Val0=");
    }
    EXPECT_EQ(app.uart().size(), 40u * 82);
}

}  // namespace
}  // namespace vostrel::test
