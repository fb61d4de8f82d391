// The voltage, the TMod flag and the band table on their own, for any
// 32-bit normalised reading, at the edges where a double decides.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>
#include <cstdio>
#include <cstring>
#include <string>

#include "Voltage.h"

namespace vostrel::app {
namespace {

uint64_t bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

TEST(Voltage, ConstantsAreTheExactDoubles) {
    EXPECT_EQ(bits(kVoltsScale), 0x3FF3333333333333u);
    EXPECT_EQ(bits(kVoltsDivisor), 0x41B0000000000000u);
    EXPECT_EQ(bits(kFlagThreshold), 0x3FC999999999999Bu);
    const uint64_t band[kBandCount] = {0x3F847AE147AE147B, 0x3FB999999999999A, 0x3FC999999999999A,
                                       0x3FD3333333333333, 0x3FD999999999999A, 0x3FE0000000000000,
                                       0x3FE3333333333333, 0x3FE6666666666666, 0x3FE999999999999A,
                                       0x3FECCCCCCCCCCCCD};
    for (int row = 0; row < kBandCount; ++row) EXPECT_EQ(bits(kBandBelow[row]), band[row]) << "row " << row + 1;
}

TEST(Voltage, ConversionIsExactForEveryMagnitude) {
    // Every power of two, its neighbours and a spread of others, against the
    // compiler's own conversion.
    for (int shift = 0; shift < 32; ++shift) {
        for (int64_t delta = -2; delta <= 2; ++delta) {
            const int64_t wide = (int64_t{1} << shift) + delta;
            for (int64_t v : {wide, -wide}) {
                if (v < INT32_MIN || v > INT32_MAX) continue;
                const int32_t value = static_cast<int32_t>(v);
                EXPECT_EQ(bits(exactDouble(value)), bits(static_cast<double>(value))) << value;
            }
        }
    }
    for (uint32_t u = 1; u < 0xFFFF0000u; u += 0x10001u * 37) {
        const int32_t value = static_cast<int32_t>(u);
        EXPECT_EQ(bits(exactDouble(value)), bits(static_cast<double>(value))) << value;
    }
    EXPECT_EQ(bits(exactDouble(0)), 0u);
}

struct EdgeCase {
    int32_t iMain;
    uint64_t d1Bits;  // 0 where the case does not name the double
    int code;
    int flag;
    const char* printed;  // nullptr where the case does not name the text
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << "iMain " << c.iMain; }

class VoltageEdge : public testing::TestWithParam<EdgeCase> {};

TEST_P(VoltageEdge, GivesCodeFlagAndPrintedValue) {
    const EdgeCase& c = GetParam();
    const double d1 = volts(c.iMain);
    if (c.d1Bits != 0) {
        EXPECT_EQ(bits(d1), c.d1Bits);
    }
    EXPECT_EQ(bandCode(d1), c.code);
    EXPECT_EQ(flag(d1), c.flag);
    if (c.printed != nullptr) {
        char printed[16];
        std::snprintf(printed, sizeof printed, "% 11.9f", d1);
        EXPECT_STREQ(printed, c.printed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Edges, VoltageEdge,
    testing::Values(
        EdgeCase{0, 0, 0, 0, " 0.000000000"},
        EdgeCase{0x02AAAAAA, 0, 4, 0, " 0.199999997"},  // 0.19999999701976776
        EdgeCase{0x02AAAAAB, 0, 5, 1, " 0.200000001"},  // 0.20000000149011612
        EdgeCase{0x04000000, 0x3FD3333333333333, 6, 1, " 0.300000000"},  // equal to a threshold: next row
        EdgeCase{0x08000000, 0x3FE3333333333333, 14, 1, " 0.600000000"},
        EdgeCase{0x0C000000, 0x3FECCCCCCCCCCCCC, 19, 1, " 0.900000000"},
        EdgeCase{0x0C000001, 0, 10, 1, nullptr},
        EdgeCase{2236962, 0, 0, 0, nullptr}, EdgeCase{2236963, 0, 0, 0, nullptr},
        EdgeCase{22369621, 0, 0, 0, nullptr}, EdgeCase{22369622, 0, 4, 0, nullptr},
        EdgeCase{67108863, 0, 5, 1, nullptr},
        EdgeCase{89478485, 0, 6, 1, nullptr}, EdgeCase{89478486, 0, 11, 1, nullptr},
        EdgeCase{111848106, 0, 11, 1, nullptr}, EdgeCase{111848107, 0, 13, 1, nullptr},
        EdgeCase{134217727, 0, 13, 1, nullptr},
        EdgeCase{156587349, 0, 14, 1, nullptr}, EdgeCase{156587350, 0, 18, 1, nullptr},
        EdgeCase{178956970, 0, 18, 1, nullptr}, EdgeCase{178956971, 0, 19, 1, nullptr},
        EdgeCase{-33554432, 0, 0, 0, "-0.150000000"},
        EdgeCase{-1, 0, 0, 0, nullptr},
        EdgeCase{0x7FFFFFE0, 0, 10, 1, " 9.599999857"},
        EdgeCase{INT32_MIN, 0, 0, 0, "-9.600000000"}));

// The band and flag tests work on bit patterns; for every double a reading
// can give (and many it cannot) they must agree with the double comparison.
TEST(Voltage, BitPatternTestsAgreeWithDoubleComparison) {
    auto reference = [](double d1) {
        const double below[] = {0.01, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};
        const int code[] = {0, 0, 4, 5, 6, 11, 13, 14, 18, 19};
        for (int row = 0; row < 10; ++row)
            if (d1 < below[row]) return code[row];
        return 10;
    };
    std::vector<double> values = {0.0, -0.0, 1e-310, -1e-310, 1e300, -1e300, 9.6, -9.6};
    for (int row = 0; row < kBandCount; ++row)
        for (double t : {kBandBelow[row], kFlagThreshold})
            for (double d : {t, std::nextafter(t, 0.0), std::nextafter(t, 1.0), -t}) values.push_back(d);
    for (int64_t i = INT32_MIN; i <= INT32_MAX; i += 0x10001 * 13) values.push_back(volts(static_cast<int32_t>(i)));
    for (double d : values) {
        EXPECT_EQ(bandCode(d), reference(d)) << d;
        EXPECT_EQ(flag(d), d >= kFlagThreshold ? 1 : 0) << d;
    }
}

// Around 0.2 the flag and the band disagree by one double: a value exactly
// equal to the nearest double to 0.2 is in row 4 (code 5) with flag 0.
TEST(Voltage, FlagThresholdIsTheDoubleAboveTheBandThreshold) {
    const double nearest = 0x1.999999999999Ap-3;
    EXPECT_EQ(flag(nearest), 0);
    EXPECT_EQ(bandCode(nearest), 5);
    EXPECT_EQ(flag(kFlagThreshold), 1);
    EXPECT_EQ(flag(-1.0), 0);
}

}  // namespace
}  // namespace vostrel::app
