/*
 * Counts what the emulated core executes, by halfword slot, from reports of whole blocks. ran()
 * takes one block at a time and skipped() takes many iterations of a loop at once; both add to
 * difference arrays, so the cost of a report does not grow with the slots it covers. How a block's
 * last instruction left it is known only when the next block arrives, so that exit waits in
 * pending_ until then. counts() sums the differences and settles open exits and calls on a copy,
 * leaving the recording as it was.
 */
#include "ExecutionRecorder.h"

#include <algorithm>

#include "ArmInstruction.h"
#include "InstructionEffects.h"
#include "Machine.h"
#include "MemoryMap.h"

namespace vostrel::emu::coverage {
namespace {

// Each region's halfwords, and one slot after each where a block's end
// lands without touching the next region.
constexpr int64_t kFlashSlots = kFlashSize / 2;
// Slot kFlashSlots is the spare one after flash, so a block that ends at the top of flash puts its
// closing difference there and not on the first SRAM slot.
constexpr int64_t kSramFirst = kFlashSlots + 1;
constexpr int64_t kSramSlots = kSramSize / 2;
constexpr size_t kSlots = kSramFirst + kSramSlots + 1;

// MOV lr, pc (any condition): the return address of a call made by an
// instruction that writes the PC next.
bool isMovLrPc(uint32_t word) {
    const arm::Instruction in = arm::decodeArm(word);
    const arm::Operand& op = in.operand;
    return in.kind == arm::Class::DataProcessing && in.opcode == arm::Opcode::Mov && !in.setFlags && in.rd == 14 &&
           op.form == arm::Operand::Form::ShiftedByImmediate && op.rm == 15 && op.shift == arm::Shift::Lsl &&
           op.amount == 0;
}

// Flash and its alias share slots, so code run through either address adds to the same counts. An
// address 6 bytes into flash has slot 3.
int64_t slotOf(uint32_t address) {
    if (inFlash(address)) return (address - kFlashBase) / 2;
    if (inFlashAlias(address)) return (address - kFlashAliasBase) / 2;
    if (inSram(address)) return kSramFirst + (address - kSramBase) / 2;
    return -1;
}

// The slot of an address in counts of `size` slots; -1 where there is none.
int64_t countsSlot(uint32_t address, size_t size) {
    const int64_t slot = slotOf(address);
    return slot >= 0 && static_cast<size_t>(slot) < size ? slot : -1;
}

}  // namespace

bool holdsCode(uint32_t address) { return inFlash(address) || inSram(address); }

// Turns a slot back into an address. Slots of flash give the main address, even when the code ran
// through the alias.
uint32_t ExecutionCounts::addressOf(size_t slot) {
    const auto s = static_cast<int64_t>(slot);
    if (s < kFlashSlots) return kFlashBase + static_cast<uint32_t>(2 * s);
    return kSramBase + static_cast<uint32_t>(2 * (s - kSramFirst));
}

uint64_t ExecutionCounts::retired(uint32_t address) const {
    const int64_t slot = countsSlot(address, instructions_.size());
    return slot < 0 ? 0 : instructions_[slot];
}

// Retired instructions include those whose condition failed; these are taken off here. With 10
// retired and 3 failed, 7 executed.
uint64_t ExecutionCounts::executed(uint32_t address) const {
    const int64_t slot = countsSlot(address, instructions_.size());
    return slot < 0 ? 0 : instructions_[slot] - failed_[slot];
}

Cost ExecutionCounts::costAt(uint32_t address) const {
    const int64_t slot = countsSlot(address, instructions_.size());
    return slot < 0 ? Cost{} : Cost{instructions_[slot], cycles_[slot], instructions_[slot] - failed_[slot]};
}

// Only statements that open with a conditional instruction have a count of their own. For others
// the first instruction executes on each run, so its count is the statement's.
uint64_t ExecutionCounts::statementRuns(uint32_t address) const {
    const int64_t slot = countsSlot(address, statements_.size());
    if (slot >= 0 && statements_[slot]) return statementRuns_[slot];
    return executed(address);
}

uint64_t ExecutionCounts::taken(uint32_t address) const {
    const int64_t slot = countsSlot(address, taken_.size());
    return slot < 0 ? 0 : taken_[slot];
}

uint64_t ExecutionCounts::entries(uint32_t address) const {
    const int64_t slot = countsSlot(address, entries_.size());
    return slot < 0 ? 0 : entries_[slot];
}

ExecutionRecorder::ExecutionRecorder(const Machine& machine, std::span<const Function> functions,
                                     std::span<const Statement> statements)
    : machine_(machine),
      instructionDiff_(kSlots + 1),
      cycleDiff_(kSlots + 1),
      functionEnd_(kSlots),
      thumb_(kSlots),
      failed_(kSlots),
      leads_(kSlots),
      statements_(kSlots),
      statementRuns_(kSlots),
      kinds_(kSlots),
      targets_(kSlots) {
    state_.taken.assign(kSlots, 0);
    state_.entries.assign(kSlots, 0);
    for (const Function& f : functions) {
        // high is exclusive and may lie just outside the region, so the last byte's slot is looked
        // up and one added. The stored end is at least 1, which leaves 0 to mean that no function
        // starts at the slot.
        const int64_t low = slotOf(f.low), last = slotOf(f.high - 1);
        if (low >= 0 && last >= low) functionEnd_[low] = static_cast<int32_t>(last + 1);
    }
    for (const Statement& statement : statements) {
        const int64_t slot = slotOf(statement.address);
        // The lead is decoded once, here, while code in SRAM may change later. Such statements
        // fall back to the count of their first instruction.
        if (slot < 0 || inSram(statement.address)) continue;
        const Lead lead = leadOf(statement);
        if (lead.conditionals == 0) continue;
        leads_[slot] = lead;
        statements_[slot] = true;
    }
}

// Counts the conditional instructions that open the statement and notes whether an unconditional
// one follows. MOVEQ, MOVNE, ADD gives 2 and true; a statement that is conditional to its end
// gives false.
ExecutionRecorder::Lead ExecutionRecorder::leadOf(const Statement& statement) const {
    Lead lead;
    const uint32_t step = statement.thumb ? 2 : 4;
    for (uint32_t at = statement.address; at + step <= statement.end; at += step) {
        const std::optional<uint32_t> word = machine_.readWord(at & ~3u);
        if (!word) break;
        // Memory is read by words, so a Thumb instruction is cut out of one: at an address ending
        // in 2 the shift is 16 and takes the upper halfword.
        const uint32_t code = statement.thumb ? (*word >> (8 * (at & 2))) & 0xFFFF : *word;
        const arm::Instruction in =
            statement.thumb ? arm::decodeThumb(static_cast<uint16_t>(code)) : arm::decodeArm(code);
        const bool conditional = in.condition < 0xE;
        if (!conditional) {
            lead.thenUnconditional = lead.conditionals != 0;
            break;
        }
        // The counter has 8 bits; stopping here keeps it from wrapping to 0.
        if (lead.conditionals == UINT8_MAX) break;
        ++lead.conditionals;
    }
    return lead;
}

// The failures, and the runs of the statements that start with conditional
// instructions: each looks at its own and the ones after it in the block.
uint64_t ExecutionRecorder::countOutcomes(const BlockInfo& block, uint32_t count,
                                          std::span<const ConditionOutcome> outcomes, uint64_t times) {
    // The returned failures are for a single pass over the block, while the tables are raised by
    // times. A caller with many iterations must multiply the result itself.
    uint64_t failures = 0;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const ConditionOutcome& outcome = outcomes[i];
        failures += !outcome.passed;
        const int64_t slot = slotOf(block.instructionAddress(outcome.index));
        if (slot < 0) [[unlikely]]
            continue;
        failed_[slot] += outcome.passed ? 0 : times;
        if (!statements_[slot]) continue;
        const Lead lead = leads_[slot];
        // The statement ran if any of its leading conditionals passed. With a lead of 2 and
        // outcomes at indices 3 (failed) and 4 (passed), it ran once, though its first instruction
        // did not execute.
        bool ran = false;
        unsigned seen = 0;
        for (size_t k = i; k < outcomes.size() && seen < lead.conditionals && outcomes[k].index == outcome.index + seen;
             ++k, ++seen)
            ran = ran || outcomes[k].passed;
        const unsigned next = outcome.index + seen;
        // When all of them failed, the unconditional instruction after them still makes it a run,
        // provided the block got that far: for index 3 and a lead of 2 that is index 5, so count
        // must be at least 6.
        if (!ran && seen == lead.conditionals && lead.thenUnconditional && next < count) ran = true;
        statementRuns_[slot] += ran ? times : 0;
    }
    return failures;
}

