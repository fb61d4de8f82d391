// ADC driver on a recording register file: the exact register accesses of
// AdcRd, AdcAdj, AdcFlt and AdcGo, and the values they store and return.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Bus.h"
#include "LibADCPell.h"
#include "ScriptedRegisterFile.h"

namespace {

using vostrel::ScopedBus;
using vostrel::test::Access;
using vostrel::test::ScriptedRegisterFile;
using vostrel::test::Trace;

// Register addresses, typed from the register list rather than taken from
// ioVostrel.h, so that a wrong header offset shows up here too.
constexpr uint32_t kAdcSta = 0xFFFF0500;
constexpr uint32_t kAdcMde = 0xFFFF0508;
constexpr uint32_t kAdc0Con = 0xFFFF050C;
constexpr uint32_t kAdcFlt = 0xFFFF0514;
constexpr uint32_t kAdc0Dat = 0xFFFF051C;
constexpr uint32_t kAdc1Dat = 0xFFFF0520;

// What the caller left in its variables; AdcRd must not touch them unless the
// ADC concerned has a new result.
constexpr int kMainSentinel = 0x5EA1AB1E;
// Differs from the main sentinel, so a value stored through the wrong pointer shows up.
constexpr int kAuxSentinel = -0x0DDBA11;

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// Conversion to unsigned keeps the bit pattern, so negative readings print as hex and status words
// compare without a sign mismatch.
uint32_t u32(int32_t v) { return static_cast<uint32_t>(v); }

// floor(a / b) for b > 0, by integer arithmetic rather than by shifting.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    // Division in C++ truncates toward zero, so a negative quotient with a remainder is one too
    // high: -5 / 4 gives -1 and becomes -2, while -8 / 4 stays -2.
    if (a % b != 0 && a < 0) --q;
    return q;
}

struct RdResult {
    int status;
    int main;
    int aux;
    Trace trace;
};

// One AdcRd call on a fresh register file holding these four registers.
RdResult runAdcRd(uint32_t sta, uint32_t con, uint32_t dat0, uint32_t dat1 = 0) {
    ScriptedRegisterFile rf;
    rf.set(kAdcSta, sta);
    rf.set(kAdc0Con, con);
    rf.set(kAdc0Dat, dat0);
    rf.set(kAdc1Dat, dat1);
    // AdcRd takes no register file as an argument; its accesses reach rf through this bus object,
    // which must therefore live until the call has returned.
    ScopedBus bus(rf);
    int main = kMainSentinel;
    int aux = kAuxSentinel;
    const int status = AdcRd(&main, &aux);
    return {status, main, aux, rf.trace()};
}

// ---------------------------------------------------------------- AdcRd

TEST(AdcRd, WithoutNewResultsReadsOnlyAdcstaReturnsZeroAndStoresNothing) {
    // Error flags and unrelated bits alone are not a result.
    for (uint32_t sta : {0x0u, 0x3000u, 0x1000u, 0x2000u, 0xFFFFFFFCu}) {
        SCOPED_TRACE("ADCSTA " + hex(sta));
        // Both data registers hold nonzero values that would change the sentinels if AdcRd stored
        // them. 0xFFFFFFFC sets every bit except the two that announce results.
        const RdResult r = runAdcRd(sta, 0x8003, 0x500000, 0x123456);
        EXPECT_EQ(r.trace, (Trace{Access::read32(kAdcSta, sta)}));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.main, kMainSentinel);
        EXPECT_EQ(r.aux, kAuxSentinel);
    }
}

