// The instructions the host runs in the engine's place, so that the core
// behaves as an ARM7TDMI where the engine's model does not (Armv4Execute.h).
//
// Unaligned transfers, caught before they run or at their first access
// (MachineAlignment.cpp), are run here from the registers they found.
//
// Instructions the engine runs wrongly whatever the data (the PC + 12
// cases, empty lists, a stored base after write-back, the old compare
// forms, coprocessor instructions) are found in flash as their block is
// first seen and get a code hook each; code in SRAM, which may be written
// at any time, is looked at instruction by instruction.
#include <cstring>

#include "EngineRegisters.h"
#include "HostCore.h"
#include "Machine.h"

namespace vostrel::emu {
namespace {
// The engine's exception numbers.
constexpr uint32_t kEngineUndefined = 1, kEnginePrefetchAbort = 3, kEngineDataAbort = 4, kEngineBreakpoint = 7;
}  // namespace

void Machine::hostRunCode(uc_engine*, uint64_t address, uint32_t, void* self) {
    static_cast<Machine*>(self)->misrunAt(static_cast<uint32_t>(address));
}

void Machine::storeSram(uint32_t address, unsigned width, uint32_t value) {
    std::memcpy(memory_.sram() + (address - kSramBase), &value, width);
    if (sramIsRam_) uc_ctl_remove_cache(uc_, uint64_t{address}, uint64_t{address} + width);  // code there changed
}

void Machine::sramAccessed(bool write, uint32_t address, unsigned width) {
    debugger_.sramAccessed(write, address, width);
}

// Code in SRAM may be written at any time: every instruction there is
// looked at as it runs. Code in flash gets its hooks as each block is first
// seen (planHooks), so that the engine walks only the hooks of code that runs.
void Machine::addHostRunHooks() {
    uc_hook hook;
    checkEngine(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&hostRunCode), this, kSramBase,
                            kSramBase + kSramSize - 1),
                "instruction hook");
}

// The code hook of an instruction the engine may run unlike the chip: a
// form it always misruns, or a transfer whose alignment is known only now.
void Machine::misrunAt(uint32_t address) {
    if (cause_ != Cause::None) return;
    const uint32_t cpsr = readRegister(UC_ARM_REG_CPSR);
    const bool thumb = cpsr & psr::kThumb;
    const HookedCode& hooked = hookedCode(address, thumb);
    if (hooked.condition != 0xE && conditions_.observing()) [[unlikely]]
        conditions_.conditionAt(running_.info(), address, hooked.condition, cpsr);
    if (!hooked.misruns) {
        if (!alignment_.byBlock() || !hooked.transfer) return;  // the memory hook finds unaligned transfers
        // This runs at every pass of the instruction: only the registers
        // its address is made of are read.
        uint32_t regs[16] = {};
        readRegisterSet(uc_, hooked.transfer->registers, regs);
        const std::optional<uint32_t> unaligned = unalignedAddress(*hooked.transfer, address, regs, cpsr);
        if (!unaligned) return;
        if (enginePc_ == address) return;
        warnUnaligned(address, *unaligned);
    }
    if (enginePc_ == address) return;
    // A breakpoint here stops first (its own hook comes later).
    if (!debugger_.passesBreakpointAt(address)) return;
    if (debugger_.tracing()) {
        debugger_.traced(address);  // a step or watchpoint may end here first
        if (cause_ != Cause::None) return;
    }
    hostRun_ = HostRun{address, indexOf(address)};
    stopBefore(address, Cause::HostRun);
}

// What the code hook at `address` needs to know of its instruction: found
// once for code in flash, afresh for code in SRAM, which may change.
const Machine::HookedCode& Machine::hookedCode(uint32_t address, bool thumb) {
    auto decode = [&] {
        const uint32_t code = fetch(address, thumb ? 2 : 4);
        const bool misruns = thumb ? engineMisrunsThumb(static_cast<uint16_t>(code)) : engineMisruns(code);
        const uint8_t condition = thumb ? 0xE : arm::decodeArm(code).condition;
        return HookedCode{misruns, hookedTransfer(code, address, thumb), condition < 0xE ? condition : uint8_t{0xE}};
    };
    if (inSram(address)) return sramHookedCode_ = decode();
    const uint64_t key = (uint64_t{address} << 1) | (thumb ? 1 : 0);
    auto it = hookedCode_.find(key);
    if (it == hookedCode_.end()) it = hookedCode_.emplace(key, decode()).first;
    return it->second;
}

