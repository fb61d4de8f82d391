// CycleCost.h - what an instruction costs the ARM7TDMI in bus cycles: S
// (sequential), N (non-sequential) and I (internal), each S and N cycle
// either a code fetch (the code region's, wherever the fetch goes) or a
// data access (the region of the address the transfer reaches), so that
// wait states can be charged per region.
//
// The accounting: an instruction pays for the cycles it starts, and so
// for the fetch that refills the pipeline behind it. That fetch is S when
// the address bus stays on the code stream or an internal cycle gave the
// address ahead, N when a data access has just taken the bus (the fetch
// after a store). In every row below the last code cycle is that fetch.
//
//   instruction                       code S  code N  data S  data N  I
//   data processing                      1
//     shift by a register                1                            1
//     writing the PC                    +1      +1
//   LDR, LDRB, LDRH, LDRSB, LDRSH        1                       1    1
//     loading the PC                    +1      +1
//   STR, STRB, STRH                              1               1
//   LDM of n registers                   1              n-1      1    1
//     loading the PC                    +1      +1
//   STM of n registers                           1      n-1      1
//   SWP, SWPB                            1                       2    1
//   B, BL, BX                            2       1
//   MUL                                  1                            m
//   MLA, UMULL, SMULL                    1                            m+1
//   UMLAL, SMLAL                         1                            m+2
//   MRS, MSR                             1
//   SWI, exception entry                 2       1
//   undefined, coprocessor (none here)   2       1                    1
//   condition fails                      1
//
// Why each: a data processing instruction only fetches; a shift by a
// register reads Rs in an internal cycle of its own. Writing the PC
// throws the pipeline away: the fetch at the new address is N, the one
// after it S. A load's address cycle fetches, its data read goes to a new
// address (N), and an internal cycle writes the word into its register
// while the next fetch's address goes out, so that fetch is S. A store's
// data write is N and the fetch after it N again, the bus coming back
// from data. LDM and STM move their words in one burst: the first at a
// new address (N), the rest the words after it (S), all of them in the
// base's region; LDM ends like a load (I, then an S fetch), STM like a
// store (an N fetch). SWP reads and then writes one address, two separate
// N accesses, and writes its register in an internal cycle. A branch
// fetches at the target (N) and the word after it (S) before the next
// fetch (S), all code. SWI and exception entry branch to the vector, the
// undefined trap likewise after an internal cycle in which no coprocessor
// answers. A multiply runs its multiplier through m internal cycles
// (multiplierCycles), one more to add the accumulator, one more for a
// long result's second word. An instruction whose condition fails only
// fetches the one after it.
//
// Thumb: each instruction costs what the ARM instruction it decodes to
// costs (so a taken conditional branch 2S+1N, one not taken 1S, PUSH and
// POP as STM and LDM, POP {pc} loading the PC). The BL pair costs its two
// halves: the first (LR = PC + offset) as data processing, 1S; the second
// as a branch, 2S+1N; 3S+1N the pair decoded as one.
//
// What the decode fixes is in cycleCost, so a block's cost can be summed
// once when it is analysed; what the data decide (a multiplier's m, a
// failed condition) is in the small functions after it.
#pragma once

#include <cstdint>

#include "ArmInstruction.h"

namespace vostrel::arm {

// Counts of cycles, wide enough for the sum over a block.
struct CycleCost {
    uint32_t codeS = 0, codeN = 0, dataS = 0, dataN = 0, internal = 0;

    // The clock cycles with no wait states.
    constexpr uint32_t total() const { return codeS + codeN + dataS + dataN + internal; }
    constexpr CycleCost& operator+=(const CycleCost& more) {
        codeS += more.codeS;
        codeN += more.codeN;
        dataS += more.dataS;
        dataN += more.dataN;
        internal += more.internal;
        return *this;
    }
    friend constexpr CycleCost operator+(CycleCost a, const CycleCost& b) { return a += b; }
    friend constexpr bool operator==(const CycleCost&, const CycleCost&) = default;
};

// The wait states each S or N access adds, as the regions reached give them.
struct WaitStates {
    uint32_t codeS = 0, codeN = 0, dataS = 0, dataN = 0;
};

// What `in` costs when its condition passes, all of it fixed by the
// decode; a multiply's m is left to multiplierCost.
CycleCost cycleCost(const Instruction& in);

// An instruction whose condition fails, whatever it is: the fetch after it.
inline constexpr CycleCost kConditionFailed{.codeS = 1};

// Exception entry that the engine performs (IRQ, FIQ, an abort): the
// branch to the vector. SWI's and the undefined trap's are in their cost.
inline constexpr CycleCost kExceptionEntry{.codeS = 2, .codeN = 1};

// m, the multiplier's internal cycles, 1 to 4: the multiplier array takes
// 8 bits a cycle and stops early once the bits left are all sign, that is
// all zero or (signed) all one: 1 when bits 31-8 are, 2 when bits 31-16
// are, 3 when bits 31-24 are, else 4. UMULL and UMLAL are unsigned: only
// zeros stop them.
unsigned multiplierCycles(uint32_t multiplier, bool unsignedLong);

// The internal cycles a multiply adds to cycleCost for its multiplier
// (the value of Rs as it reads it); nothing for other instructions.
CycleCost multiplierCost(const Instruction& in, uint32_t multiplier);

// The clock cycles of `cost` with each access's wait states added.
uint64_t clockCycles(const CycleCost& cost, const WaitStates& waits);

}  // namespace vostrel::arm
