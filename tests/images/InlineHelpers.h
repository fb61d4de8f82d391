// InlineHelpers.h - small helpers that the compiler inlines into their
// callers, so that their statements share addresses with the callers' own.
#pragma once

#include "LibDACPell.h"

namespace inline_helpers {

__attribute__((always_inline)) inline int scaled(int value) {
    return value * 3 + 1;
}

__attribute__((always_inline)) inline int clipped(int value) {
    if (value > 0xFFF) return 0xFFF;
    return value;
}

__attribute__((always_inline)) inline void show(int value) {
    DacOut(0, clipped(scaled(value)) << 16);
}

}  // namespace inline_helpers