// Adding 1 at slot 10 for 4 halfwords puts +1 at 10 and -1 at 14; the running sum in counts() then
// gives 1 for slots 10 to 13. cycles is the amount for each slot, not for the block.
void ExecutionRecorder::add(int64_t slot, uint32_t halfwords, uint64_t times, uint64_t cycles) {
    instructionDiff_[slot] += static_cast<int64_t>(times);
    instructionDiff_[slot + halfwords] -= static_cast<int64_t>(times);
    cycleDiff_[slot] += static_cast<int64_t>(cycles);
    cycleDiff_[slot + halfwords] -= static_cast<int64_t>(cycles);
}

void ExecutionRecorder::ran(const BlockInfo& block, uint32_t count, std::span<const ConditionOutcome> outcomes) {
    bool called = false;
    if (pending_.kind) {
        // Must come before total_ grows: a call opened here starts its frame at the present total,
        // so this block, the callee's first, falls inside the call's inclusive cost.
        called = follow(state_, pending_, block.address, 1);
        pending_ = Exit{};
    }
    if (count == 0) return;
    const uint64_t cpi = machine_.cyclesPerInstruction();
    const Cost cost{count, count * cpi, count - countOutcomes(block, count, outcomes, 1)};
    total_ += cost;
    const int64_t slot = slotOf(block.address);
    if (slot < 0) [[unlikely]] {
        elsewhere_ += cost;
        return;
    }
    const uint32_t halfwords = count * (block.thumb ? 1 : 2);
    add(slot, halfwords, 1, cpi);
    if (const int32_t end = functionEnd_[slot]) [[unlikely]] {
        // A jump back to the first instruction from inside the function is a loop, not an entry. A
        // recursive call also comes from inside, which is why called is tested separately.
        if (called || lastSlot_ < slot || lastSlot_ >= end) ++state_.entries[slot];
    }
    // The slot of the last instruction that ran: 3 ARM instructions from slot 10 cover 6
    // halfwords, and the last starts at slot 14.
    lastSlot_ = slot + halfwords - (block.thumb ? 1 : 2);
    if (block.thumb) [[unlikely]] {
        std::fill_n(thumb_.begin() + slot, halfwords, true);
        return;  // Thumb code: lines only
    }
    // A block cut short did not reach its last instruction, so it has no exit to follow.
    if (count == block.count) {
        const Exit exit = exitOf(block);
        if (exit.kind & (kConditional | kCall | kIndirect)) pending_ = exit;
    }
}

