// The instructions the host runs in the engine's place, so that the core
// behaves as an ARM7TDMI where the engine's model does not (Armv4Execute.h).
//
// Unaligned transfers, caught before they run or at their first access
// (MachineAlignment.cpp), are run here from the registers they found.
//
// Instructions the engine runs wrongly whatever the data (the PC + 12
// cases, empty lists, a stored base after write-back, the old compare
// forms, coprocessor instructions) are found in flash before the first
// run (ARM code) or as their block is first seen (Thumb code) and get a
// code hook each; code in SRAM, which may be written at any time, is
// looked at instruction by instruction.
#include <cstring>

#include "EngineRegisters.h"
#include "Machine.h"

namespace vostrel::emu {
namespace {
// The engine's exception numbers.
constexpr uint32_t kEngineUndefined = 1, kEnginePrefetchAbort = 3, kEngineDataAbort = 4, kEngineBreakpoint = 7;

bool bankless(uint32_t cpsr) {
    const uint32_t m = cpsr & mode::kMask;
    return m == mode::kUser || m == mode::kSystem;
}
}  // namespace

struct HostRunHooks {
    static void code(uc_engine*, uint64_t address, uint32_t, void* self) {
        static_cast<Machine*>(self)->misrunAt(static_cast<uint32_t>(address));
    }
};

// The core as Armv4Execute sees it: the engine's registers, memory as the
// core's bus has it, register-window accesses at the instruction's time.
class Machine::HostCore final : public Armv4Core {
public:
    HostCore(Machine& m, unsigned index) : m_(m), index_(index) {}
    uint32_t reg(unsigned n) const override { return m_.readRegister(kGeneralRegisters[n]); }
    void setReg(unsigned n, uint32_t value) override { m_.writeRegister(kGeneralRegisters[n], value); }
    uint32_t userReg(unsigned n) const override {
        const uint32_t saved = cpsr();
        if (n < 8 || bankless(saved)) return reg(n);
        m_.writeRegister(UC_ARM_REG_CPSR, (saved & ~mode::kMask) | mode::kSystem);
        const uint32_t value = reg(n);
        m_.writeRegister(UC_ARM_REG_CPSR, saved);
        return value;
    }
    void setUserReg(unsigned n, uint32_t value) override {
        const uint32_t saved = cpsr();
        if (n < 8 || bankless(saved)) return setReg(n, value);
        m_.writeRegister(UC_ARM_REG_CPSR, (saved & ~mode::kMask) | mode::kSystem);
        setReg(n, value);
        m_.writeRegister(UC_ARM_REG_CPSR, saved);
    }
    void setPc(uint32_t value) override {
        const bool thumb = cpsr() & psr::kThumb;
        m_.writeRegister(UC_ARM_REG_PC, thumb ? value | 1u : value & ~3u);  // bit 0 keeps the state
    }
    uint32_t cpsr() const override { return m_.readRegister(UC_ARM_REG_CPSR); }
    void setCpsr(uint32_t value) override { m_.writeRegister(UC_ARM_REG_CPSR, value); }
    std::optional<uint32_t> spsr() const override {
        if (bankless(cpsr())) return std::nullopt;
        return m_.readRegister(UC_ARM_REG_SPSR);
    }
    std::optional<uint32_t> load(uint32_t address, unsigned width) override {
        if (inRegisterWindow(address)) return m_.windowRead(address, width, index_);
        if (!inFlash(address, width) && !inFlashAlias(address, width) && !inSram(address, width)) return std::nullopt;
        if (inSram(address, width)) watched(false, address, width);
        return m_.fetch(address, width);
    }
    bool store(uint32_t address, unsigned width, uint32_t value) override {
        if (inRegisterWindow(address)) {
            m_.windowWrite(address, width, value, index_);
            return true;
        }
        if (!inSram(address, width)) return false;  // flash does not take stores
        watched(true, address, width);
        std::memcpy(m_.sram_ + (address - kSramBase), &value, width);
        if (m_.sramIsRam_) uc_ctl_remove_cache(m_.uc_, uint64_t{address}, uint64_t{address} + width);  // code there changed
        return true;
    }

private:
    void watched(bool write, uint32_t address, unsigned width) {
        if (!m_.watches_.empty()) m_.watchedAccess(write, address, width);
    }
    Machine& m_;
    unsigned index_;
};

// A code hook on one instruction, in the code the engine translates from
// now on.
void Machine::addInstructionHook(uint32_t address) {
    uc_hook hook;
    if (uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&HostRunHooks::code), this, address, address) !=
        UC_ERR_OK)
        throw std::runtime_error("emulator: instruction hook at " + hex32(address));
    uc_ctl_remove_cache(uc_, uint64_t{address}, uint64_t{address} + 4);
}

