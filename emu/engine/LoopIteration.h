// LoopIteration.h - one iteration of a polling loop run on the host, over
// every value its register-window reads can take during a span of time.
//
// Firmware often waits in a loop that reads a status register and a timer
// count and compares the count against a bound. The count changes every few
// iterations, yet every iteration runs the same instructions until the bound
// is reached. This runs one iteration from the core's state at the loop's
// head with each register and flag either one known value or a range of
// values: a register-window read yields every value the board says it can
// return over the span, and what is computed from it is a range too. The
// iteration speaks for every iteration in the span when it comes back to
// the head having
// - taken every condition and branch the same way for every value in the
//   ranges,
// - stored nothing that memory did not already hold, and made no
//   register-window write, and
// - left each register and flag that it read before writing it as it found
//   that register or flag, as one value:
// then each later iteration starts from the same state as far as anything
// it reads goes, sees values within the same ranges and so does the same.
// Anything it cannot follow exactly (a mode change, a Thumb instruction, an
// address that is a range, an unaligned or faulting access) ends the run
// without a result.
//
// With every read a single value (the board's value at the read's time) the
// same run gives the exact state after that iteration.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ArmInstruction.h"
#include "Peripherals.h"

namespace vostrel::emu {

// What an iteration reads, and from where.
class LoopMemory {
public:
    virtual ~LoopMemory() = default;
    // The ARM instruction at `address` (word aligned), decoded, when it is
    // code that cannot change under the loop (flash or its alias); nullptr
    // elsewhere. It stays valid as long as the memory does.
    virtual const arm::Instruction* code(uint32_t address) const = 0;
    // An aligned load of 1, 2 or 4 bytes from flash, its alias or SRAM; nullopt
    // anywhere else.
    virtual std::optional<uint32_t> load(uint32_t address, unsigned width) const = 0;
    // A register-window read by the instruction `index` instructions into the
    // iteration (0: the head): every value it can return, or nullopt when the
    // read cannot be skipped.
    virtual std::optional<ReadRange> windowRead(uint32_t address, unsigned width, unsigned index) const = 0;
};

// The ARM instructions a loop's runs meet, each decoded the first time and
// kept for the rest: one skip runs the same iteration many times over, and
// decoding the words on every run would cost the skip a quarter of its speed.
class LoopCode {
public:
    // The instruction at `address`, its word from `fetch()` the first time.
    template <typename Fetch>
    const arm::Instruction& at(uint32_t address, Fetch&& fetch) {
        auto it = decoded_.find(address);
        if (it == decoded_.end()) it = decoded_.emplace(address, arm::decodeArm(fetch())).first;
        return it->second;
    }

private:
    std::unordered_map<uint32_t, arm::Instruction> decoded_;
};

struct CoreState {
    std::array<uint32_t, 15> regs{};  // r0-r14 of the current mode
    uint32_t cpsr = 0;
    bool operator==(const CoreState&) const = default;
};

struct LoopIteration {
    unsigned instructions = 0;   // those skipped by their condition included
    std::vector<uint32_t> path;  // the address of each, from the head
    // The indices into path of those that failed their condition, in
    // order: definite, as every condition is, for every value in the ranges.
    std::vector<unsigned> failed;
    // When every value was known: the state at the head after the iteration.
    std::optional<CoreState> end;
};

// An iteration of the loop at `head` (ARM code) from `state`, of at most
// maxInstructions instructions; nullopt when it does not speak for every
// iteration as above.
std::optional<LoopIteration> runLoopIteration(uint32_t head, const CoreState& state, const LoopMemory& memory,
                                              unsigned maxInstructions);

}  // namespace vostrel::emu
