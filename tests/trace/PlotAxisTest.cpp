// Axis ticks and labels: round steps, values free of accumulated error,
// units that suit the span.
#include <gtest/gtest.h>

#include "PlotAxis.h"

namespace vostrel::trace::test {
namespace {

// most limits the steps across the range, not the ticks: 0.1 to 0.35 with most 5 gives five steps
// of 0.05 and so six labels.
struct TickCase {
    double lo, hi;
    int most;
    double step;
    std::vector<const char*> labels;
};

// The literals are split after \x92 because a hex escape takes in every hex digit that follows and
// would swallow the 0 of "0.6".
const TickCase kTickCases[] = {
    {0, 401, 10, 50, {"0", "50", "100", "150", "200", "250", "300", "350", "400"}},
    {-0.63, 0.66, 8, 0.2, {"\xE2\x88\x92" "0.6", "\xE2\x88\x92" "0.4", "\xE2\x88\x92" "0.2", "0.0", "0.2", "0.4", "0.6"}},
    {0.1, 0.35, 5, 0.05, {"0.10", "0.15", "0.20", "0.25", "0.30", "0.35"}},
    {0, 60, 10, 10, {"0", "10", "20", "30", "40", "50", "60"}},
    {-3e-4, 3e-4, 6, 1e-4,
     {"\xE2\x88\x92" "0.0003", "\xE2\x88\x92" "0.0002", "\xE2\x88\x92" "0.0001", "0.0000", "0.0001", "0.0002", "0.0003"}},
};

TEST(PlotAxis, TicksAreRoundStepsWithLabelsThatTellThemApart) {
    for (const TickCase& c : kTickCases) {
        SCOPED_TRACE(testing::Message() << c.lo << " to " << c.hi);
        const AxisTicks t = niceTicks(c.lo, c.hi, c.most);
        EXPECT_DOUBLE_EQ(t.step, c.step);
        std::vector<std::string> labels;
        // All ticks of an axis share one number of decimals, which is why zero reads "0.0" beside
        // 0.2 and "0.0000" beside 0.0001.
        for (double v : t.values) labels.push_back(tickLabel(v, t.decimals));
        EXPECT_EQ(labels, std::vector<std::string>(c.labels.begin(), c.labels.end()));
    }
    // A flat range still gets one tick.
    EXPECT_EQ(niceTicks(2, 2, 5).values, std::vector<double>{2});
}

TEST(PlotAxis, UnitsFollowTheSpan) {
    EXPECT_STREQ(timeUnit(1e-3).name, "\xC2\xB5s");
    EXPECT_STREQ(timeUnit(0.4).name, "ms");
    EXPECT_STREQ(timeUnit(5).name, "s");
    EXPECT_STREQ(timeUnit(3600).name, "min");
    EXPECT_STREQ(timeUnit(5 * 3600).name, "h");
    EXPECT_STREQ(voltUnit(0.02).name, "mV");
    // The scale multiplies a value in volts: 0.02 V times 1000 is shown as 20 mV.
    EXPECT_DOUBLE_EQ(voltUnit(0.02).scale, 1e3);
    EXPECT_STREQ(voltUnit(1.2).name, "V");
}

}  // namespace
}  // namespace vostrel::trace::test
