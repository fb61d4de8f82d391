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

#include "InstructionEffects.h"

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

// A register as a block leaves it, from the registers at its entry.
struct ExitValue {
    uint8_t reg;
    EntryValue value;
};

struct AlignmentPlan;

// The low two bits of r0-r14 at a block's entry, where they are known: read
// from the engine, or carried over from the entry of the block before
// through what that block did to them. They are all that a plan whose
// lowBitsSuffice needs, so a register that a run of blocks only moves by
// constants (the stack pointer, a pointer stepped through an array) is read
// once, not at every block.
class EntryLowBits {
public:
    // Knowledge no run of the core gives: for a block not yet entered.
    static EntryLowBits never() { return EntryLowBits(uint64_t{1} << 63); }
    EntryLowBits() = default;
    bool operator==(const EntryLowBits&) const = default;

    // Every register of `registers` known, with low bits 3: as a mask, the
    // knowledge of them that a block passes on unchanged.
    static EntryLowBits all(RegisterMask registers);

    // The knowledge of the registers `mask` (an all()) covers, or all but those.
    EntryLowBits only(const EntryLowBits& mask) const { return EntryLowBits(bits_ & mask.bits_); }
    EntryLowBits without(const EntryLowBits& mask) const { return EntryLowBits(bits_ & ~mask.bits_); }
    EntryLowBits operator|(const EntryLowBits& other) const { return EntryLowBits(bits_ | other.bits_); }

    void forget() { bits_ = 0; }
    RegisterMask known() const { return static_cast<RegisterMask>(bits_ >> 32) & 0x7FFF; }
    uint32_t low(unsigned r) const { return static_cast<uint32_t>(bits_ >> (2 * r)) & 3; }
    void learn(unsigned r, uint32_t value) {
        bits_ = (bits_ & ~(uint64_t{3} << (2 * r))) | (uint64_t{value & 3} << (2 * r)) | (uint64_t{1} << (32 + r));
    }
    // From this block's entry to the entry of the block after it, as the
    // block runs to its end.
    void leave(const AlignmentPlan& block);

private:
    explicit EntryLowBits(uint64_t bits) : bits_(bits) {}
    uint64_t bits_ = 0;  // bits 2r and 2r + 1: r's low bits; bit 32 + r: they are known
};

// The block's last two entries that needed no register read (two, as a
// function is often called from two places), and what each left: the same
// knowledge of the registers the block's checks and set registers use
// (AlignmentPlan::uses) gives the same outcome: the checks pass, and the
// registers it sets are known alike. That spares most blocks the work.
struct EntryMemo {
    struct Outcome {
        EntryLowBits uses = EntryLowBits::never();
        EntryLowBits set;  // the knowledge of the registers the block sets
    };
    Outcome last, before;
    // What the block sets, known from `uses`, or nullptr.
    const EntryLowBits* find(const EntryLowBits& uses) const {
        if (uses == last.uses) return &last.set;
        if (uses == before.uses) return &before.set;
        return nullptr;
    }
    void add(const EntryLowBits& uses, const EntryLowBits& set) {
        before = last;
        last = Outcome{uses, set};
    }
};

struct AlignmentPlan {
    std::vector<AlignmentCheck> checks;  // done where the block starts
    RegisterMask entryRegisters = 0;     // the registers they read
    // Every check's address follows from the low two bits of the registers
    // it reads (no index is shifted right or rotated).
    bool lowBitsSuffice = true;
    // Instructions that need a look of their own: a transfer whose address
    // the entry registers do not tell (or a constant unaligned one).
    std::vector<uint16_t> hooked;
    // What the block leaves in r0-r14 when it runs to its end, for the
    // block after it: the registers it leaves as it found them, and those
    // it sets from its entry registers or to constants. Of any other it
    // tells nothing.
    RegisterMask exitKept = 0;
    EntryLowBits exitKeptMask;  // EntryLowBits::all(exitKept)
    std::vector<ExitValue> exitSet;
    // All that the checks and exitSet read of the entry registers, as an
    // EntryLowBits::all().
    EntryLowBits uses;
    // Filled in as the block runs; a cache, so changed through a const plan.
    mutable EntryMemo memo;
};

// fetch(address, bytes) returns the code at address (2 or 4 bytes).
AlignmentPlan planAlignmentChecks(uint32_t address, uint32_t size, bool thumb,
                                  const std::function<uint32_t(uint32_t address, unsigned bytes)>& fetch);

// Whether the check finds its transfer unaligned, from the block's entry
// registers (r0-r14; others unused).
bool failsAtEntry(const AlignmentCheck& check, const uint32_t* entry);

// A word or halfword transfer, decoded once for the code hook that looks at
// it each time it runs.
struct HookedTransfer {
    MemoryOp op;
    uint32_t condition;
    uint8_t mask;             // as AlignmentCheck::mask
    RegisterMask registers;   // r0-r14 its address is made of (base, index)
    bool thumb;
};

// The instruction at `address` (its ARM word, or Thumb halfword) as a
// transfer that could be unaligned; nullopt when it is none.
std::optional<HookedTransfer> hookedTransfer(uint32_t code, uint32_t address, bool thumb);

// The address of the transfer at `address` when it would be unaligned and
// its condition passes, from the registers just before it runs (those of
// transfer.registers are all it reads); nullopt otherwise.
std::optional<uint32_t> unalignedAddress(const HookedTransfer& transfer, uint32_t address, const uint32_t* regs,
                                         uint32_t cpsr);

// The ARM mnemonic of a transfer ("ldr", "strh", "ldm", "swp", ...), from
// its ARM word.
const char* transferName(uint32_t word);

}  // namespace vostrel::emu
