#include "Machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "EngineRegisters.h"

namespace vostrel::emu {
namespace {

constexpr uint64_t kNoExitAddress = 0xFFFFFFFF;  // odd: the PC never gets there
constexpr uint32_t kCentisecondCycles = board::kCoreClockHz / 100;

constexpr bool isMode(uint32_t cpsr) {
    switch (cpsr & mode::kMask) {
    case mode::kUser:
    case mode::kFiq:
    case mode::kIrq:
    case mode::kSupervisor:
    case mode::kAbort:
    case mode::kUndefined:
    case mode::kSystem: return true;
    default: return false;
    }
}

}  // namespace

const char* stopReasonName(StopReason reason) {
    switch (reason) {
    case StopReason::TimeLimit: return "time limit";
    case StopReason::Requested: return "stop requested";
    case StopReason::Breakpoint: return "breakpoint";
    case StopReason::Watchpoint: return "watchpoint";
    case StopReason::Step: return "step";
    case StopReason::SemihostingExit: return "semihosting exit";
    case StopReason::HandlerLoop: return "exception handler loop";
    case StopReason::EngineFailure: return "engine failure";
    }
    return "stop";
}

Machine::Machine(const ElfImage& image, Peripherals& peripherals, MachineConfig config)
    : image_(image),
      peripherals_(peripherals),
      config_(std::move(config)),
      semihosting_([this](uint32_t address, uint8_t& byte) { return memory_.readByte(address, byte); },
                   [this](int fd, std::string_view text) {
                       if (config_.semihostingOutput) {
                           config_.semihostingOutput(fd, text);
                       } else {
                           std::FILE* stream = fd == 2 ? stderr : stdout;
                           std::fwrite(text.data(), 1, text.size(), stream);
                           std::fflush(stream);
                       }
                   }),
      memory_(image_, config_.sramContents),
      uc_(openEngine()),
      sramMode_(engineSramMode()),
      clock_(config_.cyclesPerInstruction),
      running_(uc_),
      conditions_(uc_),
      idleSkip_(config_.idleSkip),
      debugger_(uc_, *this, cause_),
      skipper_(*this, {clock_, cache_, conditions_, debugger_, peripherals_, counters_.skips}),
      hooks_(uc_, &hostRunCode, this),
      alignment_(uc_, hooks_, alignmentByBlock()) {
    try {
        if (config_.cyclesPerInstruction == 0)
            throw std::invalid_argument("MachineConfig: cyclesPerInstruction must be at least 1");
        checkEngine(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, memory_.flash()), "flash");
        checkEngine(uc_mem_map_ptr(uc_, kFlashAliasBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, memory_.flash()),
                    "flash alias");
        mapSram();
        addCoreHooks();
        addAlignmentHook();
        addHostRunHooks();
        for (uint32_t address : config_.breakpoints) addBreakpoint(address);
        writeRegister(UC_ARM_REG_CPSR, psr::kReset);
        for (unsigned r = 0; r < 15; ++r) writeRegister(kGeneralRegisters[r], 0);
        writeRegister(UC_ARM_REG_PC, 0);  // the reset vector
    } catch (...) {
        uc_close(uc_);
        throw;
    }
}

uc_struct* Machine::openEngine() {
    uc_engine* uc = nullptr;
    checkEngine(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc), "uc_open");
    // The one ARMv4T model; it must be chosen before anything else runs.
    if (const uc_err err = uc_ctl_set_cpu_model(uc, UC_CPU_ARM_TI925T); err != UC_ERR_OK) {
        uc_close(uc);
        checkEngine(err, "CPU model");
    }
    return uc;
}

SramMode engineSramMode() {
#ifdef VOSTREL_SRAM_CALLBACKS
    return SramMode::Callbacks;  // the build asks for it
#else
    unsigned major = 0, minor = 0;
    uc_version(&major, &minor);
    return major > 2 || (major == 2 && minor >= 1) ? SramMode::PlainRam : SramMode::Callbacks;
#endif
}

