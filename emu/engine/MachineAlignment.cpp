// Unaligned transfers found. The engine has no alignment check for this
// core, and any memory hook takes every access off its fast path, so an
// ordinary run has none: each block's transfers are checked where the
// block starts, from the registers then, and the few whose address the
// block itself computes get a code hook of their own (AlignmentChecks.h).
// A transfer found unaligned at a block's start gets a code hook too, so
// that the core stops before that instruction and the host runs it
// (HostRun.cpp). Where this cannot serve (the older engine, whose SRAM is
// callbacks), a memory hook looks at every data access instead: an
// aligned one returns at once; an unaligned one stops the engine inside
// the instruction, before it has changed a register. The engine's own bus
// cycles of that instruction are kept from the register window and undone
// in SRAM, and the host runs the instruction from the registers at the
// access.
#include <string>

#include "EngineRegisters.h"
#include "Machine.h"

namespace vostrel::emu {
namespace {
// One warning for each instruction, whatever address it reaches.
std::string unalignedKey(uint32_t pc) { return "unaligned:" + std::to_string(pc); }
}  // namespace

bool Machine::alignmentByBlock() const {
#ifdef VOSTREL_UNCHECKED_ALIGNMENT
    return false;
#else
    return sramMode_ == SramMode::PlainRam && !config_.alignmentByMemoryHook;
#endif
}

// The memory hook, where the checks at each block's start cannot serve.
void Machine::addAlignmentHook() {
#ifndef VOSTREL_UNCHECKED_ALIGNMENT
    if (alignment_.byBlock()) return;
    using Access = void (*)(uc_engine*, uc_mem_type, uint64_t, int, int64_t, void*);
    const Access access = [](uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self) {
        auto* machine = static_cast<Machine*>(self);
        if ((address & static_cast<uint64_t>(size - 1)) == 0 && !machine->hostRun_) return;
        machine->unalignedAccess(type == UC_MEM_WRITE, static_cast<uint32_t>(address), static_cast<unsigned>(size));
    };
    uc_hook hook;
    checkEngine(uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(access), this,
                            1, 0),
                "alignment hook");
#endif
}

// The registers as the unaligned instruction found them, for the host to
// run it from.
Machine::HostRun Machine::unalignedRun(uint32_t pc, uint64_t index) const {
    HostRun run{pc, index, true};
    readGeneralRegisters(uc_, run.regs.data(), 15);
    run.cpsr = readRegister(UC_ARM_REG_CPSR);
    return run;
}

void Machine::warnUnaligned(uint32_t pc, uint32_t address) {
    const bool thumb = readRegister(UC_ARM_REG_CPSR) & psr::kThumb;
    const std::optional<uint32_t> word = thumb ? thumbTransferAsArm(static_cast<uint16_t>(fetch(pc, 2))) : fetch(pc, 4);
    const std::string name = word ? transferName(*word) : "transfer";
    const char* reaches = name.starts_with("swp") ? " swaps at " : name[0] == 'l' ? " loads from " : " stores at ";
    warnOnce(unalignedKey(pc), "the " + name + " at " + hex32(pc) + reaches + hex32(address) +
                                   ", which is not an aligned access; the core does it as an ARM7TDMI does "
                                   "(reported once for this instruction)");
}

void Machine::unalignedAccess(bool write, uint32_t address, unsigned size) {
    if (hostRun_) {
        // The engine goes on with the instruction's accesses: what its
        // stores change in SRAM is put back.
        if (hostRun_->unaligned && write)
            for (uint32_t a = address; a < address + size; ++a)
                if (inSram(a)) hostRun_->sramBytes.emplace_back(a, memory_.sram()[a - kSramBase]);
        return;
    }
    if (cause_ != Cause::None) return;
    const unsigned index = running_.locate(address, size, write);
    const uint32_t pc = pcOf(index);
    if (enginePc_ == pc) return;
    hostRun_ = unalignedRun(pc, running_.start() + index);
    warnUnaligned(pc, address);
    unalignedAccess(write, address, size);
    stopEngine(Cause::HostRun);
}

// A block seen for the first time: its instructions that need a code hook
// are asked for before it runs.
void Machine::planHooks(BlockInfo& info) {
    if (inSram(info.address)) return;  // all of SRAM has one
    for (unsigned i = 0; i < info.count; ++i) {
        const uint32_t at = info.instructionAddress(i);
        if (info.thumb ? engineMisrunsThumb(static_cast<uint16_t>(fetch(at, 2))) : engineMisruns(fetch(at, 4)))
            hooks_.want(at);
    }
    if (alignment_.byBlock()) alignment_.plan(info, [this](uint32_t at, unsigned bytes) { return fetch(at, bytes); });
}

// With the engine stopped: the code hooks asked for, and the checks at
// block entry they make needless dropped.
void Machine::addInstructionHooks() {
    hooks_.addPending();
    counters_.instructionHooks = hooks_.count();
    cache_.forEachBlock([&](BlockInfo& info) { alignment_.dropHooked(info); });
}

}  // namespace vostrel::emu
