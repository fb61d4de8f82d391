// ExecutionRecorder.h - counts every instruction the core retires, those
// whose condition failed apart, the outcome of every conditional branch,
// the runs of each statement and every call with its inclusive cost, as a
// Machine's block observer. Made for full-speed runs: a block costs a few
// array updates, whatever its length, and one more for each conditional
// instruction in it.
//
// Counts live per halfword of flash and SRAM (flash's alias at 0 counts as
// flash). A block adds one to the instructions it ran with a difference
// array, so that the counts of each address come out of a prefix sum only
// when they are asked for.
//
// A statement that starts with conditional instructions ran when one of
// them passed its condition, or when the block went on to the statement's
// first unconditional one: an instruction whose condition failed did none
// of the statement's work (`ldrne r0, =text; blne puts` is a call that was
// not made).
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
    // Of the instructions, those that passed their condition (the rest
    // retired without effect, though the core spent a cycle on each).
    uint64_t executed = 0;
    Cost& operator+=(const Cost& other) {
        instructions += other.instructions;
        cycles += other.cycles;
        executed += other.executed;
        return *this;
    }
    Cost operator-(const Cost& other) const {
        return {instructions - other.instructions, cycles - other.cycles, executed - other.executed};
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

    // Times the instruction at `address` retired (flash's alias counts as
    // flash), and of those the times it passed its condition.
    uint64_t retired(uint32_t address) const;
    uint64_t executed(uint32_t address) const;
    Cost costAt(uint32_t address) const;
    // Times the statement that starts at `address` (given to the recorder)
    // ran; of an address that starts none, the times its instruction passed
    // its condition.
    uint64_t statementRuns(uint32_t address) const;
    // Times the conditional PC write at `address` was taken; the rest of
    // its executions fell through.
    uint64_t taken(uint32_t address) const;
    // Times the function starting at `address` (given to the recorder) was
    // entered: called, or jumped to from outside it; its loops back to the
    // first instruction do not count.
    uint64_t entries(uint32_t address) const;
    // Every address where an instruction retired, in order: f(address, Cost).
    template <class F>
    void forEachRetired(F&& f) const {
        for (size_t slot = 0; slot < instructions_.size(); ++slot)
            if (instructions_[slot] && startsInstruction_[slot])
                f(addressOf(slot), Cost{instructions_[slot], cycles_[slot], instructions_[slot] - failed_[slot]});
    }
    // Instructions retired outside flash and SRAM (none on this chip).
    Cost elsewhere;

private:
    friend class ExecutionRecorder;
    static uint32_t addressOf(size_t slot);
    std::vector<uint64_t> instructions_, cycles_, failed_, taken_, entries_, statementRuns_;
    std::vector<bool> startsInstruction_, statements_;
};

class ExecutionRecorder final : public BlockObserver {
public:
    // Reads code and the clock rate from `machine`; give the recorder to
    // it with Machine::setBlockObserver, and take it back before either
    // goes. Function entries are counted at each [low, high) given, and the
    // runs of each statement given in flash (one in SRAM, whose code may
    // not be there yet, counts the passes of its first instruction).
    struct Function {
        uint32_t low, high;
    };
    // A statement's first instruction, and the end of the instructions
    // that belong to it (its line's range).
    struct Statement {
        uint32_t address, end;
        bool thumb;
    };
    ExecutionRecorder(const Machine& machine, std::span<const Function> functions,
                      std::span<const Statement> statements = {});
    ExecutionRecorder(const ExecutionRecorder&) = delete;
    ExecutionRecorder& operator=(const ExecutionRecorder&) = delete;

    void ran(const BlockInfo& block, uint32_t count, std::span<const ConditionOutcome> outcomes) override;
    void skipped(std::span<const BlockInfo* const> loop, uint64_t iterations,
                 std::span<const ConditionOutcome> outcomes) override;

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

    // A statement that starts with conditional instructions: how many, and
    // whether an unconditional one of the statement follows them.
    struct Lead {
        uint8_t conditionals = 0;
        bool thenUnconditional = false;
    };
    Lead leadOf(const Statement& statement) const;
    // Counts the outcomes of `times` runs of the block alike; returns how
    // many failed in one.
    uint64_t countOutcomes(const BlockInfo& block, uint32_t count, std::span<const ConditionOutcome> outcomes,
                           uint64_t times);
    Exit exitOf(const BlockInfo& block);
    // Returns whether a call was made.
    bool follow(State& state, const Exit& exit, uint32_t next, uint64_t times) const;
    void add(int64_t slot, uint32_t halfwords, uint64_t times, uint64_t cycles);

    const Machine& machine_;
    std::vector<int64_t> instructionDiff_, cycleDiff_;
    std::vector<int32_t> functionEnd_;  // at a function's first slot: the slot after its end
    int64_t lastSlot_ = -1;             // of the last instruction run
    std::vector<bool> thumb_;
    // Per slot: the times a conditional instruction failed its condition.
    std::vector<uint64_t> failed_;
    // Per slot of a statement's first instruction: its lead when that is
    // conditional, and its runs.
    std::vector<Lead> leads_;
    std::vector<bool> statements_;
    std::vector<uint64_t> statementRuns_;
    std::vector<uint8_t> kinds_;  // per slot of a block's last instruction
    std::vector<uint32_t> targets_;
    State state_;
    Exit pending_;  // of the last block, settled where the next one starts
    Cost total_, elsewhere_;
};

}  // namespace vostrel::emu::coverage