const char* sramModeName(SramMode mode) { return mode == SramMode::PlainRam ? "plain RAM" : "callbacks"; }

std::string engineVersion() {
    unsigned major = 0, minor = 0;
    const unsigned packed = uc_version(&major, &minor);
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string((packed >> 8) & 0xFF);
}

// The engine calls these with its own signatures; each hands over to the
// Machine. Every hook exists before the first run: the engine only puts
// hooks into code it translates after they were added.
void Machine::addCoreHooks() {
    auto read = [](uc_engine*, uint64_t offset, unsigned size, void* self) -> uint64_t {
        return static_cast<Machine*>(self)->registerRead(kRegisterWindowBase + static_cast<uint32_t>(offset), size);
    };
    auto write = [](uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self) {
        static_cast<Machine*>(self)->registerWrite(kRegisterWindowBase + static_cast<uint32_t>(offset), size,
                                                   static_cast<uint32_t>(value));
    };
    checkEngine(uc_mmio_map(uc_, kRegisterWindowBase, kRegisterWindowSize, read, this, write, this), "register window");
    addBlockHook();
    using Interrupt = void (*)(uc_engine*, uint32_t, void*);
    const Interrupt interrupt = [](uc_engine*, uint32_t number, void* self) {
        auto* machine = static_cast<Machine*>(self);
        if (number == 2) machine->softwareInterrupt();
        else machine->engineException(number);
    };
    using Invalid = bool (*)(uc_engine*, uc_mem_type, uint64_t, int, int64_t, void*);
    const Invalid invalid = [](uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self) {
        const bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
        const bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
        static_cast<Machine*>(self)->badAccess(fetch, write, static_cast<uint32_t>(address), static_cast<unsigned>(size));
        return false;
    };
    uc_hook hook;
    checkEngine(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(interrupt), this, 1, 0),
                "interrupt hook");
    checkEngine(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(invalid), this, 1, 0),
                "invalid-access hook");
}

// From 2.1 on, the engine stores into plain RAM as fast as it loads. In
// 2.0 every store to a writable page takes its self-modifying-code path
// (its dirty-page tracking is missing, so no page is ever known to hold no
// code), about a hundred nanoseconds a store, which costs more than serving
// SRAM by callbacks; a write-protect hook does not help, as the engine
// then makes the store the same slow way. The engine cannot fetch code
// from callbacks, so there the first fetch from SRAM makes it plain RAM
// for good (see runUntil).
void Machine::mapSram() {
    if (sramMode_ == SramMode::PlainRam) {
        checkEngine(uc_mem_map_ptr(uc_, kSramBase, kSramSize, UC_PROT_ALL, memory_.sram()), "SRAM");
        sramIsRam_ = true;
        return;
    }
    // Most accesses are whole words inside it.
    auto read = [](uc_engine*, uint64_t offset, unsigned size, void* sram) -> uint64_t {
        const uint8_t* at = static_cast<const uint8_t*>(sram) + offset;
        if (size == 4 && offset <= kSramSize - 4) {
            uint32_t word;
            std::memcpy(&word, at, 4);
            return word;
        }
        uint64_t value = 0;
        std::memcpy(&value, at, std::min<size_t>(size, kSramSize - offset));
        return value;
    };
    auto write = [](uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* sram) {
        uint8_t* at = static_cast<uint8_t*>(sram) + offset;
        if (size == 4 && offset <= kSramSize - 4) {
            const auto word = static_cast<uint32_t>(value);
            std::memcpy(at, &word, 4);
            return;
        }
        std::memcpy(at, &value, std::min<size_t>(size, kSramSize - offset));
    };
    checkEngine(uc_mmio_map(uc_, kSramBase, kSramSize, read, memory_.sram(), write, memory_.sram()), "SRAM");
}

Machine::~Machine() { uc_close(uc_); }  // before the memory it maps goes

