// The ARM7TDMI's cycle table (CycleCost.h), its rows as data and each
// instruction's cost made of them.
#include "CycleCost.h"

#include <algorithm>

namespace vostrel::arm {
namespace {

constexpr CycleCost kFetch{.codeS = 1};                          // the fetch behind every instruction
constexpr CycleCost kRefill{.codeS = 1, .codeN = 1};             // the PC written: target N, then S
constexpr CycleCost kBranch{.codeS = 2, .codeN = 1};             // kRefill and the fetch after it
constexpr CycleCost kLoad{.codeS = 1, .dataN = 1, .internal = 1};
constexpr CycleCost kStore{.codeN = 1, .dataN = 1};
constexpr CycleCost kSwap{.codeS = 1, .dataN = 2, .internal = 1};
constexpr CycleCost kUndefinedTrap{.codeS = 2, .codeN = 1, .internal = 1};
constexpr CycleCost kInternal{.internal = 1};

CycleCost dataProcessing(const Instruction& in) {
    CycleCost cost = kFetch;
    if (in.operand.form == Operand::Form::ShiftedByRegister) cost += kInternal;
    if (in.writesPc) cost += kRefill;
    return cost;
}

CycleCost singleTransfer(const Instruction& in) {
    if (!in.load) return kStore;
    return in.writesPc ? kLoad + kRefill : kLoad;
}

// The words after the first are S in the base's region. An empty list
// still moves one word on this core.
CycleCost blockTransfer(const Instruction& in) {
    const CycleCost burst{.dataS = std::max<uint32_t>(in.count, 1) - 1u};
    if (!in.load) return kStore + burst;
    return (in.writesPc ? kLoad + kRefill : kLoad) + burst;
}

// The internal cycles besides m: the accumulator's add, a long result's second word.
CycleCost multiply(const Instruction& in) {
    const uint32_t extra = (in.accumulate ? 1u : 0u) + (in.kind == Class::MultiplyLong ? 1u : 0u);
    return kFetch + CycleCost{.internal = extra};
}

}  // namespace

CycleCost cycleCost(const Instruction& in) {
    switch (in.kind) {
    case Class::DataProcessing: return dataProcessing(in);
    case Class::Multiply:
    case Class::MultiplyLong: return multiply(in);
    case Class::Swap: return kSwap;
    case Class::SingleTransfer:
    case Class::HalfwordTransfer: return singleTransfer(in);
    case Class::BlockTransfer: return blockTransfer(in);
    case Class::Branch:  // the Thumb BL pair: its first half's fetch, then the branch
        return in.thumb && in.size == 4 ? kFetch + kBranch : kBranch;
    case Class::BranchExchange:
    case Class::SoftwareInterrupt:
    case Class::ThumbLinkSuffix: return kBranch;
    case Class::StatusToRegister:
    case Class::RegisterToStatus:
    case Class::ThumbLinkPrefix: return kFetch;
    case Class::Coprocessor:
    case Class::Undefined: return kUndefinedTrap;
    }
    return kUndefinedTrap;
}

unsigned multiplierCycles(uint32_t multiplier, bool unsignedLong) {
    unsigned m = 1;
    for (unsigned low = 8; low < 32; low += 8, ++m) {
        const uint32_t top = multiplier >> low;
        const uint32_t allOnes = 0xFFFFFFFFu >> low;
        if (top == 0 || (!unsignedLong && top == allOnes)) return m;
    }
    return m;
}

CycleCost multiplierCost(const Instruction& in, uint32_t multiplier) {
    if (in.kind != Class::Multiply && in.kind != Class::MultiplyLong) return {};
    const bool unsignedLong = in.kind == Class::MultiplyLong && !in.signedMultiply;
    return {.internal = multiplierCycles(multiplier, unsignedLong)};
}

uint64_t clockCycles(const CycleCost& cost, const WaitStates& waits) {
    const auto waited = [](uint32_t accesses, uint32_t each) { return uint64_t{accesses} * each; };
    return cost.total() + waited(cost.codeS, waits.codeS) + waited(cost.codeN, waits.codeN) +
           waited(cost.dataS, waits.dataS) + waited(cost.dataN, waits.dataN);
}

}  // namespace vostrel::arm