void Machine::engineException(uint32_t number) {
    if (hostRun_ || cause_ != Cause::None) return;
    const uint32_t pc = readRegister(UC_ARM_REG_PC);
    const uint64_t index = indexOf(pc);
    if (number == kEngineDataAbort) {
        // The engine's own alignment check (SWP): an unaligned transfer.
        hostRun_ = unalignedRun(pc, index);
        warnUnaligned(pc, readRegister(kGeneralRegisters[(fetch(pc, 4) >> 16) & 0xF]));
        return stopEngine(Cause::HostRun);
    }
    const bool thumb = readRegister(UC_ARM_REG_CPSR) & psr::kThumb;
    if (number == kEngineUndefined &&
        (thumb ? engineMisrunsThumb(static_cast<uint16_t>(fetch(pc, 2))) : engineMisruns(fetch(pc, 4)))) {
        hostRun_ = HostRun{pc, index};  // the engine refuses what the ARM7TDMI runs
        return stopEngine(Cause::HostRun);
    }
    clock_.setInstructions(index + 1);
    if (number == kEnginePrefetchAbort) {
        pending_ = PendingException{Exception::PrefetchAbort, pc, pc};
    } else {
        if (number != kEngineUndefined && number != kEngineBreakpoint)
            warnOnce("the engine raised its exception number " + std::to_string(number) + " at " + hex32(pc) +
                     "; taken as an undefined instruction");
        pending_ = PendingException{Exception::Undefined, pc, std::nullopt};
    }
    stopEngine(Cause::Exception);
}

bool Machine::runOnHost() {
    const HostRun run = std::move(*hostRun_);
    hostRun_.reset();
    if (run.unaligned) {
        uint8_t* sram = memory_.sram();
        for (auto it = run.sramBytes.rbegin(); it != run.sramBytes.rend(); ++it) sram[it->first - kSramBase] = it->second;
        writeRegister(UC_ARM_REG_CPSR, run.cpsr);
        for (unsigned r = 0; r < 15; ++r) writeRegister(kGeneralRegisters[r], run.regs[r]);
    }
    const bool thumb = readRegister(UC_ARM_REG_CPSR) & psr::kThumb;
    clock_.setInstructions(run.index);
    const unsigned index = running_.info() ? static_cast<unsigned>(run.index - running_.start()) : 0;
    running_.setAccessIndex(index);
    HostCore core(*this, index);
    const Armv4Outcome outcome = thumb ? executeThumb(static_cast<uint16_t>(fetch(run.pc, 2)), run.pc, core)
                                       : executeArm(fetch(run.pc, 4), run.pc, core);
    if (outcome.kind == Armv4Outcome::Kind::NotMine) {
        writeRegister(UC_ARM_REG_PC, run.pc | (thumb ? 1u : 0u));
        return false;
    }
    clock_.setInstructions(run.index + 1);
    debugger_.ranOnHost();  // this may have been the step's instruction
    switch (outcome.kind) {
    case Armv4Outcome::Kind::Undefined: pending_ = PendingException{Exception::Undefined, run.pc, std::nullopt}; break;
    case Armv4Outcome::Kind::DataAbort:
        pending_ = PendingException{Exception::DataAbort, run.pc, outcome.address};
        break;
    default:
        if (!outcome.branched) writeRegister(UC_ARM_REG_PC, (run.pc + (thumb ? 2 : 4)) | (thumb ? 1u : 0u));
        break;
    }
    return true;
}

std::optional<BaseWrite> Machine::abortedBase(uint32_t pc) {
    const bool thumb = readRegister(UC_ARM_REG_CPSR) & psr::kThumb;
    std::optional<uint32_t> word = fetch(pc, 4);
    if (thumb) word = thumbTransferAsArm(static_cast<uint16_t>(fetch(pc, 2)));
    if (!word) return std::nullopt;
    HostCore core(*this, 0);
    return abortedBaseWrite(*word, core);
}

}  // namespace vostrel::emu