StopReason Machine::runUntil(Cycles limit) {
    clock_.setLimit(limit);
    debugger_.runStarts();
    // The block running when the engine stops is over only once its count
    // is set back to where the stop or the exception came.
    struct BlockEnd {
        Machine& machine;
        ~BlockEnd() { machine.finishObservedBlock(); }
    } const blockEnd{*this};
    for (;;) {
        finishObservedBlock();
        if (stopRequested_.exchange(false, std::memory_order_relaxed)) return StopReason::Requested;
        if (pending_) {
            takeException(*pending_);
            pending_.reset();
        }
        if (clock_.atLimit()) return StopReason::TimeLimit;

        cause_ = Cause::None;
        running_.forget();
        history().restart();
        alignment_.forgetLowBits();
        const uint32_t pc = readRegister(UC_ARM_REG_PC);
        const bool thumb = readRegister(UC_ARM_REG_CPSR) & psr::kThumb;
        blockStop_.reset();
        const uc_err err = uc_emu_start(uc_, pc | (thumb ? 1u : 0u), kNoExitAddress, 0, 0);
        enginePc_.reset();
        if (blockStop_) {
            const bool inThumb = readRegister(UC_ARM_REG_CPSR) & psr::kThumb;
            writeRegister(UC_ARM_REG_PC, *blockStop_ | (inThumb ? 1u : 0u));  // bit 0 keeps the state
        }

        switch (cause_) {
        case Cause::Limit:
        case Cause::Requested:
        case Cause::Exception: continue;
        case Cause::SramCode: {
            uc_err remap = uc_mem_unmap(uc_, kSramBase, kSramSize);
            if (remap == UC_ERR_OK) remap = uc_mem_map_ptr(uc_, kSramBase, kSramSize, UC_PROT_ALL, memory_.sram());
            if (remap != UC_ERR_OK) {
                failure_ = std::string("SRAM could not be made ready for code: ") + uc_strerror(remap);
                return StopReason::EngineFailure;
            }
            sramIsRam_ = true;
            writeRegister(UC_ARM_REG_PC, sramFetch_);
            continue;
        }
        case Cause::HostRun:
            if (!runOnHost()) enginePc_ = readRegister(UC_ARM_REG_PC) & ~1u;  // no host form: the engine's way
            continue;
        case Cause::NewHooks: addInstructionHooks(); continue;
        case Cause::PollSkip: skipper_.applyPollSkip(); continue;
        case Cause::Breakpoint: return StopReason::Breakpoint;
        case Cause::Watchpoint: debugger_.watchReported(); return StopReason::Watchpoint;
        case Cause::Step: return StopReason::Step;
        case Cause::Exit: return StopReason::SemihostingExit;
        case Cause::HandlerLoop: return StopReason::HandlerLoop;
        case Cause::None: break;
        }
        if (err == UC_ERR_INSN_INVALID) {
            // The engine leaves the PC on the undefined instruction.
            const uint32_t at = readRegister(UC_ARM_REG_PC);
            if (const BlockInfo* block = running_.info(); block && at - block->address < block->size)
                clock_.setInstructions(running_.indexOf(at, 0) + 1);
            const bool misrun = thumb ? engineMisrunsThumb(static_cast<uint16_t>(fetch(at, 2))) : engineMisruns(fetch(at, 4));
            if (misrun) {  // the engine refuses what the ARM7TDMI runs
                hostRun_ = HostRun{at, clock_.instructions() - 1};
                if (runOnHost()) continue;
            }
            pending_ = PendingException{Exception::Undefined, at, std::nullopt};
            continue;
        }
        failure_ = std::string("the engine stopped at ") + hex32(readRegister(UC_ARM_REG_PC)) + ": " +
                   (err == UC_ERR_OK ? "without a reason" : uc_strerror(err));
        return StopReason::EngineFailure;
    }
}

void Machine::stopEngine(Cause cause) {
    cause_ = cause;
    uc_emu_stop(uc_);
}