TEST(AdcRd, Adc1AloneStoresTheShiftedValueAtAuxOnly) {
    struct Case {
        uint32_t sta;
        uint32_t dat1;
        int aux;
        int status;
    };
    // The value stored is ADC1DAT shifted left by 5, so 0x12345 becomes 0x2468A0. The status is
    // 0x10 for a new result and 0xF0 when bit 13 is set too. 0x08000001 loses its top bit in the
    // shift and leaves 0x20.
    const Case cases[] = {
        {0x0002, 0x00012345, 0x002468A0, 0x10},
        {0x2002, 0x00012345, 0x002468A0, 0xF0},
        {0x1002, 0x00000001, 0x00000020, 0x10},          // ADC0's error flag needs an ADC0 result
        {0xFFFFCFFE, 0x007FFFFF, 0x0FFFFFE0, 0x10},      // other ADCSTA bits play no part
        {0xFFFFFFFE, 0x007FFFFF, 0x0FFFFFE0, 0xF0},
        {0x0002, 0xFFFFFFFF, -32, 0x10},                 // negative results stay negative
        {0x0002, 0xFFC00000, -0x08000000, 0x10},
        {0x0002, 0x04000000, static_cast<int>(0x80000000u), 0x10},  // bits above 26 are shifted out
        {0x0002, 0x08000001, 0x00000020, 0x10},
        {0x2002, 0x00000000, 0x00000000, 0xF0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("ADCSTA " + hex(c.sta) + " ADC1DAT " + hex(c.dat1));
        const RdResult r = runAdcRd(c.sta, 0x8000, 0x100000, c.dat1);
        // Exactly two reads: without an ADC0 result, neither ADC0DAT nor ADC0CON is touched.
        EXPECT_EQ(r.trace, (Trace{Access::read32(kAdcSta, c.sta), Access::read32(kAdc1Dat, c.dat1)}));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.aux, c.aux);
        EXPECT_EQ(r.main, kMainSentinel);
    }
}

// Every ADC0 state of the status word, alone and with each ADC1 state.
TEST(AdcRd, StatusWordAndNormalisedReadingForEveryAdc0State) {
    struct Case {
        const char* what;
        uint32_t sta;  // bits 0 and 12 only; bits 1 and 13 come from the ADC1 state
        uint32_t con;
        int32_t dat0;
        int32_t main;
        uint32_t status;
    };
    // The reading is ADC0DAT shifted left by 5 and then right by the gain code: 0x500000 becomes
    // 0x0A000000, and at gain code 3 0x01400000. Small readings give 0x7, those in band 0x1, and
    // large ones 0x3, or 0x1 at gain code 0, where no lower step exists. The error flag counts for
    // large readings alone and turns these into 0xB and 0xD.
    const Case cases[] = {
        {"small, g 0", 0x0001, 0x0000, 0x100000, 0x02000000, 0x7},
        {"small, g 0, error flag ignored", 0x1001, 0x0000, 0x100000, 0x02000000, 0x7},
        {"in band, g 0", 0x0001, 0x0000, 0x300000, 0x06000000, 0x1},
        {"in band, g 0, error flag ignored", 0x1001, 0x0000, 0x300000, 0x06000000, 0x1},
        {"large, g 3", 0x0001, 0x8003, 0x500000, 0x01400000, 0x3},
        {"large, g 3, error", 0x1001, 0x8003, 0x500000, 0x01400000, 0xB},
        {"large, g 0", 0x0001, 0x0000, 0x500000, 0x0A000000, 0x1},
        {"large, g 0, error", 0x1001, 0x0000, 0x500000, 0x0A000000, 0xD},
        {"large negative, g 2", 0x0001, 0x8002, -0x500000, -0x2800000, 0x3},
        {"large negative, g 2, error", 0x1001, 0x8002, -0x500000, -0x2800000, 0xB},
        {"field 8 is gain code 0", 0x1001, 0x8008, 0x500000, 0x0A000000, 0xD},
        {"field 9 is gain code 1", 0x0001, 0xFFFFFFF9, 0x100000, 0x01000000, 0x7},
        {"full scale, g 0", 0x0001, 0x0000, 0x7FFFFF, 0x0FFFFFE0, 0x1},
        {"zero", 0x0001, 0x0005, 0, 0, 0x7},
        // Results beyond 2^26 keep the low 32 bits of the shifted pattern.
        {"wraps to the most negative", 0x0001, 0x0000, 0x04000000, INT32_MIN, 0x1},
        {"wraps to small", 0x0001, 0x0000, 0x08000001, 0x20, 0x7},
    };
    struct Adc1State {
        const char* what;
        uint32_t sta;
        uint32_t statusBits;
    };
    // These bits are ORed into the ADC0 cases, which leave bits 1 and 13 clear for this purpose.
    const Adc1State adc1States[] = {{"no ADC1 result", 0x0000, 0x00},
                                    {"ADC1 result", 0x0002, 0x10},
                                    {"ADC1 result with error", 0x2002, 0xF0}};
    constexpr uint32_t kDat1 = 0x00ABCDEF;
    for (const Case& c : cases) {
        for (const Adc1State& a : adc1States) {
            const uint32_t sta = c.sta | a.sta;
            SCOPED_TRACE(std::string(c.what) + ", " + a.what + ": ADCSTA " + hex(sta) + " ADC0CON " +
                         hex(c.con) + " ADC0DAT " + hex(u32(c.dat0)));
            const RdResult r = runAdcRd(sta, c.con, u32(c.dat0), kDat1);
            // The expected order is ADCSTA, ADC1DAT if it has a result, ADC0DAT, ADC0CON.
            // Comparing whole traces also rules out repeated reads and any write.
            Trace expected{Access::read32(kAdcSta, sta)};
            if (a.sta != 0) expected.push_back(Access::read32(kAdc1Dat, kDat1));
            expected.push_back(Access::read32(kAdc0Dat, u32(c.dat0)));
            expected.push_back(Access::read32(kAdc0Con, c.con));
            EXPECT_EQ(r.trace, expected);
            // The two converters use separate status bits, so their parts combine by OR: 0xB with
            // 0xF0 gives 0xFB.
            EXPECT_EQ(u32(r.status), c.status | a.statusBits);
            EXPECT_EQ(r.main, c.main);
            // 0x00ABCDEF << 5 is 0x1579BDE0, which fits a positive int, so the cast does not
            // change it.
            EXPECT_EQ(r.aux, a.sta != 0 ? static_cast<int>(kDat1 << 5) : kAuxSentinel);
        }
    }
}