void ExecutionRecorder::skipped(std::span<const BlockInfo* const> loop, uint64_t iterations,
                                std::span<const ConditionOutcome> outcomes) {
    const uint64_t cpi = machine_.cyclesPerInstruction();
    for (size_t i = 0; i < loop.size(); ++i) {
        const BlockInfo& block = *loop[i];
        // outcomes holds one iteration's results for the blocks in order, and each block takes as
        // many as it has conditions: for blocks with 2 and 1, the first takes two and the second
        // the third.
        const size_t own = std::min(block.conditions.size(), outcomes.size());
        const uint64_t failures = countOutcomes(block, block.count, outcomes.first(own), iterations);
        outcomes = outcomes.subspan(own);
        // A block of 4 instructions with 1 failure over 10 iterations retires 40 and executes 30.
        const Cost cost{block.count * iterations, block.count * iterations * cpi, (block.count - failures) * iterations};
        total_ += cost;
        const int64_t slot = slotOf(block.address);
        if (slot < 0) {
            elsewhere_ += cost;
            continue;
        }
        add(slot, block.count * (block.thumb ? 1 : 2), iterations, iterations * cpi);
        if (block.thumb) continue;
        // The loop makes no calls and no returns: its blocks are pure.
        const Exit exit = exitOf(block);
        // The modulo makes the first block the successor of the last, which closes the loop.
        if (exit.kind & kConditional) follow(state_, exit, loop[(i + 1) % loop.size()]->address, iterations);
    }
}

ExecutionRecorder::Exit ExecutionRecorder::exitOf(const BlockInfo& block) {
    const uint32_t last = block.instructionAddress(block.count - 1);
    const int64_t slot = slotOf(last);
    if (slot < 0) return {};
    const bool sram = inSram(last);  // code there may change: no cache
    // kKnown marks a slot as decoded even when its instruction has no exit of interest, so flash
    // is decoded once for each slot.
    if (!(kinds_[slot] & kKnown) || sram) {
        const uint32_t word = machine_.readWord(last).value_or(0);
        const InstructionEffects in = effectsOfArm(word, last);
        uint8_t kind = kKnown;
        uint32_t target = 0;
        if (in.known && (in.branch || in.writesPc)) {
            if (in.condition < 0xE) kind |= kConditional;
            if (in.branch) target = in.target;
            // In ARM state the PC reads 8 bytes ahead: MOV lr, pc at 0x100 puts 0x108 in lr, just
            // after the jump at 0x104. That is the return address follow() expects, so the pair
            // counts as a call.
            const bool afterMovLrPc =
                !in.branch && last >= 4 && isMovLrPc(machine_.readWord(last - 4).value_or(0));
            if ((in.branch && in.link) || afterMovLrPc) kind |= kCall;
            else if (!in.branch) kind |= kIndirect;
        }
        kinds_[slot] = kind;
        targets_[slot] = target;
    }
    return Exit{kinds_[slot], last, targets_[slot], slot};
}

