/*
 * Picks round tick positions, formats their labels and chooses an axis's unit. A caller scales its
 * range by the AxisUnit factor first, so that ticks and decimals come out round in the printed
 * unit.
 */
#include "PlotAxis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vostrel::trace {

AxisTicks niceTicks(double lo, double hi, int most) {
    AxisTicks ticks;
    if (!(hi > lo) || most < 1) {
        ticks.values.push_back(lo);
        return ticks;
    }
    // For 0 to 7 with `most` 8, rough is 0.875 and power 0.1; 0.1, 0.2 and 0.5 fall short, so the
    // step stays at 10 * power = 1.
    const double rough = (hi - lo) / most;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = 10 * power;
    for (double m : {1.0, 2.0, 5.0})
        if (m * power >= rough) {
            step = m * power;
            break;
        }
    ticks.step = step;
    // The 1e-9 keeps a logarithm that lands just under a whole number from adding a decimal.
    ticks.decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
    // Counting in whole steps keeps the values free of accumulated error.
    const long long first = static_cast<long long>(std::ceil(lo / step - 1e-9));
    const long long last = static_cast<long long>(std::floor(hi / step + 1e-9));
    for (long long k = first; k <= last; ++k) ticks.values.push_back(static_cast<double>(k) * step);
    return ticks;
}

std::string tickLabel(double value, int decimals) {
    if (std::fabs(value) < 1e-12) value = 0;  // no "-0"
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, std::fabs(value));
    return value < 0 ? "\xE2\x88\x92" + std::string(text) : std::string(text);  // a true minus sign
}

AxisUnit timeUnit(double s) {
    if (s < 2e-3) return {"\xC2\xB5s", 1e6};
    if (s < 2.0) return {"ms", 1e3};
    if (s < 300.0) return {"s", 1.0};
    if (s < 3 * 3600.0) return {"min", 1.0 / 60};
    return {"h", 1.0 / 3600};
}

AxisUnit voltUnit(double v) {
    if (v < 0.1) return {"mV", 1e3};
    return {"V", 1.0};
}

}  // namespace vostrel::trace
