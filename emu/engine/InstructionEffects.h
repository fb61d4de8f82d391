// InstructionEffects.h - what an instruction, decoded by arm/, does without
// running it: which memory it touches and which registers it reads and
// writes.
//
// The engine tells where a translated block starts but not which of its
// instructions made a given memory access; the registers, though, are exact
// at the moment of the access. Recomputing each candidate instruction's
// address from them finds the instruction, and with it the exact virtual
// time of the access and the PC of a fault.
#pragma once

#include <cstdint>
#include <optional>

#include "ArmBits.h"
#include "ArmInstruction.h"

namespace vostrel::emu {

// A register set as a bit mask: bits 0-15 are r0-r15, bits 16-19 the flags
// N, Z, C and V one by one (a TST changes N and Z but keeps C and V).
using RegisterMask = uint32_t;
constexpr RegisterMask kFlagN = 1u << 16;
constexpr RegisterMask kFlagZ = 1u << 17;
constexpr RegisterMask kFlagC = 1u << 18;
constexpr RegisterMask kFlagV = 1u << 19;
constexpr RegisterMask kFlags = kFlagN | kFlagZ | kFlagC | kFlagV;
constexpr RegisterMask reg(unsigned n) { return 1u << n; }

using arm::bit;
using arm::bits;

struct MemoryOp {
    enum class Form : uint8_t { Single, Multiple };
    using Shift = arm::Shift;
    Form form = Form::Single;
    bool load = false;
    bool store = false;  // SWP does both
    unsigned width = 4;  // bytes per access
    unsigned base = 0;
    // Single transfers: the offset, added or subtracted before or after.
    bool up = true;
    bool preIndexed = true;
    bool registerOffset = false;
    unsigned offsetRegister = 0;
    Shift shift = Shift::Lsl;
    unsigned shiftAmount = 0;  // as arm::Operand::amount
    uint32_t immediate = 0;
    // Multiple transfers: the number of words, and where they start.
    unsigned count = 0;
    bool increment = true;
    bool before = false;
};

struct InstructionEffects {
    bool known = false;     // decoded; an unknown one ends every analysis
    uint32_t condition = 0xE;
    RegisterMask reads = 0;   // registers and flags whose value it uses
    RegisterMask writes = 0;  // registers and flags it may change
    bool writesPc = false;    // any change of the flow other than a plain B
    bool sideEffects = false; // mode or coprocessor changes, SWI, undefined
    bool branch = false;      // B or BL with a known target
    bool link = false;
    uint32_t target = 0;
    std::optional<MemoryOp> memory;
};

InstructionEffects effectsOfArm(uint32_t word, uint32_t address);
// One halfword of Thumb code: memory operations and the condition of a
// conditional branch only, the rest unknown.
InstructionEffects effectsOfThumb(uint16_t half, uint32_t address);

bool conditionPasses(uint32_t condition, uint32_t cpsr);

// The address range [first, first + size) that the operation touches, from
// the registers just before the instruction runs (regs[0..14]; regs may be
// null when only the PC is used, which reads as the instruction's own
// address plus 8, or plus 4 in Thumb code).
struct AddressRange {
    uint32_t first;
    uint32_t size;
};
AddressRange addressesOf(const MemoryOp& op, uint32_t instructionAddress, bool thumb,
                         const uint32_t* regs, uint32_t cpsr);

// Whether an access (address, width, direction) can come from the operation
// touching `range`.
bool accessMatches(const MemoryOp& op, const AddressRange& range, uint32_t address, unsigned width, bool write);

constexpr uint32_t kSelfBranch = 0xEAFFFFFE;  // b . (ARM), the default handlers

}  // namespace vostrel::emu
