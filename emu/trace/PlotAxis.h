// PlotAxis.h - round tick values and readable labels for a plot's axes.
#pragma once

#include <string>
#include <vector>

namespace vostrel::trace {

struct AxisTicks {
    double step = 1;
    std::vector<double> values;  // multiples of step within [lo, hi]
    int decimals = 0;            // enough to tell neighbouring ticks apart
};

// Steps of 1, 2 or 5 times a power of ten, at most about `most` ticks.
AxisTicks niceTicks(double lo, double hi, int most);

// "0.25", "\u22120.5": fixed decimals, negatives with a minus sign (U+2212).
std::string tickLabel(double value, int decimals);

// A unit for an axis whose values reach `largest` (in the base unit):
// the name to print and the factor that turns base values into it.
struct AxisUnit {
    const char* name;
    double scale;
};
AxisUnit timeUnit(double largestSeconds);  // us, ms, s, min or h
AxisUnit voltUnit(double largestVolts);    // mV or V

}  // namespace vostrel::trace