// The block that ended with `exit` was followed by one at `next`.
bool ExecutionRecorder::follow(State& state, const Exit& exit, uint32_t next, uint64_t times) const {
    const uint32_t fallThrough = exit.address + 4;
    // With a known target, only arriving there counts as taken; control that turns up elsewhere,
    // at an exception vector for instance, does not. With no target, or one equal to the
    // fall-through, any other address counts.
    const bool taken = exit.target && exit.target != fallThrough ? next == exit.target : next != fallThrough;
    if (!taken) return false;
    if (exit.kind & kConditional) state.taken[exit.slot] += times;
    if (exit.kind & kCall) {
        const uint32_t site = ExecutionCounts::addressOf(exit.slot);
        const uint32_t callee = inFlashAlias(next) ? next + kFlashBase : next;
        CallEdge& edge = state.edges[(uint64_t{site} << 32) | callee];
        edge.site = site;
        edge.callee = callee;
        edge.calls += times;
        // Beyond the depth limit a call is still counted on its edge, but it has no frame and so
        // adds no inclusive cost.
        if (state.frames.size() < kMaxCallDepth) state.frames.push_back(Frame{fallThrough, site, callee, total_});
        return true;
    }
    if (exit.kind & kIndirect) {
        auto& frames = state.frames;
        // Searches from the innermost frame for one that returns to next and closes it with all
        // frames above it. If frames A, B, C are open and next is B's return address, C and B
        // close and A stays. Without a match it was a plain indirect jump and nothing closes.
        for (size_t depth = frames.size(); depth-- > 0;) {
            if (frames[depth].returnAddress != next) continue;
            for (size_t k = frames.size(); k-- > depth;) {
                const Frame& frame = frames[k];
                CallEdge& edge = state.edges[(uint64_t{frame.site} << 32) | frame.callee];
                edge.inclusive += total_ - frame.start;
            }
            frames.resize(depth);
            return false;
        }
    }
    return false;
}

ExecutionCounts ExecutionRecorder::counts(uint32_t pc) const {
    State state = state_;
    // Settles the last block's exit against the present PC, on the copy only: pending_ stays, and
    // the next ran() settles it for the recording itself.
    if (pending_.kind) follow(state, pending_, pc, 1);
    ExecutionCounts counts;
    counts.total = total_;
    counts.elsewhere = elsewhere_;
    counts.instructions_.resize(kSlots);
    counts.cycles_.resize(kSlots);
    counts.startsInstruction_.resize(kSlots);
    int64_t instructions = 0, cycles = 0;
    for (size_t slot = 0; slot < kSlots; ++slot) {
        instructions += instructionDiff_[slot];
        cycles += cycleDiff_[slot];
        counts.instructions_[slot] = static_cast<uint64_t>(instructions);
        counts.cycles_[slot] = static_cast<uint64_t>(cycles);
        // ARM instructions start on words; a halfword that Thumb code ran from is one.
        counts.startsInstruction_[slot] = thumb_[slot] || (ExecutionCounts::addressOf(slot) & 3) == 0;
    }
    // Calls still open cost what they did until now.
    for (const Frame& frame : state.frames) {
        // The frames belong to the copy, so a later snapshot charges these calls anew from their
        // start and not twice.
        CallEdge& edge = state.edges[(uint64_t{frame.site} << 32) | frame.callee];
        edge.inclusive += total_ - frame.start;
    }
    counts.failed_ = failed_;
    counts.statements_ = statements_;
    counts.statementRuns_ = statementRuns_;
    counts.taken_ = std::move(state.taken);
    counts.entries_ = std::move(state.entries);
    for (const auto& [key, edge] : state.edges) counts.edges.push_back(edge);
    // Orders the edges by call site and then callee, so the output does not depend on how the
    // container holds them.
    std::sort(counts.edges.begin(), counts.edges.end(), [](const CallEdge& a, const CallEdge& b) {
        return a.site != b.site ? a.site < b.site : a.callee < b.callee;
    });
    return counts;
}

}  // namespace vostrel::emu::coverage