TEST(AdcRd, LooksOnlyAtItsOwnAdcstaBits) {
    struct Case {
        uint32_t sta;
        uint32_t status;
    };
    // Bit 13 without a new ADC1 result, and every other unrelated bit, change nothing.
    const Case cases[] = {{0xFFFFCFFD, 0x03}, {0xFFFFEFFD, 0x03}, {0xFFFFDFFD, 0x0B}, {0xFFFFFFFF, 0xFB}};
    // The first three words have bit 1 clear. The first also lacks bits 12 and 13, the second
    // lacks bit 12 and the third bit 13, so bit 12 alone makes the difference between 0x03 and
    // 0x0B. The last has both results and both errors.
    for (const Case& c : cases) {
        SCOPED_TRACE("ADCSTA " + hex(c.sta));
        const RdResult r = runAdcRd(c.sta, 0x8003, 0x500000, 0x1);
        EXPECT_EQ(u32(r.status), c.status);
        EXPECT_EQ(r.main, 0x01400000);
    }
}

TEST(AdcRd, StoresAuxBeforeReadingAdc0AndMainAfter) {
    ScriptedRegisterFile rf;
    int main = kMainSentinel;
    int aux = kAuxSentinel;
    rf.set(kAdcSta, 0x0003);
    // The callbacks run in the middle of AdcRd and look at the caller's variables as they stand at
    // that read, which the trace alone could not show.
    rf.onRead(kAdc1Dat, [&] {
        EXPECT_EQ(aux, kAuxSentinel);
        return 0x100u;
    });
    rf.onRead(kAdc0Dat, [&] {
        EXPECT_EQ(aux, 0x2000) << "the ADC1 value is stored before ADC0DAT is read";
        EXPECT_EQ(main, kMainSentinel);
        return 0x300000u;
    });
    // The gain code is needed to normalise the reading, so main cannot have its value before this
    // read.
    rf.onRead(kAdc0Con, [&] {
        EXPECT_EQ(aux, 0x2000);
        EXPECT_EQ(main, kMainSentinel) << "the ADC0 reading is stored after ADC0CON is read";
        return 0x1u;
    });
    ScopedBus bus(rf);
    // 0x1 for an ADC0 reading in band plus 0x10 for the new ADC1 result.
    EXPECT_EQ(AdcRd(&main, &aux), 0x11);
    EXPECT_EQ(rf.trace(), (Trace{Access::read32(kAdcSta, 0x3), Access::read32(kAdc1Dat, 0x100),
                                 Access::read32(kAdc0Dat, 0x300000), Access::read32(kAdc0Con, 0x1)}));
    // 0x300000 << 5 is 0x06000000, and gain code 1 halves it.
    EXPECT_EQ(main, 0x03000000);
    EXPECT_EQ(aux, 0x2000);
}

