// The polling skip: a loop whose register-window reads change value while
// it waits (a timer count, compared against a bound) is jumped over for as
// many iterations as a run of one iteration on the host, over every value
// those reads can take, shows to go the same way (LoopIteration.h).
//
// The iteration just run by the engine, from the loop's head back to it,
// gives the blocks and the instructions per iteration. From the core's
// state now, the host's run must take exactly that path. The number of
// iterations is found by doubling the span of time the reads' ranges cover
// while the run still goes the same way, then halving the gap to the first
// span that fails. The core's registers after the last iteration skipped
// come from one more run of that iteration with each read's exact value
// at its time, so that the first iteration the engine runs again, and any
// stop, see the core exactly as without the skip.
#include <algorithm>

#include "LoopSkipper.h"

namespace vostrel::emu {
namespace {

constexpr unsigned kMaxIterationInstructions = 512;
constexpr unsigned kMaxMisses = 16;  // at most 65536 block entries between looks
// The most time one skip jumps: a loop that reads nothing that changes
// waits for good, and a run without a limit still comes back now and then.
constexpr Cycles kMaxSkipCycles = Cycles{1} << 36;

}  // namespace

// Flash and SRAM as they are now, and the register window as the board
// promises it over [from, until] (or, with instructionsAtHead, at the time
// of each read of the iteration that starts there). The code comes decoded
// from `code`, which all the runs of one skip share.
class LoopSkipper::PollingMemory final : public LoopMemory {
public:
    PollingMemory(const LoopSkipper& skipper, LoopCode& code, Cycles from, Cycles until)
        : m_(skipper), code_(code), from_(from), until_(until) {}
    PollingMemory(const LoopSkipper& skipper, LoopCode& code, uint64_t instructionsAtHead)
        : m_(skipper), code_(code), atHead_(instructionsAtHead) {}

