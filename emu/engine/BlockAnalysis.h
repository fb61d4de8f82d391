// BlockAnalysis.h - what the core needs to know about one translated block
// of code: how many instructions it holds, which of them touch memory, and
// whether it is a loop that repeats itself unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "AlignmentChecks.h"
#include "InstructionEffects.h"

namespace vostrel::emu {

struct BlockAccess {
    uint16_t index;      // instruction number within the block
    uint32_t condition;  // 0xE: always
    MemoryOp op;
    bool literal;        // a PC-relative load from flash: never the register window
};

// A conditional instruction of a block, and where the flags that decide it
// can be read: at the block's entry when no instruction before it may change
// them, at the block's end when none from it on may, else only at the
// instruction itself (a code hook there, while a block observer listens).
struct BlockCondition {
    enum class Flags : uint8_t { AtEntry, AtExit, AtInstruction };
    uint16_t index;     // instruction number within the block
    uint8_t condition;  // 0x0 to 0xD
    Flags flags;
};

struct BlockInfo {
    uint32_t address = 0;
    uint32_t size = 0;  // bytes
    bool thumb = false;
    uint32_t count = 0;  // instructions (a Thumb BL counts as its two halves)
    std::vector<BlockAccess> accesses;
    RegisterMask accessRegisters = 0;  // the registers that locate the accesses
    unsigned windowCandidates = 0;     // accesses that can reach the register window
    unsigned firstWindowCandidate = 0; // the first of them (an index into accesses)
    // Of those, the ones that load and the ones that store (a swap does
    // both), and the first of each: a block with one of a kind needs no
    // look at the registers to find which instruction made an access.
    unsigned windowLoads = 0, firstWindowLoad = 0;
    unsigned windowStores = 0, firstWindowStore = 0;
    bool needsFlags = false;  // locating an access needs the flags (a condition, RRX)
    // ARM code only: nothing in the block stores, calls, returns, changes
    // mode or leaves the flow other than by a plain branch, so that its
    // effect is registers computed from registers and memory reads. liveIn
    // holds what it reads before writing it (a conditional write counts as a
    // read too, since the old value may stay), defined what it may write.
    bool pure = false;
    RegisterMask liveIn = 0;
    RegisterMask defined = 0;
    bool selfBranch = false;  // a lone "b ."
    // Where the block starts: the alignment checks of its transfers
    // (Machine, for code in flash). The instructions that need a code hook
    // of their own are looked up by address in Machine.
    AlignmentPlan alignment;
    // Its conditional instructions, in order (in Thumb code, the
    // conditional branch that ends a block). Last, for a block observer
    // only: the fields the core looks at on every block stay together.
    std::vector<BlockCondition> conditions;

    uint32_t instructionAddress(unsigned index) const { return address + index * (thumb ? 2 : 4); }
};

// A loop made of these blocks, in this order, starts every iteration from
// the same state whenever its memory reads return the same values: all are
// pure and none writes what the loop reads before writing it.
bool repeatsUnchanged(const BlockInfo* const* blocks, unsigned count);

// fetch(address, bytes) returns the code at address (2 or 4 bytes).
BlockInfo analyseBlock(uint32_t address, uint32_t size, bool thumb,
                       const std::function<uint32_t(uint32_t address, unsigned bytes)>& fetch);

}  // namespace vostrel::emu