// The two thresholds in ADC0DAT units are the same at every gain code.
TEST(AdcRd, ThresholdEdgesAtEveryGainCode) {
    struct Edge {
        int32_t dat0;
        enum { Small, InBand, Large } band;
    };
    // Small runs from -0x200000 to 0x1FFFFF, and large starts at 0x400000 and at -0x400001. The
    // negative edges lie one further out, as in two's complement ranges.
    const Edge edges[] = {
        {0x1FFFFF, Edge::Small},  {-0x200000, Edge::Small},  {0x200000, Edge::InBand},
        {-0x200001, Edge::InBand}, {0x3FFFFF, Edge::InBand}, {-0x400000, Edge::InBand},
        {0x400000, Edge::Large},  {-0x400001, Edge::Large},
    };
    for (uint32_t g = 0; g < 8; ++g) {
        // The last pattern sets bit 3 as well, which must not count as part of the gain code used
        // here.
        for (uint32_t upper : {0x0u, 0x8000u, 0xFFFFFFF8u}) {
            const uint32_t con = upper | g;
            for (const Edge& e : edges) {
                for (uint32_t sta : {0x0001u, 0x1001u}) {
                    const bool error = sta & 0x1000;
                    uint32_t expected = 0x1;
                    if (e.band == Edge::Small) expected = 0x7;
                    // At gain code 0 a large reading keeps status 0x1, so AdcAdj will not step;
                    // with the error flag it is 0xD, where bit 1 is still clear.
                    if (e.band == Edge::Large) expected = g != 0 ? (error ? 0xB : 0x3) : (error ? 0xD : 0x1);
                    SCOPED_TRACE("ADCSTA " + hex(sta) + " ADC0CON " + hex(con) + " ADC0DAT " +
                                 hex(u32(e.dat0)));
                    const RdResult r = runAdcRd(sta, con, u32(e.dat0));
                    EXPECT_EQ(u32(r.status), expected);
                    // The product is formed in 64 bits, and the division by 2^g replaces the right
                    // shift, so the check does not repeat the driver's arithmetic.
                    EXPECT_EQ(r.main, floorDiv(int64_t{e.dat0} * 32, int64_t{1} << g));
                }
            }
        }
    }
}

