// Machine.h - the chip's ARM7TDMI core on Unicorn: the memory map, virtual
// time counted in instructions, exception entry, semihosting, fault stops
// and the idle skip. The register window goes to a Peripherals. The
// Machine runs the engine and its stops; the rest is in parts it owns,
// each reaching it only through a narrow interface or the parts it is
// handed: ChipMemory, VirtualClock, RunningBlock, BlockCache,
// ConditionRecorder, CoreDebugger, LoopSkipper (with the BlockHistory),
// InstructionHooks, AlignmentChecker.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "AlignmentChecker.h"
#include "Armv4Execute.h"
#include "BlockAnalysis.h"
#include "BlockCache.h"
#include "BlockHistory.h"
#include "BlockObserver.h"
#include "ChipMemory.h"
#include "ConditionRecorder.h"
#include "CoreDebugger.h"
#include "ElfImage.h"
#include "Exceptions.h"
#include "HostCore.h"
#include "InstructionHooks.h"
#include "LoopIteration.h"
#include "LoopSkipper.h"
#include "MemoryMap.h"
#include "Peripherals.h"
#include "RunningBlock.h"
#include "Semihosting.h"
#include "Time.h"
#include "VirtualClock.h"
#include "Warnings.h"

struct uc_struct;

namespace vostrel::emu {

struct MachineConfig {
    // Without it an SVC 0x123456 enters the software-interrupt vector, as on
    // a chip without a debug host.
    bool semihosting = true;
    // Off: every polling loop runs instruction by instruction.
    bool idleSkip = true;
    uint32_t cyclesPerInstruction = kCyclesPerInstruction;
    // Addresses where a run stops before the instruction there runs (more
    // can come and go later: addBreakpoint).
    std::vector<uint32_t> breakpoints;
    // SRAM's contents before reset, kSramSize bytes; empty: kSramFillPattern.
    std::vector<uint8_t> sramContents;
    // Unaligned transfers found by a memory hook on every data access (the
    // way the older engine, whose SRAM is callbacks, always finds them)
    // rather than by the checks where each block starts.
    bool alignmentByMemoryHook = false;
    // Semihosting console output; empty: stdout (file 2: stderr).
    std::function<void(int fd, std::string_view text)> semihostingOutput;
};

enum class StopReason {
    TimeLimit,        // virtual time reached the limit given to runUntil
    Requested,        // requestStop()
    Breakpoint,       // at a breakpoint (MachineConfig::breakpoints, addBreakpoint)
    Watchpoint,       // after an instruction touched a watched range: watchHit()
    Step,             // step() ran its instruction
    SemihostingExit,  // SYS_EXIT
    HandlerLoop,      // an exception ended in a handler that branches to itself
    EngineFailure,    // the engine could not go on; failure() says why
};

const char* stopReasonName(StopReason reason);

// How the engine reaches SRAM, which depends on its version (see
// Machine::mapSram).
enum class SramMode { PlainRam, Callbacks };
SramMode engineSramMode();
const char* sramModeName(SramMode mode);
std::string engineVersion();  // of the engine loaded, "2.1.1"

// The exception most recently taken, and where it came from.
struct ExceptionRecord {
    Exception exception;
    uint32_t pc;    // the instruction that raised it
    uint32_t cpsr;  // the status register then (its mode)
    std::optional<uint32_t> accessAddress;  // aborts: the address not reached
};

struct HandlerStop {
    ExceptionRecord cause;
    uint32_t handlerAddress;
    std::string handlerName;  // from the image's symbols, or empty
};

struct ExitReport {
    uint32_t reason;
    uint32_t subcode;
    uint32_t pc;  // the SVC
};

// The instructions the host runs in the engine's place see it only as a
// HostBus (HostCore.h), its debugger only as a DebuggedCore (CoreDebugger.h),
// its idle skips only as a SkippedCore (LoopSkipper.h).
class Machine final : private HostBus, private DebuggedCore, private SkippedCore {
public:
    // Throws std::runtime_error when the engine cannot be set up.
    Machine(const ElfImage& image, Peripherals& peripherals, MachineConfig config = {});
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Runs until virtual time reaches `limit` (checked where a block of code
    // starts) or another stop. It can be called again to go on.
    StopReason runUntil(Cycles limit);
    // Safe from any callback and from a signal handler; the run stops where
    // the next block starts.
    void requestStop() { stopRequested_.store(true, std::memory_order_relaxed); }
    // Forgets a request that no run has taken yet.
    void clearStopRequest() { stopRequested_.store(false, std::memory_order_relaxed); }

    Cycles now() const { return clock_.now(); }
    uint64_t instructions() const { return clock_.instructions(); }  // the skipped included
    uint64_t skippedInstructions() const { return clock_.skipped(); }
    // What the engine did, for benchmarks: blocks entered, register
    // window accesses, idle skips made.
    // instructionHooks: instructions with a code hook of their own, for an
    // alignment check the block's start cannot make or a Thumb form the
    // engine runs wrongly.
    struct Counters {
        uint64_t blocks = 0, registerAccesses = 0, skips = 0, instructionHooks = 0;
    };
    const Counters& counters() const { return counters_; }
    // Takes effect from now on; virtual time so far stays.
    void setCyclesPerInstruction(uint32_t cycles) { clock_.setCyclesPerInstruction(cycles); }
    uint32_t cyclesPerInstruction() const { return clock_.cyclesPerInstruction(); }
    // Hears every block run from now on (one at a time; null: none), with
    // the outcome of each conditional instruction. It must outlive the runs
    // it hears. Between runs only.
    void setBlockObserver(BlockObserver* observer);

    // The core, between runs. reg(15) is the address of the next instruction.
    uint32_t reg(unsigned n) const;
    void setReg(unsigned n, uint32_t value);
    uint32_t cpsr() const;
    uint32_t spsr() const;  // of the current mode
    struct Banked {
        uint32_t sp, lr, spsr;
    };
    Banked banked(uint32_t mode) const;  // of any mode, without leaving the current one

    // The debugger's side, between runs. Breakpoints are checked before each
    // instruction; nothing is written into memory, so flash stays as the
    // image left it. Adding one that is there, or removing one that is
    // not, changes nothing.
    void addBreakpoint(uint32_t address) { debugger_.addBreakpoint(address); }
    void removeBreakpoint(uint32_t address) { debugger_.removeBreakpoint(address); }
    // The next run does not stop for a breakpoint at the current pc before
    // its first instruction, there, has run: how a debugger goes on from a
    // breakpoint. (A run that stopped at a breakpoint does this itself.)
    void passBreakpointAtPc();
    // Runs exactly one instruction, with its time, semihosting call or
    // exception entry (the core then stands at the vector), and returns
    // StopReason::Step before the next one. Or, like runUntil: a stop
    // request, a watchpoint, the firmware's exit, a handler loop, a failure.
    StopReason step();
    // At most kWatchSlots at once, SRAM only: false when this one cannot be
    // had. While any is set every instruction is looked at (and the idle
    // skip is off): a run stops before the instruction after the access.
    static constexpr size_t kWatchSlots = CoreDebugger::kWatchSlots;
    bool addWatch(const Watch& watch) { return debugger_.addWatch(watch); }
    bool removeWatch(const Watch& watch) { return debugger_.removeWatch(watch); }  // false: no such watch
    const std::optional<WatchHit>& watchHit() const { return debugger_.watchHit(); }  // of the last Watchpoint stop
    // A status register whose mode is one of the core's; the banked sp and
    // lr follow the mode. Throws std::invalid_argument for any other mode.
    void setCpsr(uint32_t value);
    // Bytes of flash, its alias and SRAM as the core would load them; false
    // when any byte of the range is elsewhere.
    bool peek(uint32_t address, std::span<uint8_t> out) const { return memory_.peek(address, out); }
    // Stores into SRAM from outside the core (no watchpoint sees them); false
    // when any byte of the range is outside SRAM.
    bool pokeSram(uint32_t address, std::span<const uint8_t> data);

    const std::optional<ExceptionRecord>& lastException() const { return lastException_; }
    const std::optional<HandlerStop>& handlerStop() const { return handlerStop_; }
    const std::optional<ExitReport>& exitReport() const { return exit_; }
    const std::string& failure() const { return failure_; }
    // Each once, as many as board::Warnings keeps; the rest only counted.
    const std::vector<std::string>& warnings() const { return warnings_.all(); }
    uint64_t warningsSuppressed() const { return warnings_.suppressed(); }
    // During a register-window access (inside the Peripherals call and what
    // it calls): the address of the instruction making it.
    uint32_t accessPc() const;

    // Flash (and its alias) and SRAM, as the core sees them.
    std::optional<uint32_t> readWord(uint32_t address) const { return memory_.readWord(address); }
    std::span<const uint8_t> sram() const { return memory_.sram(); }
    std::span<const uint8_t> initialSram() const { return memory_.initialSram(); }
    // Bytes of [base, limit) below limit that differ from their contents
    // before reset, counted from the lowest changed word.
    uint32_t stackUse(uint32_t base, uint32_t limit) const { return memory_.stackUse(base, limit); }

private:
    struct PendingException {
        Exception exception;
        uint32_t pc;
        std::optional<uint32_t> accessAddress;
        std::optional<BaseWrite> base{};  // an aborted transfer's base write-back
    };
    using Cause = StopCause;
    // An instruction the host runs in the engine's place (HostRun.cpp): an
    // unaligned transfer, caught at its first access, or one the engine
    // would run unlike the ARM7TDMI, caught before it runs.
    struct HostRun {
        uint32_t pc;
        uint64_t index;  // its instruction count
        bool unaligned = false;
        // Unaligned: the registers at the access, and the SRAM bytes the
        // engine's own stores overwrote, put back before the host runs it.
        std::array<uint32_t, 15> regs{};
        uint32_t cpsr = 0;
        std::vector<std::pair<uint32_t, uint8_t>> sramBytes{};
    };
    // HostRun.cpp: the instructions the engine misruns, found before they
    // run, and the host running them through the HostBus.
    static void hostRunCode(uc_struct* uc, uint64_t address, uint32_t size, void* self);
    void storeSram(uint32_t address, unsigned width, uint32_t value) override;
    void sramAccessed(bool write, uint32_t address, unsigned width) override;
    void addHostRunHooks();
    void misrunAt(uint32_t address);
    struct HookedCode {
        bool misruns;                           // an instruction the host always runs
        std::optional<HookedTransfer> transfer;  // or a transfer whose alignment is looked at
        uint8_t condition = 0xE;                // ARM code: its condition, for a block observer
    };
    const HookedCode& hookedCode(uint32_t address, bool thumb);
    void engineException(uint32_t number);
    // MachineAlignment.cpp: unaligned transfers, by the checks where each
    // block starts (AlignmentChecker.h) or by the memory hook.
    bool alignmentByBlock() const;
    void addAlignmentHook();
    void unalignedAccess(bool write, uint32_t address, unsigned size);
    void warnUnaligned(uint32_t pc, uint32_t address);
    void planHooks(BlockInfo& info);
    void addInstructionHooks();
    HostRun unalignedRun(uint32_t pc, uint64_t index) const;
    // Runs hostRun_; false when the instruction is none the host runs.
    bool runOnHost();
    std::optional<BaseWrite> abortedBase(uint32_t pc);

    // MachineBlocks.cpp: the block hook and the cache of analysed blocks.
    void addBlockHook();
    void enterBlock(uint32_t address, uint32_t size);
    void forgetCodeAt(uint32_t address, uint32_t size) override;
    void handlerLoop(uint32_t address);
    void finishObservedBlock();
    // The code hooks a block observer needs in this block.
    void planConditionHooks(const BlockInfo& info);
    void stopAtBlock(uint32_t address, Cause cause);
    CacheSlot& missedSlot(uint32_t address, uint32_t size);  // analysed and put in its slot

    // The blocks entered before the running one, for finding loops.
    BlockHistory& history() { return skipper_.history(); }
    // SkippedCore, for the idle skips.
    CoreState coreState() const override;
    void setCoreState(const CoreState& state) override;

    // MachineAccesses.cpp: register-window accesses and the instruction
    // that makes each.
    uint32_t registerRead(uint32_t address, unsigned width);
    void registerWrite(uint32_t address, unsigned width, uint32_t value);
    // A register-window access by the block's instruction `index`.
    uint32_t windowRead(uint32_t address, unsigned width, unsigned index) override;
    void windowWrite(uint32_t address, unsigned width, uint32_t value, unsigned index) override;
    // The block's and the loop history's record of an access, for the idle skips.
    void readForSkips(uint32_t address, unsigned index);
    void wroteForSkips(unsigned index);

    // Machine.cpp: set-up, the run loop, stops and exceptions.
    static uc_struct* openEngine();
    void addCoreHooks();  // the register window, interrupts, accesses outside the map
    void badAccess(bool fetch, bool write, uint32_t address, unsigned width);
    uint64_t indexOf(uint32_t address) const override;
    void stopBefore(uint32_t address, Cause cause) override;
    void tracingChanged(bool on) override;
    void stopEngine(Cause cause);
    void mapSram();
    void softwareInterrupt();
    void takeException(const PendingException& pending);
    uint32_t fetch(uint32_t address, unsigned bytes) const override { return memory_.fetch(address, bytes); }
    uint32_t readRegister(int id) const override;
    uint32_t pcOf(unsigned index) const;  // the address of the running block's instruction `index`
    void writeRegister(int id, uint32_t value) override;
    void warnOnce(const std::string& text) { warnOnce(text, text); }
    void warnOnce(const std::string& key, const std::string& text);

    const ElfImage& image_;
    Peripherals& peripherals_;
    MachineConfig config_;
    Semihosting semihosting_;
    ChipMemory memory_;  // before uc_, which maps it: it goes after uc_close
    uc_struct* uc_ = nullptr;
    SramMode sramMode_;
    bool sramIsRam_ = false;  // the engine may have translated code in SRAM: see mapSram
    uint32_t sramFetch_ = 0;

    // The parts, each with its own state; those the block hook asks are
    // inline there.
    VirtualClock clock_;
    Counters counters_;
    RunningBlock running_;
    ConditionRecorder conditions_;  // for a block observer
    BlockCache cache_;

    // Stops and exceptions.
    std::atomic<bool> stopRequested_{false};
    Cause cause_ = Cause::None;
    std::optional<uint32_t> blockStop_;  // the block a stop came before, see stopAtBlock
    std::optional<PendingException> pending_;
    std::optional<ExceptionRecord> lastException_;
    std::optional<HandlerStop> handlerStop_;
    std::optional<ExitReport> exit_;
    bool watchHandlerLoop_ = false;
    bool idleSkip_;  // config_.idleSkip unless every instruction is being looked at
    std::string failure_;
    board::Warnings warnings_;

    CoreDebugger debugger_;
    LoopSkipper skipper_;
    InstructionHooks hooks_;
    // Unaligned transfers found by the checks at each block's entry and
    // code hooks, or (not byBlock) by a memory hook.
    AlignmentChecker alignment_;

    // The instructions the host runs in the engine's place (HostRun.cpp).
    std::unordered_map<uint64_t, HookedCode> hookedCode_;  // by address << 1 | Thumb, in flash
    HookedCode sramHookedCode_{};
    std::optional<HostRun> hostRun_;  // caught, to be run once the engine has stopped
    std::optional<uint32_t> enginePc_;  // an unaligned instruction the host has no form for: the engine's
};

}  // namespace vostrel::emu