void Machine::addHostRunHooks() {
    uc_hook hook;
    auto codeHook = [&](uint32_t first, uint32_t last) {
        checkEngine(
            uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&HostRunHooks::code), this, first, last),
            "instruction hook");
    };
    for (uint32_t offset = 0; offset < kFlashSize; offset += 4) {
        uint32_t word;
        std::memcpy(&word, flash_ + offset, 4);
        if (!engineMisruns(word)) continue;
        codeHook(kFlashBase + offset, kFlashBase + offset);
        codeHook(kFlashAliasBase + offset, kFlashAliasBase + offset);
    }
    codeHook(kSramBase, kSramBase + kSramSize - 1);
}

// The code hook of an instruction the engine may run unlike the chip: a
// form it always misruns, or a transfer whose alignment is known only now.
void Machine::misrunAt(uint32_t address) {
    if (cause_ != Cause::None) return;
    const bool thumb = readRegister(UC_ARM_REG_CPSR) & psr::kThumb;
    const uint32_t code = fetch(address, thumb ? 2 : 4);
    const bool misruns = thumb ? engineMisrunsThumb(static_cast<uint16_t>(code)) : engineMisruns(code);
    if (!misruns) {
        if (!checkByBlock_) return;  // the memory hook finds unaligned transfers
        uint32_t regs[16] = {};
        readGeneralRegisters(uc_, regs, 15);
        const std::optional<uint32_t> unaligned =
            unalignedTransfer(code, address, thumb, regs, readRegister(UC_ARM_REG_CPSR));
        if (!unaligned) return;
        if (enginePc_ == address) return;
        warnUnaligned(address, *unaligned);
    }
    if (enginePc_ == address) return;
    // A breakpoint here stops first (its own hook comes later).
    if (breakpoints_.contains(address)) {
        if (!passBreakpoint_ || passBreakpoint_->address != address || passBreakpoint_->at != indexOf(address)) return;
        passBreakpoint_.reset();
    }
    if (traceHook_) {
        traced(address);  // a step or watchpoint may end here first
        if (cause_ != Cause::None) return;
    }
    hostRun_ = HostRun{address, indexOf(address)};
    stopBefore(address, Cause::HostRun);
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
    retired_ = index + 1;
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
        for (auto it = run.sramBytes.rbegin(); it != run.sramBytes.rend(); ++it) sram_[it->first - kSramBase] = it->second;
        writeRegister(UC_ARM_REG_CPSR, run.cpsr);
        for (unsigned r = 0; r < 15; ++r) writeRegister(kGeneralRegisters[r], run.regs[r]);
    }
    const bool thumb = readRegister(UC_ARM_REG_CPSR) & psr::kThumb;
    retired_ = run.index;
    const unsigned index = block_ ? static_cast<unsigned>(run.index - blockStart_) : 0;
    accessIndex_ = index;
    HostCore core(*this, index);
    const Armv4Outcome outcome = thumb ? executeThumb(static_cast<uint16_t>(fetch(run.pc, 2)), run.pc, core)
                                       : executeArm(fetch(run.pc, 4), run.pc, core);
    if (outcome.kind == Armv4Outcome::Kind::NotMine) {
        writeRegister(UC_ARM_REG_PC, run.pc | (thumb ? 1u : 0u));
        return false;
    }
    retired_ = run.index + 1;
    if (stepping_) stepRan_ = true;  // this was the step's instruction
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