    const arm::Instruction* code(uint32_t address) const override {
        if (!inFlashOrAlias(address, 4)) return nullptr;
        return &code_.at(address, [&] { return m_.core_.fetch(address, 4); });
    }
    std::optional<uint32_t> load(uint32_t address, unsigned width) const override {
        if (!inMemory(address, width)) return std::nullopt;
        return m_.core_.fetch(address, width);
    }
    std::optional<ReadRange> windowRead(uint32_t address, unsigned width, unsigned index) const override {
        if (atHead_) {
            const Cycles at = m_.clock_.timeAt(*atHead_ + index);
            return m_.peripherals_.readRange(address, width, at, at);
        }
        return m_.peripherals_.readRange(address, width, from_, until_);
    }

private:
    const LoopSkipper& m_;
    LoopCode& code_;
    Cycles from_ = 0, until_ = 0;
    std::optional<uint64_t> atHead_;
};

// Each block's conditions as the host's iteration decided them, for every
// iteration skipped alike; `failed` holds the path's indices of those
// that failed. The iteration the engine ran last may have decided them
// otherwise: it ran the same instructions, but from a state the skip
// need not hold for (a register it reads first and then writes, say, that
// steers only a conditional move).
std::vector<ConditionOutcome> LoopSkipper::provedOutcomes(const PollSkip& skip, std::span<const unsigned> failed) {
    std::vector<ConditionOutcome> outcomes;
    unsigned start = 0;  // of the block on the path
    for (unsigned i = 0; i < skip.length; ++i) {
        const BlockInfo& block = *skip.blocks[i];
        for (const BlockCondition& c : block.conditions)
            outcomes.push_back({c.index, !std::binary_search(failed.begin(), failed.end(), start + c.index)});
        start += block.count;
    }
    return outcomes;
}

bool LoopSkipper::pollingMiss(CacheSlot& head) {
    head.pollMisses = std::min(head.pollMisses + 1, kMaxMisses);
    head.pollRetry = history_.entries() + (uint64_t{1} << head.pollMisses);
    return false;
}

// The core is about to enter again `head`, which it entered `length`
// blocks ago.
bool LoopSkipper::trySkipPolling(CacheSlot& head, unsigned length) {
    if (length > history_.length() || clock_.atLimit()) return false;
    PollSkip skip{};
    skip.length = length;
    uint64_t counted = 0;
    // A loop that waits reads the register window, and one that writes it
    // is not waiting.
    bool reads = false;
    for (unsigned i = 1; i <= length; ++i) {
        const BlockEntry& e = history_.back(i);
        if (e.wrote) return pollingMiss(head);
        reads = reads || e.accesses != 0;
    }
    if (!reads) return pollingMiss(head);
    for (unsigned i = 0; i < length; ++i) {
        const BlockEntry& e = history_.back(length - i);
        if (!e.info || e.info->thumb || inSram(e.address)) return pollingMiss(head);
        if (debugger_.breakpointIn(e.address, e.size)) return pollingMiss(head);
        skip.blocks[i] = e.info;
        counted += e.info->count;
    }
    // Not so when an exception, or another skip, came inside the iteration.
    skip.period = clock_.instructions() - history_.back(length).start;
    if (skip.period != counted || skip.period == 0) return pollingMiss(head);
    // The iterations skipped end at or before the run's limit, so that the
    // run stops where it would without the skip.
    const uint64_t room = std::min(clock_.toLimit() / skip.period, kMaxSkipCycles / clock_.cyclesOf(skip.period));
    if (room == 0) return false;

    const CoreState state = core_.coreState();
    const Cycles from = clock_.now();
    LoopCode code;
    // The host's iteration over the reads' values until `iterations` more
    // have run, when it is as long as the engine's.
    auto iterationOver = [&](uint64_t iterations) {
        const PollingMemory memory(*this, code, from, clock_.timeAt(clock_.instructions() + iterations * skip.period));
        auto it = runLoopIteration(head.address, state, memory, kMaxIterationInstructions);
        if (it && it->instructions != skip.period) it.reset();
        return it;
    };

    // The host's iteration must be the one the engine just ran, block by block.
    {
        const auto it = iterationOver(1);
        if (!it) return pollingMiss(head);
        size_t at = 0;
        for (unsigned i = 0; i < length; ++i) {
            const BlockInfo& block = *skip.blocks[i];
            for (unsigned k = 0; k < block.count; ++k, ++at)
                if (it->path[at] != block.instructionAddress(k)) return pollingMiss(head);
        }
    }
    uint64_t good = 1, bad = 0;
    while (good < room) {
        const uint64_t next = std::min(good * 2, room);
        if (!iterationOver(next)) {
            bad = next;
            break;
        }
        good = next;
    }
    while (bad > good + 1) {
        const uint64_t middle = good + (bad - good) / 2;
        (iterationOver(middle) ? good : bad) = middle;
    }

    const PollingMemory last(*this, code, clock_.instructions() + (good - 1) * skip.period);
    const auto exact = runLoopIteration(head.address, state, last, kMaxIterationInstructions);
    if (!exact || !exact->end || exact->instructions != skip.period) return pollingMiss(head);
    skip.iterations = good;
    skip.end = *exact->end;
    if (conditions_.observing()) skip.outcomes = provedOutcomes(skip, exact->failed);
    pollSkip_ = std::move(skip);
    head.pollMisses = 0;
    head.pollRetry = 0;
    return true;
}

// The engine has stopped before the loop's head: the iterations are
// counted as run, and the core made as the last of them left it.
void LoopSkipper::applyPollSkip() {
    const PollSkip skip = std::move(*pollSkip_);
    pollSkip_.reset();
    const uint64_t instructions = skip.iterations * skip.period;
    clock_.skip(instructions);
    ++skips_;
    core_.setCoreState(skip.end);
    if (conditions_.observing()) conditions_.skipped({skip.blocks.data(), skip.length}, skip.iterations, skip.outcomes);
}

}  // namespace vostrel::emu
