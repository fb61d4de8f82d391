// ExecutionRecorder.h - counts every instruction the core retires, the
// outcome of every conditional branch and every call with its inclusive
// cost, as a Machine's block observer. Made for full-speed runs: a block
// costs a few array updates, whatever its length.
//
// Counts live per halfword of flash and SRAM (flash's alias at 0 counts as
// flash). A block adds one to the instructions it ran with a difference
// array, so that the counts of each address come out of a prefix sum only
// when they are asked for.
//
// A conditional instruction that writes the PC always ends a translated
// block; whether it was taken shows in where the next block starts. A call
// is a BL, or any instruction writing the PC right after `mov lr, pc` (the
// ARMv4T way to call through a register with BX or MOV PC). A return is
// any other PC write that lands on the return address of a call still
// open; the calls above it on the stack end there too (a longjmp).
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "BlockObserver.h"

namespace vostrel::emu {
class Machine;
}

namespace vostrel::emu::coverage {

// Flash and SRAM, where code can run (by its own addresses: the line table
// also describes code that the linker dropped, left at address 0, where
// the core sees flash's alias).
bool holdsCode(uint32_t address);

struct Cost {
    uint64_t instructions = 0, cycles = 0;
    Cost& operator+=(const Cost& other) {
        instructions += other.instructions;
        cycles += other.cycles;
        return *this;
    }
    bool operator==(const Cost&) const = default;
};

struct CallEdge {
    uint32_t site;    // the calling instruction
    uint32_t callee;  // where the call went
    uint64_t calls = 0;
    Cost inclusive;   // from the callee's first instruction until it returned
};

// The counts at one moment.
class ExecutionCounts {
public:
    Cost total;
    std::vector<CallEdge> edges;  // sorted by site, then callee

    // The instruction at `address` (flash's alias counts as flash).
    uint64_t executed(uint32_t address) const;
    Cost costAt(uint32_t address) const;
    // Times the conditional PC write at `address` was taken; the rest of
    // its executions fell through.
    uint64_t taken(uint32_t address) const;
    // Times the function starting at `address` (given to the recorder) was
    // entered: called, or jumped to from outside it; its loops back to the
    // first instruction do not count.
    uint64_t entries(uint32_t address) const;
    // Every address where an instruction retired, in order: f(address, Cost).
    template <class F>
    void forEachExecuted(F&& f) const {
        for (size_t slot = 0; slot < instructions_.size(); ++slot)
            if (instructions_[slot] && startsInstruction_[slot])
                f(addressOf(slot), Cost{instructions_[slot], cycles_[slot]});
    }
    // Instructions retired outside flash and SRAM (none on this chip).
    Cost elsewhere;

private:
    friend class ExecutionRecorder;
    static uint32_t addressOf(size_t slot);
    std::vector<uint64_t> instructions_, cycles_, taken_, entries_;
    std::vector<bool> startsInstruction_;
};

class ExecutionRecorder final : public BlockObserver {
public:
    // Reads code and the clock rate from `machine`; give the recorder to
    // it with Machine::setBlockObserver, and take it back before either
    // goes. Function entries are counted at each [low, high) given.
    struct Function {
        uint32_t low, high;
    };
    ExecutionRecorder(const Machine& machine, std::span<const Function> functions);
    ExecutionRecorder(const ExecutionRecorder&) = delete;
    ExecutionRecorder& operator=(const ExecutionRecorder&) = delete;

    void ran(const BlockInfo& block, uint32_t count) override;
    void skipped(std::span<const BlockInfo* const> loop, uint64_t iterations) override;

    // The counts so far, with the core about to run the instruction at `pc`
    // (which settles the last branch) and the calls still open counted
    // until now.
    ExecutionCounts counts(uint32_t pc) const;
    uint64_t instructions() const { return total_.instructions; }

    static constexpr size_t kMaxCallDepth = 4096;  // deeper calls are run but not followed

private:
    enum Kind : uint8_t {
        kKnown = 1,        // classified
        kConditional = 2,  // a conditional PC write: a branch point
        kCall = 4,
        kIndirect = 8,     // writes the PC from a register or memory: may return
    };
    struct Exit {
        uint8_t kind = 0;
        uint32_t address = 0, target = 0;  // target: a BL's or B's, else 0
        int64_t slot = -1;
    };
    struct Frame {
        uint32_t returnAddress, site, callee;
        Cost start;
    };
    struct State {
        std::vector<uint64_t> taken, entries;
        std::vector<Frame> frames;
        std::unordered_map<uint64_t, CallEdge> edges;
    };

    Exit exitOf(const BlockInfo& block);
    // Returns whether a call was made.
    bool follow(State& state, const Exit& exit, uint32_t next, uint64_t times) const;
    void add(int64_t slot, uint32_t halfwords, uint64_t times, uint64_t cycles);

    const Machine& machine_;
    std::vector<int64_t> instructionDiff_, cycleDiff_;
    std::vector<int32_t> functionEnd_;  // at a function's first slot: the slot after its end
    int64_t lastSlot_ = -1;             // of the last instruction run
    std::vector<bool> thumb_;
    std::vector<uint8_t> kinds_;  // per slot of a block's last instruction
    std::vector<uint32_t> targets_;
    State state_;
    Exit pending_;  // of the last block, settled where the next one starts
    Cost total_, elsewhere_;
};

}  // namespace vostrel::emu::coverage