TEST(AdcRd, NormalisationRoundsTowardMinusInfinityAtHighGainCodes) {
    struct Case {
        uint32_t g;
        int32_t dat0;
        int32_t main;
        int status;
    };
    // Up to gain code 5 the factor 32 divides evenly, so rounding first matters at 6 and 7. For -5
    // at gain code 7 the exact value is -160 / 128 = -1.25, which must give -2, where truncation
    // would give -1.
    const Case cases[] = {
        {7, -1, -1, 0x7},        {7, 3, 0, 0x7},  {6, -0x1FFFFF, -0x100000, 0x7}, {6, -1, -1, 0x7},
        {6, 1, 0, 0x7},          {6, 3, 1, 0x7},  {7, -4, -1, 0x7},              {7, -5, -2, 0x7},
        {7, 4, 1, 0x7},          {7, 0x7FFFFF, 0x1FFFFF, 0x3}, {7, -0x800000, -0x200000, 0x3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("g " + std::to_string(c.g) + " ADC0DAT " + std::to_string(c.dat0));
        const RdResult r = runAdcRd(0x0001, 0x8000 | c.g, u32(c.dat0));
        EXPECT_EQ(r.main, c.main);
        EXPECT_EQ(r.status, c.status);
    }
}

// Many results at every gain code against two independent oracles: the
// normalised reading is floor(32 * ADC0DAT / 2^g), and the band follows from
// ADC0DAT alone.
TEST(AdcRd, NormalisedIsFloorOfShiftedOverGainForManyValues) {
    std::vector<int32_t> values;
    // Small values of both signs, where a wrong rounding direction is easiest to see.
    for (int32_t v = -70; v <= 70; ++v) values.push_back(v);
    for (int32_t edge : {0x200000, 0x400000, 0x4000000}) {
        for (int32_t d = -2; d <= 2; ++d) {
            // Values must stay between -2^26 and 2^26 - 1, because 32 times anything beyond wraps
            // in 32 bits and the floor formula no longer holds. The corrections shift the five
            // values at the outer edge inside: 0x3FFFFFB to 0x3FFFFFF on the positive side, and
            // -0x4000000 to -0x3FFFFFC on the negative.
            values.push_back(edge + d - (edge == 0x4000000 ? 3 : 0));
            values.push_back(-edge + d + (edge == 0x4000000 ? 2 : 0));
        }
    }
    // The seed is fixed, so a failing value comes back on the next run with the same standard
    // library.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int32_t> anyResult(-0x4000000, 0x3FFFFFF);
    for (int i = 0; i < 400; ++i) values.push_back(anyResult(rng));

    for (uint32_t g = 0; g < 8; ++g) {
        for (size_t i = 0; i < values.size(); ++i) {
            const int32_t dat0 = values[i];
            // Every second value carries the error flag, and it keeps it at each gain code.
            const bool error = i % 2 == 1;
            const uint32_t sta = error ? 0x1001 : 0x0001;
            uint32_t expected = 0x1;
            if (dat0 >= -0x200000 && dat0 <= 0x1FFFFF) {
                expected = 0x7;
            } else if (dat0 >= 0x400000 || dat0 <= -0x400001) {
                // Builds the large statuses from parts: 0x3 | 0x8 = 0xB with a gain code, 0x1 |
                // 0xC = 0xD without.
                expected = (g != 0 ? 0x3 : 0x1) | (error ? (g != 0 ? 0x8 : 0xC) : 0x0);
            }
            SCOPED_TRACE("g " + std::to_string(g) + " ADC0DAT " + std::to_string(dat0) + " ADCSTA " + hex(sta));
            const RdResult r = runAdcRd(sta, 0x8000 | g, u32(dat0));
            // ASSERT ends the test at the first mismatch, since one fault could otherwise print
            // thousands of failures.
            ASSERT_EQ(r.main, floorDiv(int64_t{dat0} * 32, int64_t{1} << g));
            ASSERT_EQ(u32(r.status), expected);
        }
    }
}

// ---------------------------------------------------------------- AdcAdj

struct AdjCase {
    // ADC0CON before the call; its low four bits are the field that AdcAdj steps and returns.
    uint32_t con;
    std::optional<uint32_t> written;  // nothing when AdcAdj must not write
    int result;
};

void expectAdcAdj(uint32_t status, const AdjCase& c) {
    SCOPED_TRACE("status " + hex(status) + " ADC0CON " + hex(c.con));
    ScriptedRegisterFile rf;
    rf.set(kAdc0Con, c.con);
    ScopedBus bus(rf);
    // The result is the field after the step, or the present one when no step is made.
    EXPECT_EQ(AdcAdj(static_cast<int>(status)), c.result);
    Trace expected{Access::read32(kAdc0Con, c.con)};
    // A case with a value equal to con still demands a write, whereas nullopt demands that there
    // is none. The comparison of traces tells the two apart.
    if (c.written) expected.push_back(Access::write32(kAdc0Con, *c.written));
    EXPECT_EQ(rf.trace(), expected);
}

// Status words that ask for a step up: bits 0, 1 and 2 set; the rest is ignored.
constexpr uint32_t kUpStatuses[] = {0x7, 0xF7, 0xF, 0x17, 0xFFFFFFFF};
// A step down: bits 0 and 1 set, bit 2 clear.
constexpr uint32_t kDownStatuses[] = {0x3, 0xB, 0xF3, 0xFFFFFFFB};
// No step: bit 0 or bit 1 clear, including every word AdcRd returns for
// "no result", "in band" and "large at gain code 0".
constexpr uint32_t kNoStepStatuses[] = {0x0, 0x1, 0xD, 0x10, 0xF0, 0x2, 0x4, 0x5, 0x6, 0xF1, 0xFD, 0xFFFFFFFD, 0xFFFFFFFE};

TEST(AdcAdj, StepsUpToSixAndWritesHigherFieldsBackUnchanged) {
    // A field below 6 goes up by one, so 0x8005 becomes 0x8006. At 6 there is no write. From 7 to
    // 15 the register is written back with the same value, and that field is returned.
    const AdjCase cases[] = {
        {0x8000, 0x8001, 1},  {0x8001, 0x8002, 2},  {0x8002, 0x8003, 3},  {0x8003, 0x8004, 4},
        {0x8004, 0x8005, 5},  {0x8005, 0x8006, 6},  {0x8006, std::nullopt, 6},
        {0x8007, 0x8007, 7},  {0x8008, 0x8008, 8},  {0x8009, 0x8009, 9},  {0x800A, 0x800A, 10},
        {0x800B, 0x800B, 11}, {0x800C, 0x800C, 12}, {0x800D, 0x800D, 13}, {0x800E, 0x800E, 14},
        {0x800F, 0x800F, 15},
        {0xFFFF0005, 0xFFFF0006, 6},  {0xFFFF0000, 0xFFFF0001, 1},
        {0xFFFF000F, 0xFFFF000F, 15},  // no carry into bit 4
        {0xFFFFFFF6, std::nullopt, 6}, {0x00000006, std::nullopt, 6},
        // Bits 4-31 are written back as read, whatever they hold.
        {0xFFFFFFF3, 0xFFFFFFF4, 4}, {0xA5A5A5A7, 0xA5A5A5A7, 7}, {0x5A5A5A5C, 0x5A5A5A5C, 12},
        {0xFFFFFFFF, 0xFFFFFFFF, 15},
    };
    // Every status is tried with every case, which shows that bits above bit 2 have no influence.
    for (uint32_t status : kUpStatuses)
        for (const AdjCase& c : cases) expectAdcAdj(status, c);
}

TEST(AdcAdj, StepsDownToZero) {
    // The step works on the full four-bit field, so 0x8008 goes to 0x8007, although AdcRd uses
    // just the low three bits as gain code. There is no upper limit here as there is for stepping
    // up; a field of 0 ends the steps without a write.
    const AdjCase cases[] = {
        {0x8000, std::nullopt, 0}, {0x8001, 0x8000, 0},  {0x8002, 0x8001, 1},   {0x8003, 0x8002, 2},
        {0x8004, 0x8003, 3},       {0x8005, 0x8004, 4},  {0x8006, 0x8005, 5},   {0x8007, 0x8006, 6},
        {0x8008, 0x8007, 7},       {0x8009, 0x8008, 8},  {0x800A, 0x8009, 9},   {0x800B, 0x800A, 10},
        {0x800C, 0x800B, 11},      {0x800D, 0x800C, 12}, {0x800E, 0x800D, 13},  {0x800F, 0x800E, 14},
        {0xFFFF0005, 0xFFFF0004, 4},
        {0xFFFF0010, std::nullopt, 0},  // no borrow from bit 4
        {0xFFFFFFF0, std::nullopt, 0},  {0xFFFFFFF1, 0xFFFFFFF0, 0},
        {0xA5A5A5A9, 0xA5A5A5A8, 8},    {0x5A5A5A5F, 0x5A5A5A5E, 14},
    };
    for (uint32_t status : kDownStatuses)
        for (const AdjCase& c : cases) expectAdcAdj(status, c);
}

TEST(AdcAdj, WithoutBothStepBitsReadsOnceAndNeverWrites) {
    for (uint32_t status : kNoStepStatuses) {
        for (uint32_t upper : {0x0u, 0x8000u, 0xFFFF0000u, 0xFFFFFFF0u}) {
            // Runs through all sixteen field values; the call still reads ADC0CON once, because it
            // has to return the present field.
            for (uint32_t f = 0; f < 16; ++f) expectAdcAdj(status, {upper | f, std::nullopt, static_cast<int>(f)});
        }
    }
}

// ---------------------------------------------------------------- AdcFlt

TEST(AdcFlt, PacksTheFieldsIntoOneWriteOfAdcflt) {
    struct Case {
        uint32_t low;
        uint32_t high;
        uint32_t flags;
        uint32_t written;
    };
    // Bits 0-6 come from the first argument, bits 8-13 from the second, and bit 7 and bits 14-31
    // from the flags. The last case gives 0x55 | 0x2A00 | 0x80004000 = 0x80006A55. Bits outside an
    // argument's field are dropped and do not spill into the next one.
    const Case cases[] = {
        {127, 0, 0xC080, 0x0000C0FF},
        {0x80, 0x40, 0x3F7F, 0x00000000},  // bit 7 only from iFlags; iFlags sets no field bit
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
        {0x7F, 0, 0, 0x0000007F},
        {0xFF, 0, 0, 0x0000007F},
        {0, 0x3F, 0, 0x00003F00},
        {0, 0xFFFFFFC1, 0, 0x00000100},
        {0, 0, 0xFFFFFFFF, 0xFFFFC080},
        {0x55, 0x2A, 0x80004000, 0x80006A55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("AdcFlt(" + hex(c.low) + ", " + hex(c.high) + ", " + hex(c.flags) + ")");
        ScriptedRegisterFile rf;
        // The old contents must play no part: the trace allows neither a read first nor a trace of
        // these bits in the value written.
        rf.set(kAdcFlt, 0xDEADBEEF);
        ScopedBus bus(rf);
        AdcFlt(static_cast<int>(c.low), static_cast<int>(c.high), static_cast<int>(c.flags));
        EXPECT_EQ(rf.trace(), (Trace{Access::write32(kAdcFlt, c.written)}));
    }
}

// ---------------------------------------------------------------- AdcGo

TEST(AdcGo, WritesAdcmdeThenReturnsAdcstaAsReadAfterTheWrite) {
    struct Case {
        uint32_t low;
        uint32_t high;
        uint32_t flags;
        uint32_t written;
    };
    // The first argument fills bits 0-1, the second bits 3-4, and the flags may set bits 5 and 7.
    // With everything set this gives 0x03 | 0x18 | 0xA0 = 0xBB, so bits 2 and 6 stay clear. A 4 in
    // either of the first two arguments is masked to 0.
    const Case cases[] = {
        {1, 0, 0, 0x01},   {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xBB}, {3, 0, 0, 0x03}, {4, 0, 0, 0x00},
        {0, 3, 0, 0x18},   {0, 4, 0, 0x00},    {0, 0, 0x20, 0x20}, {0, 0, 0x80, 0x80},
        {0, 0, 0x40, 0x00}, {0, 0, 0x5F, 0x00}, {0, 0, 0xFFFFFF5F, 0x00}, {2, 1, 0xA0, 0xAA},
    };
    constexpr uint32_t kStaAfter = 0x80001003;
    // The instance number has no effect: the same registers are used for every value, even a
    // negative one.
    for (int instance : {3, 0, 1, -1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("AdcGo(" + std::to_string(instance) + ", " + hex(c.low) + ", " + hex(c.high) + ", " +
                         hex(c.flags) + ")");
            ScriptedRegisterFile rf;
            // Starts at zero, so a status read before the mode write would return 0 and fail.
            rf.set(kAdcSta, 0x0);
            // ADCSTA changes with the mode write: the result must be the later value.
            rf.onWrite(kAdcMde, [&](uint32_t) { rf.set(kAdcSta, kStaAfter); });
            ScopedBus bus(rf);
            // Bit 31 of the status is set, so the int returned is negative; u32 brings back the
            // register pattern.
            EXPECT_EQ(u32(AdcGo(instance, static_cast<int>(c.low), static_cast<int>(c.high), static_cast<int>(c.flags))),
                      kStaAfter);
            EXPECT_EQ(rf.trace(),
                      (Trace{Access::write32(kAdcMde, c.written), Access::read32(kAdcSta, kStaAfter)}));
        }
    }
}

} // namespace