void Machine::badAccess(bool fetch, bool write, uint32_t address, unsigned width) {
    if (hostRun_) return;  // an unaligned access's own bus cycles: the host does them over
    if (fetch && inSram(address) && !sramIsRam_) {
        sramFetch_ = address;
        cause_ = Cause::SramCode;
        return;
    }
    if (fetch) {
        pending_ = PendingException{Exception::PrefetchAbort, address, address};
    } else {
        const unsigned index = running_.locate(address, width, write);
        const uint32_t pc = pcOf(index);
        clock_.setInstructions(running_.start() + index + 1);
        pending_ = PendingException{Exception::DataAbort, pc, address, abortedBase(pc)};
    }
    cause_ = Cause::Exception;
}

uint64_t Machine::indexOf(uint32_t address) const {
    return running_.indexOf(address, clock_.instructions());
}

// Before the instruction at `address`: the count is set back to it.
void Machine::stopBefore(uint32_t address, Cause cause) {
    clock_.setInstructions(indexOf(address));
    stopEngine(cause);
}

StopReason Machine::step() {
    debugger_.beginStep();
    const StopReason reason = runUntil(kNever);
    debugger_.endStep();
    return reason;
}

void Machine::passBreakpointAtPc() { debugger_.passBreakpoint(readRegister(UC_ARM_REG_PC), clock_.instructions()); }

// Every translated block must get the hook on every instruction or lose it.
// Code can only be in flash, its alias and SRAM: dropping the blocks there
// takes no time, where the engine's flush of everything takes tens of
// milliseconds, and well over a second the first time. The idle skip would
// jump over the accesses the hook is there to see.
void Machine::tracingChanged(bool on) {
    uc_ctl_remove_cache(uc_, uint64_t{kFlashBase}, uint64_t{kFlashBase} + kFlashSize);
    uc_ctl_remove_cache(uc_, uint64_t{kFlashAliasBase}, uint64_t{kFlashAliasBase} + kFlashSize);
    if (sramIsRam_) uc_ctl_remove_cache(uc_, uint64_t{kSramBase}, uint64_t{kSramBase} + kSramSize);
    idleSkip_ = config_.idleSkip && !on;
}

CoreState Machine::coreState() const {
    CoreState state;
    readGeneralRegisters(uc_, state.regs.data(), 15);
    state.cpsr = readRegister(UC_ARM_REG_CPSR);
    return state;
}

// Only the registers that differ are written: what the alignment checks
// know of the others still holds.
void Machine::setCoreState(const CoreState& state) {
    const CoreState now = coreState();
    for (unsigned r = 0; r < 15; ++r)
        if (now.regs[r] != state.regs[r]) writeRegister(kGeneralRegisters[r], state.regs[r]);
    if (now.cpsr != state.cpsr) writeRegister(UC_ARM_REG_CPSR, state.cpsr);
}

void Machine::setCpsr(uint32_t value) {
    if (!isMode(value))
        throw std::invalid_argument("status register " + hex32(value) + ": mode " + hex32(value & mode::kMask) +
                                    " is none of the core's");
    writeRegister(UC_ARM_REG_CPSR, value);  // switches to the mode's banked sp and lr
}

bool Machine::pokeSram(uint32_t address, std::span<const uint8_t> data) {
    if (data.empty()) return true;
    if (data.size() > kSramSize || !inSram(address, static_cast<uint32_t>(data.size()))) return false;
    std::memcpy(memory_.sram() + (address - kSramBase), data.data(), data.size());
    forgetCodeAt(address, static_cast<uint32_t>(data.size()));  // code run from SRAM may have changed
    return true;
}

