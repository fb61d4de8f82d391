// The instructions the host runs in the engine's place, so that the core
// behaves as an ARM7TDMI where the engine's model does not (Armv4Execute.h).
//
// Unaligned transfers: the engine has no alignment check for this core.
// Each block's transfers are checked where the block starts, from the
// registers then, and the few whose address the block itself computes get
// a code hook of their own (AlignmentChecks.h). A transfer found unaligned
// at a block's start gets a code hook too, so that the core stops before
// that instruction, and the host runs it. Where this cannot serve (the
// older engine, whose SRAM is callbacks), a memory hook looks at every data
// access instead: an aligned one returns at once; an unaligned one stops the
// engine inside the instruction, before it has changed a register. The
// engine's own bus cycles of that instruction are kept from the register
// window and undone in SRAM, and the host runs the instruction from the
// registers at the access.
//
// Instructions the engine runs wrongly whatever the data (the PC + 12
// cases, empty lists, a stored base after write-back, the old compare
// forms, coprocessor instructions) are found in flash before the first
// run (ARM code) or as their block is first seen (Thumb code) and get a
// code hook each; code in SRAM, which may be written at any time, is
// looked at instruction by instruction.
#include <unicorn/unicorn.h>

#include <bit>
#include <cstring>

#include "Machine.h"

namespace vostrel::emu {
namespace {
constexpr int kRegs[15] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
                           UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
                           UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR};

// The engine's exception numbers.
constexpr uint32_t kEngineUndefined = 1, kEnginePrefetchAbort = 3, kEngineDataAbort = 4, kEngineBreakpoint = 7;

bool bankless(uint32_t cpsr) {
    const uint32_t m = cpsr & mode::kMask;
    return m == mode::kUser || m == mode::kSystem;
}
}  // namespace

struct HostRunHooks {
    static void access(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self) {
        auto* machine = static_cast<Machine*>(self);
        if ((address & static_cast<uint64_t>(size - 1)) == 0 && !machine->hostRun_) return;
        machine->unalignedAccess(type == UC_MEM_WRITE, static_cast<uint32_t>(address), static_cast<unsigned>(size));
    }
    static void code(uc_engine*, uint64_t address, uint32_t, void* self) {
        static_cast<Machine*>(self)->misrunAt(static_cast<uint32_t>(address));
    }
};

// The core as Armv4Execute sees it: the engine's registers, memory as the
// core's bus has it, register-window accesses at the instruction's time.
class Machine::HostCore final : public Armv4Core {
public:
    HostCore(Machine& m, unsigned index) : m_(m), index_(index) {}
    uint32_t reg(unsigned n) const override { return m_.readRegister(kRegs[n]); }
    void setReg(unsigned n, uint32_t value) override { m_.writeRegister(kRegs[n], value); }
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

namespace {
// One warning for each instruction, whatever address it reaches.
std::string unalignedKey(uint32_t pc) { return "unaligned:" + std::to_string(pc); }
}  // namespace

// The registers as the unaligned instruction found them, for the host to
// run it from.
Machine::HostRun Machine::unalignedRun(uint32_t pc, uint64_t index) const {
    HostRun run{pc, index, true};
    for (unsigned r = 0; r < 15; ++r) run.regs[r] = readRegister(kRegs[r]);
    run.cpsr = readRegister(UC_ARM_REG_CPSR);
    return run;
}

void Machine::addHostRunHooks() {
    uc_hook hook;
#ifndef VOSTREL_UNCHECKED_ALIGNMENT
    if (!checkByBlock_ && uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                                      reinterpret_cast<void*>(&HostRunHooks::access), this, 1, 0) != UC_ERR_OK)
        throw std::runtime_error("emulator set-up: alignment hook");
#endif
    auto codeHook = [&](uint32_t first, uint32_t last) {
        if (uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&HostRunHooks::code), this, first, last) !=
            UC_ERR_OK)
            throw std::runtime_error("emulator set-up: instruction hook");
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
                if (inSram(a)) hostRun_->sramBytes.emplace_back(a, sram_[a - kSramBase]);
        return;
    }
    if (cause_ != Cause::None) return;
    const unsigned index = locateAccess(address, size, write);
    const uint32_t pc = block_ ? block_->instructionAddress(index) : readRegister(UC_ARM_REG_PC);
    if (enginePc_ == pc) return;
    hostRun_ = unalignedRun(pc, blockStart_ + index);
    warnUnaligned(pc, address);
    unalignedAccess(write, address, size);
    stopEngine(Cause::HostRun);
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
        for (unsigned r = 0; r < 15; ++r) regs[r] = readRegister(kRegs[r]);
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

