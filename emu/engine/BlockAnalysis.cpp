#include "BlockAnalysis.h"

#include "MemoryMap.h"

namespace vostrel::emu {

namespace {

// Thumb code has conditional branches only, and they end a block: the
// flags at its end decide them. In ARM code an instruction is decided by
// the flags at the block's entry until the first that may change them, by
// those at its end after the last.
void addCondition(BlockInfo& info, unsigned index, bool thumb, const InstructionEffects& in, unsigned& flagWriters,
                  size_t& conditionsBeforeWriter) {
    using Flags = BlockCondition::Flags;
    const bool conditional = in.condition < 0xE;
    if (conditional)
        info.conditions.push_back({static_cast<uint16_t>(index), static_cast<uint8_t>(in.condition),
                                   flagWriters == 0 ? Flags::AtEntry : Flags::AtExit});
    // Of Thumb code only memory operations are decoded: any other may set the flags.
    const bool writesFlags = thumb ? !conditional : !in.known || in.sideEffects || (in.writes & kFlags) != 0;
    if (!writesFlags) return;
    // The conditions since the writer before this one sit between two.
    for (size_t k = conditionsBeforeWriter; k < info.conditions.size(); ++k)
        if (info.conditions[k].flags == Flags::AtExit) info.conditions[k].flags = Flags::AtInstruction;
    ++flagWriters;
    conditionsBeforeWriter = info.conditions.size();
}

}  // namespace

bool repeatsUnchanged(const BlockInfo* const* blocks, unsigned count) {
    RegisterMask defined = 0, liveIn = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (!blocks[i]->pure) return false;
        // A register written by an earlier block no longer counts as read from outside, so the
        // blocks must come in running order and this line must precede the update of defined.
        liveIn |= blocks[i]->liveIn & ~defined;
        defined |= blocks[i]->defined;
    }
    // A loop that reads through r0 and writes only r1 passes; one with "add r0, r0, #1" has r0 in
    // both masks and fails.
    return (liveIn & defined) == 0;
}

BlockInfo analyseBlock(uint32_t address, uint32_t size, bool thumb,
                       const std::function<uint32_t(uint32_t, unsigned)>& fetch) {
    BlockInfo info;
    info.address = address;
    info.size = size;
    info.thumb = thumb;
    const unsigned step = thumb ? 2 : 4;
    info.count = size / step;

    RegisterMask defined = 0, liveIn = 0;
    bool pure = !thumb && info.count > 0;
    unsigned flagWriters = 0;             // instructions that may change the flags, so far
    size_t conditionsBeforeWriter = 0;    // the conditions found before the last of them
    for (unsigned i = 0; i < info.count; ++i) {
        const uint32_t at = address + i * step;
        const uint32_t word = fetch(at, step);
        const InstructionEffects in = thumb ? effectsOfThumb(static_cast<uint16_t>(word), at) : effectsOfArm(word, at);
        addCondition(info, i, thumb, in, flagWriters, conditionsBeforeWriter);
        if (in.memory) {
            const MemoryOp& op = *in.memory;
            const bool literal = op.base == 15 && !op.registerOffset && op.form == MemoryOp::Form::Single &&
                                 (inFlash(addressesOf(op, at, thumb, nullptr, 0).first) ||
                                  inFlashAlias(addressesOf(op, at, thumb, nullptr, 0).first));
            const auto at = static_cast<unsigned>(info.accesses.size());
            if (!literal) {
                if (info.windowCandidates++ == 0) info.firstWindowCandidate = at;
                if (op.load && info.windowLoads++ == 0) info.firstWindowLoad = at;
                if (op.store && info.windowStores++ == 0) info.firstWindowStore = at;
            }
            info.accesses.push_back({static_cast<uint16_t>(i), in.condition, op, literal});
            info.accessRegisters |= reg(in.memory->base);
            if (in.memory->registerOffset) info.accessRegisters |= reg(in.memory->offsetRegister);
            if (in.condition != 0xE || (in.memory->registerOffset && in.memory->shift == MemoryOp::Shift::Rrx))
                info.needsFlags = true;
        }
        if (!pure) continue;
        if (!in.known || in.sideEffects || in.writesPc || in.link || (in.memory && in.memory->store)) {
            pure = false;
            continue;
        }
        RegisterMask reads = in.reads & ~reg(15);  // the PC reads as a constant here
        if (in.condition != 0xE) reads |= in.writes;
        liveIn |= reads & ~defined;
        defined |= in.writes;
    }
    info.pure = pure;
    info.liveIn = liveIn;
    info.defined = defined;
    info.selfBranch = !thumb && info.count == 1 && fetch(address, 4) == kSelfBranch;
    return info;
}

}  // namespace vostrel::emu
