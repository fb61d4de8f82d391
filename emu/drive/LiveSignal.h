// LiveSignal.h - an analogue input that can be replaced while the board
// runs: each one's own time starts when it was set.
#pragma once

#include <functional>

namespace vostrel::drive {

struct LiveSignal {
    std::function<double(double seconds)> volts;  // empty: 0 V
    double from = 0;                              // when it was set, in the board's seconds
    double at(double seconds) const { return volts ? volts(seconds - from) : 0.0; }
};

}  // namespace vostrel::drive