void Machine::softwareInterrupt() {
    const uint32_t next = readRegister(UC_ARM_REG_PC);
    const bool thumb = readRegister(UC_ARM_REG_CPSR) & psr::kThumb;
    const uint32_t at = next - (thumb ? 2 : 4);
    const uint32_t number = thumb ? fetch(at, 2) & 0xFF : fetch(at, 4) & 0xFFFFFF;
    if (config_.semihosting && number == (thumb ? semihosting::kThumbSvc : semihosting::kArmSvc)) {
        const SemihostingOutcome outcome = semihosting_.call(readRegister(UC_ARM_REG_R0),
                                                             readRegister(UC_ARM_REG_R1), now() / kCentisecondCycles);
        if (!outcome.warning.empty()) warnOnce("semihosting at " + hex32(at) + ": " + outcome.warning);
        if (outcome.exit) {
            exit_ = ExitReport{outcome.reason, outcome.subcode, at};
            stopEngine(Cause::Exit);
            return;
        }
        if (outcome.r0) writeRegister(UC_ARM_REG_R0, *outcome.r0);
        return;
    }
    pending_ = PendingException{Exception::SoftwareInterrupt, at, std::nullopt};
    stopEngine(Cause::Exception);
}

void Machine::takeException(const PendingException& pending) {
    // The ARM7TDMI writes an aborted transfer's base back (in the old mode's bank).
    if (pending.base) writeRegister(kGeneralRegisters[pending.base->reg], pending.base->value);
    const uint32_t old = readRegister(UC_ARM_REG_CPSR);
    const ExceptionEntry entry = exceptionEntry(pending.exception, old, pending.pc);
    writeRegister(UC_ARM_REG_CPSR, entry.cpsr);  // switches to the mode's banked SP and LR
    writeRegister(UC_ARM_REG_SPSR, old);
    writeRegister(UC_ARM_REG_LR, entry.lr);
    writeRegister(UC_ARM_REG_PC, entry.vector);
    lastException_ = ExceptionRecord{pending.exception, pending.pc, old, pending.accessAddress};
    watchHandlerLoop_ = true;
}

uint32_t Machine::readRegister(int id) const {
    uint32_t value = 0;
    uc_reg_read(uc_, id, &value);
    return value;
}

void Machine::writeRegister(int id, uint32_t value) {
    alignment_.forgetLowBits();  // what the alignment checks knew of the registers may no longer hold
    uc_reg_write(uc_, id, &value);
}

uint32_t Machine::reg(unsigned n) const {
    if (n > 15) throw std::out_of_range("register number " + std::to_string(n));
    return readRegister(kGeneralRegisters[n]);
}

void Machine::setReg(unsigned n, uint32_t value) {
    if (n > 15) throw std::out_of_range("register number " + std::to_string(n));
    // The engine takes bit 0 of a PC as the state to run in: the state stays the CPSR's.
    if (n == 15) value = (value & ~1u) | ((cpsr() & psr::kThumb) ? 1u : 0u);
    writeRegister(kGeneralRegisters[n], value);
}

uint32_t Machine::cpsr() const { return readRegister(UC_ARM_REG_CPSR); }
uint32_t Machine::spsr() const { return readRegister(UC_ARM_REG_SPSR); }

Machine::Banked Machine::banked(uint32_t wanted) const {
    auto* self = const_cast<Machine*>(this);  // a look that leaves the core as it was
    const uint32_t saved = cpsr();
    self->writeRegister(UC_ARM_REG_CPSR, (saved & ~mode::kMask) | (wanted & mode::kMask));
    Banked result{readRegister(UC_ARM_REG_SP), readRegister(UC_ARM_REG_LR), 0};
    const uint32_t m = wanted & mode::kMask;
    if (m != mode::kUser && m != mode::kSystem) result.spsr = readRegister(UC_ARM_REG_SPSR);
    self->writeRegister(UC_ARM_REG_CPSR, saved);
    return result;
}

void Machine::warnOnce(const std::string& key, const std::string& text) {
    warnings_.once(key, text);
}

}  // namespace vostrel::emu

// GCC says __SANITIZE_ADDRESS__; clang 14 only answers __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define VOSTREL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOSTREL_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(VOSTREL_ADDRESS_SANITIZER)
// Unicorn 2.1.1 keeps 32 bytes of every engine that maps memory past
// uc_close: the engine's leak, not one of ours, so the leak checker of a
// sanitizer build leaves it out.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the sanitizer runtime's own hook
extern "C" const char* __lsan_default_suppressions() { return "leak:libunicorn.so\n"; }
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the sanitizer runtime's own hook
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
