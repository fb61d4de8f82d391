// IdleSkip.h - jumping over a polling loop that cannot see a change before
// the board's next event.
//
// A loop qualifies when the same sequence of up to four translated blocks
// (the engine splits a loop that crosses a 1 KiB page) ran twice in a row
// and is entered a third time, and every iteration leaves the core exactly
// as the one before: no stores, no calls, and no register or flag that the
// loop reads before writing it is ever written (see BlockAnalysis). Its
// only contact with the outside is then the register read it makes, if
// any. When that read returned the same value in both iterations, and the
// board says no read of that address can differ before time T, every
// iteration whose read falls before T would only repeat itself: the core
// skips them whole, so that the first read at or after T happens at the
// same instruction count, at the same time and with the same value as when
// the loop runs instruction by instruction. A loop that reads nothing can
// only be left by what ends the run, so it is skipped up to there.
#pragma once

#include <cstdint>

#include "Time.h"

namespace vostrel::emu {

using board::Cycles;
using board::kNever;

// How many whole iterations to skip, with the next one entered at `entry`,
// each lasting `period` cycles, its read `readOffset` cycles after its
// entry, the read's value fixed until `change`, and the run to stop at the
// first block entered at or after `horizon` (kNever: no horizon).
uint64_t iterationsToSkip(Cycles entry, Cycles period, Cycles readOffset, Cycles change, Cycles horizon);

}  // namespace vostrel::emu