// A block seen for the first time: its instructions that need a code hook
// are asked for before it runs.
void Machine::planHooks(BlockInfo& info) {
    if (inSram(info.address)) return;  // all of SRAM has one
    auto want = [&](uint32_t at) {
        if (!instructionHooks_.contains(at)) hooksToAdd_.push_back(at);
    };
    if (info.thumb) {
        for (unsigned i = 0; i < info.count; ++i) {
            const uint32_t at = info.instructionAddress(i);
            if (engineMisrunsThumb(static_cast<uint16_t>(fetch(at, 2)))) want(at);
        }
    }
    if (!checkByBlock_) return;
    info.alignment = planAlignmentChecks(info.address, info.size, info.thumb,
                                         [this](uint32_t at, unsigned bytes) { return fetch(at, bytes); });
    for (uint16_t index : info.alignment.hooked) want(info.instructionAddress(index));
    std::erase_if(info.alignment.checks, [&](const AlignmentCheck& check) {
        return instructionHooks_.contains(info.instructionAddress(check.index));
    });
}

bool Machine::alignedAtEntry(const BlockInfo& info) {
    const AlignmentPlan& plan = info.alignment;
    uint32_t values[16] = {};
    int ids[15];
    void* out[15];
    int n = 0;
    for (RegisterMask m = plan.entryRegisters; m; m &= m - 1) {
        const auto r = static_cast<unsigned>(std::countr_zero(m));
        ids[n] = kRegs[r];
        out[n++] = &values[r];
    }
    uc_reg_read_batch(uc_, ids, out, n);
    bool aligned = true;
    for (const AlignmentCheck& check : plan.checks) {
        if (!failsAtEntry(check, values)) continue;
        hooksToAdd_.push_back(info.instructionAddress(check.index));
        aligned = false;
    }
    return aligned;
}

// With the engine stopped: the code hooks asked for, each in the code the
// engine translates from now on, and the checks at block entry they make
// needless dropped.
void Machine::addInstructionHooks() {
    for (uint32_t at : hooksToAdd_) {
        if (!instructionHooks_.insert(at).second) continue;
        uc_hook hook;
        if (uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&HostRunHooks::code), this, at, at) !=
            UC_ERR_OK)
            throw std::runtime_error("emulator: instruction hook at " + hex32(at));
        uc_ctl_remove_cache(uc_, uint64_t{at}, uint64_t{at} + 4);
    }
    hooksToAdd_.clear();
    counters_.instructionHooks = instructionHooks_.size();
    for (auto& entry : blocks_) {
        BlockInfo& info = entry.second;
        std::erase_if(info.alignment.checks, [&](const AlignmentCheck& c) {
            return instructionHooks_.contains(info.instructionAddress(c.index));
        });
    }
    for (CacheSlot& slot : cache_)
        if (slot.info) slot.alignmentChecks = !slot.info->alignment.checks.empty();
}

void Machine::engineException(uint32_t number) {
    if (hostRun_ || cause_ != Cause::None) return;
    const uint32_t pc = readRegister(UC_ARM_REG_PC);
    const uint64_t index = indexOf(pc);
    if (number == kEngineDataAbort) {
        // The engine's own alignment check (SWP): an unaligned transfer.
        hostRun_ = unalignedRun(pc, index);
        warnUnaligned(pc, readRegister(kRegs[(fetch(pc, 4) >> 16) & 0xF]));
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
        for (unsigned r = 0; r < 15; ++r) writeRegister(kRegs[r], run.regs[r]);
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
