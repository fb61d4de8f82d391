// AlignmentChecks.h - finding unaligned transfers without a look at every
// memory access.
//
// The engine has no alignment check for this core, and a memory hook on
// every access takes each one off its fast path. Most transfers, though,
// reach an address that the registers at the start of their block already
// tell: the base (and the index) is a register the block has not written
// before the transfer, or has only moved by constants (write-back with an
// immediate offset, ADD/SUB of an immediate, MOV). A base the block made
// by shifting a register left by two or more bits, as an index into a
// table of registers is, is aligned whatever the register held, and needs
// no check at all. Every other transfer is
// checked once, where its block starts, from the registers then. Only a
// transfer whose address cannot be known there (its base loaded or
// computed in the block) is checked at the instruction itself, by a code
// hook on exactly that instruction.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ArmDecode.h"

namespace vostrel::emu {

// A value as the block's entry registers give it: entry[reg] + add, the
// constant `add` alone, or a value of which only the low two bits are
// known, those of `add` (a register shifted left by two or more, moved by
// constants since).
struct EntryValue {
    static constexpr uint8_t kConstant = 16;
    static constexpr uint8_t kLowBits = 17;
    uint8_t reg = kConstant;
    uint32_t add = 0;
};

struct AlignmentCheck {
    uint16_t index;  // the instruction within the block
    uint8_t mask;    // the address bits that must be 0: 3 for words, 1 for halfwords
    EntryValue base;  // the address, before an index register
    bool indexed = false;
    EntryValue offset;  // the index register's value, before its shift
    MemoryOp op;  // the shift and direction of an index
};

struct AlignmentPlan {
    std::vector<AlignmentCheck> checks;  // done where the block starts
    RegisterMask entryRegisters = 0;     // the registers they read
    // Instructions that need a look of their own: a transfer whose address
    // the entry registers do not tell (or a constant unaligned one).
    std::vector<uint16_t> hooked;
};

// fetch(address, bytes) returns the code at address (2 or 4 bytes).
AlignmentPlan planAlignmentChecks(uint32_t address, uint32_t size, bool thumb,
                                  const std::function<uint32_t(uint32_t address, unsigned bytes)>& fetch);

// Whether the check finds its transfer unaligned, from the block's entry
// registers (r0-r14; others unused).
bool failsAtEntry(const AlignmentCheck& check, const uint32_t* entry);

// The instruction at `address` (its ARM word, or Thumb halfword) as the
// registers stand just before it runs: the address of its transfer when it
// would be unaligned and its condition passes; nullopt otherwise.
std::optional<uint32_t> unalignedTransfer(uint32_t code, uint32_t address, bool thumb, const uint32_t* regs,
                                          uint32_t cpsr);

// The registers r0-r14 that the address of the instruction's transfer is
// made of (its base and index), for reading no more than those before
// unalignedTransfer; nullopt when it makes no transfer that could be
// unaligned.
std::optional<RegisterMask> transferAddressRegisters(uint32_t code, uint32_t address, bool thumb);

// The ARM mnemonic of a transfer ("ldr", "strh", "ldm", "swp", ...), from
// its ARM word.
const char* transferName(uint32_t word);

}  // namespace vostrel::emu
