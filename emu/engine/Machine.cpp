#include "Machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "IdleSkip.h"

namespace vostrel::emu {
namespace {

constexpr uint64_t kNoExitAddress = 0xFFFFFFFF;  // odd: the PC never gets there
constexpr size_t kPageAlignment = 4096;
constexpr uint32_t kCentisecondCycles = board::kCoreClockHz / 100;

uint8_t* allocatePages(size_t size) {
    void* memory = std::aligned_alloc(kPageAlignment, size);
    if (!memory) throw std::runtime_error("out of memory for the emulated chip's memory");
    return static_cast<uint8_t*>(memory);
}

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string("emulator set-up: ") + what + ": " + uc_strerror(err));
}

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

constexpr int kGeneralRegisters[16] = {
    UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};

}  // namespace

// The engine calls these with its own signatures; each hands over to the Machine.
struct MachineHooks {
    static void block(uc_engine*, uint64_t address, uint32_t size, void* self) {
        static_cast<Machine*>(self)->enterBlock(static_cast<uint32_t>(address), size);
    }
    static void code(uc_engine*, uint64_t address, uint32_t, void* self) {
        static_cast<Machine*>(self)->breakpointHit(static_cast<uint32_t>(address));
    }
    static void trace(uc_engine*, uint64_t address, uint32_t, void* self) {
        static_cast<Machine*>(self)->traced(static_cast<uint32_t>(address));
    }
    static void watch(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self) {
        static_cast<Machine*>(self)->watchedAccess(type == UC_MEM_WRITE, static_cast<uint32_t>(address),
                                                   static_cast<unsigned>(size));
    }
    static void interrupt(uc_engine*, uint32_t number, void* self) {
        auto* machine = static_cast<Machine*>(self);
        if (number == 2) machine->softwareInterrupt();
        else machine->engineException(number);
    }
    static bool invalid(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self) {
        const bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
        const bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
        static_cast<Machine*>(self)->badAccess(fetch, write, static_cast<uint32_t>(address), static_cast<unsigned>(size));
        return false;
    }
    // SRAM served by callbacks (SramMode::Callbacks); most accesses are
    // whole words inside it.
    static uint64_t sramRead(uc_engine*, uint64_t offset, unsigned size, void* self) {
        const uint8_t* at = static_cast<Machine*>(self)->sram_ + offset;
        if (size == 4 && offset <= kSramSize - 4) {
            uint32_t word;
            std::memcpy(&word, at, 4);
            return word;
        }
        uint64_t value = 0;
        std::memcpy(&value, at, std::min<size_t>(size, kSramSize - offset));
        return value;
    }
    static void sramWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self) {
        uint8_t* at = static_cast<Machine*>(self)->sram_ + offset;
        if (size == 4 && offset <= kSramSize - 4) {
            const auto word = static_cast<uint32_t>(value);
            std::memcpy(at, &word, 4);
            return;
        }
        std::memcpy(at, &value, std::min<size_t>(size, kSramSize - offset));
    }
    static uint64_t read(uc_engine*, uint64_t offset, unsigned size, void* self) {
        return static_cast<Machine*>(self)->registerRead(kRegisterWindowBase + static_cast<uint32_t>(offset), size);
    }
    static void write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self) {
        static_cast<Machine*>(self)->registerWrite(kRegisterWindowBase + static_cast<uint32_t>(offset), size,
                                                   static_cast<uint32_t>(value));
    }
};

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
      semihosting_([this](uint32_t address, uint8_t& byte) { return readByte(address, byte); },
                   [this](int fd, std::string_view text) {
                       if (config_.semihostingOutput) {
                           config_.semihostingOutput(fd, text);
                       } else {
                           std::FILE* stream = fd == 2 ? stderr : stdout;
                           std::fwrite(text.data(), 1, text.size(), stream);
                           std::fflush(stream);
                       }
                   }),
      sramMode_(engineSramMode()),
      cyclesPerInstruction_(config_.cyclesPerInstruction),
      cache_(kCacheSlots),
      notRepeating_(kCacheSlots),
      idleSkip_(config_.idleSkip) {
    if (cyclesPerInstruction_ == 0) throw std::invalid_argument("MachineConfig: cyclesPerInstruction must be at least 1");
    if (!config_.sramContents.empty() && config_.sramContents.size() != kSramSize)
        throw std::invalid_argument("MachineConfig: sramContents must hold " + std::to_string(kSramSize) + " bytes");

    flash_ = allocatePages(kFlashSize);
    sram_ = allocatePages(kSramSize);
    std::memset(flash_, kErasedFlashByte, kFlashSize);
    if (config_.sramContents.empty()) {
        for (uint32_t i = 0; i < kSramSize; i += 4) std::memcpy(sram_ + i, &kSramFillPattern, 4);
    } else {
        std::memcpy(sram_, config_.sramContents.data(), kSramSize);
    }
    for (const LoadSegment& segment : image_.segments()) {
        const auto size = static_cast<uint32_t>(segment.bytes.size());
        if (inFlash(segment.loadAddress, size))
            std::memcpy(flash_ + (segment.loadAddress - kFlashBase), segment.bytes.data(), size);
        else if (inSram(segment.loadAddress, size))
            std::memcpy(sram_ + (segment.loadAddress - kSramBase), segment.bytes.data(), size);
    }
    initialSram_.assign(sram_, sram_ + kSramSize);

    try {
        check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "uc_open");
        // The one ARMv4T model; it must be chosen before anything else runs.
        check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T), "CPU model");
        check(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_), "flash");
        check(uc_mem_map_ptr(uc_, kFlashAliasBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_), "flash alias");
        mapSram();
        check(uc_mmio_map(uc_, kRegisterWindowBase, kRegisterWindowSize, &MachineHooks::read, this,
                          &MachineHooks::write, this),
              "register window");
        // Every hook exists before the first run: the engine only puts hooks
        // into code it translates after they were added.
        uc_hook hook;
        check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&MachineHooks::block), this, 1, 0),
              "block hook");
        check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&MachineHooks::interrupt), this, 1, 0),
              "interrupt hook");
        check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&MachineHooks::invalid), this, 1, 0),
              "invalid-access hook");
#ifndef VOSTREL_UNCHECKED_ALIGNMENT
        checkByBlock_ = sramMode_ == SramMode::PlainRam && !config_.alignmentByMemoryHook;
#endif
        addHostRunHooks();
        for (uint32_t address : config_.breakpoints) addBreakpoint(address);
        writeRegister(UC_ARM_REG_CPSR, psr::kReset);
        for (unsigned r = 0; r < 15; ++r) writeRegister(kGeneralRegisters[r], 0);
        writeRegister(UC_ARM_REG_PC, 0);  // the reset vector
    } catch (...) {
        if (uc_) uc_close(uc_);
        std::free(flash_);
        std::free(sram_);
        throw;
    }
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
        check(uc_mem_map_ptr(uc_, kSramBase, kSramSize, UC_PROT_ALL, sram_), "SRAM");
        sramIsRam_ = true;
        return;
    }
    check(uc_mmio_map(uc_, kSramBase, kSramSize, &MachineHooks::sramRead, this, &MachineHooks::sramWrite, this),
          "SRAM");
}

Machine::~Machine() {
    uc_close(uc_);
    std::free(flash_);
    std::free(sram_);
}

StopReason Machine::runUntil(Cycles limit) {
    setLimit(limit);
    // After the debugger's last step or watchpoint, the engine goes back to
    // running without a look at every instruction.
    if (traceHook_ && !stepping_ && watches_.empty()) setTracing(false);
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
        if (retired_ >= limitInstructions_) return StopReason::TimeLimit;

        cause_ = Cause::None;
        block_ = nullptr;
        historyStart_ = entries_;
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
            if (remap == UC_ERR_OK) remap = uc_mem_map_ptr(uc_, kSramBase, kSramSize, UC_PROT_ALL, sram_);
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
        case Cause::Breakpoint: return StopReason::Breakpoint;
        case Cause::Watchpoint: watchPending_ = false; return StopReason::Watchpoint;
        case Cause::Step: return StopReason::Step;
        case Cause::Exit: return StopReason::SemihostingExit;
        case Cause::HandlerLoop: return StopReason::HandlerLoop;
        case Cause::None: break;
        }
        if (err == UC_ERR_INSN_INVALID) {
            // The engine leaves the PC on the undefined instruction.
            const uint32_t at = readRegister(UC_ARM_REG_PC);
            if (block_ && at - block_->address < block_->size)
                retired_ = blockStart_ + (at - block_->address) / (block_->thumb ? 2 : 4) + 1;
            const bool misrun = thumb ? engineMisrunsThumb(static_cast<uint16_t>(fetch(at, 2))) : engineMisruns(fetch(at, 4));
            if (misrun) {  // the engine refuses what the ARM7TDMI runs
                hostRun_ = HostRun{at, retired_ - 1};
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

// Before any instruction of the block runs. The engine does not always
// leave its PC there: with a code hook anywhere (a breakpoint) it can keep
// the start of the block before, so runUntil puts it right.
void Machine::stopAtBlock(uint32_t address, Cause cause) {
    blockStop_ = address;
    stopEngine(cause);
}

void Machine::finishObservedBlock() {
    if (!observed_) return;
    observer_->ran(*observed_, static_cast<uint32_t>(retired_ - blockStart_));
    observed_ = nullptr;
}

// The engine calls this before every block: the common case (a known
// block, no stop, no loop to look at) is kept short, the rest is out of line.
inline void Machine::enterBlock(uint32_t address, uint32_t size) {
    ++counters_.blocks;
    if (observer_) [[unlikely]]
        finishObservedBlock();  // before the analysis of this one can overwrite it (SRAM)
    CacheSlot* slot = &cache_[slotIndex(address)];
    if (slot->address != address || slot->size != size) [[unlikely]] {
        slot = &missedSlot(address, size);
        if (!hooksToAdd_.empty()) return stopAtBlock(address, Cause::NewHooks);
    }
    if (watchHandlerLoop_ && slot->selfBranch && lastException_) [[unlikely]]
        return handlerLoop(address);
    // A stop asked for comes before any time skipped.
    if (stopRequested_.load(std::memory_order_relaxed)) [[unlikely]]
        return stopAtBlock(address, Cause::Requested);
    // Only a block entered again within a loop's length can close a loop;
    // a loop's first iteration can also end a block before it.
    if (idleSkip_ && slot->pure && historyLength() != 0) {
        if (slot->lastEntry > historyStart_ && entries_ - slot->lastEntry < kMaxLoopBlocks) {
            const auto length = static_cast<unsigned>(entries_ - slot->lastEntry) + 1;
            if (length > 1 || slot->selfRepeating) trySkip(*slot, length);
        } else if (slot->selfRepeating) {
            const Entry& before = entryBack(1);
            if (before.address < address && before.address + before.size == address + size)
                trySkipAfterTail(*slot);
        }
    }
    if (retired_ >= limitInstructions_) [[unlikely]]
        return stopAtBlock(address, Cause::Limit);
    if (slot->alignmentChecks && !alignedAtEntry(*slot->info)) [[unlikely]]
        return stopAtBlock(address, Cause::NewHooks);

    block_ = slot->info;
    blockStart_ = retired_;
    cursor_ = cursorWords_ = 0;
    Entry& e = history_[entries_++ % kHistory];
    e.address = address;
    e.size = size;
    e.info = slot->info;
    e.start = retired_;
    e.accesses = 0;
    e.wrote = false;
    slot->lastEntry = entries_;
    retired_ += slot->count;
    if (observer_) [[unlikely]]
        observed_ = slot->info;
}

void Machine::handlerLoop(uint32_t address) {
    const uint32_t flashAddress = inFlashAlias(address) ? address + kFlashBase : address;
    std::string name = image_.symbolAt(address);
    if (name.empty()) name = image_.symbolAt(flashAddress);
    handlerStop_ = HandlerStop{*lastException_, address, name};
    stopAtBlock(address, Cause::HandlerLoop);
}

// The first instruction count at which virtual time reaches limit_.
void Machine::setLimit(Cycles limit) {
    limit_ = limit;
    if (limit == kNever) {
        limitInstructions_ = UINT64_MAX;
    } else if (limit <= timeBase_) {
        limitInstructions_ = instructionBase_;
    } else {
        const uint64_t more = (limit - timeBase_ + cyclesPerInstruction_ - 1) / cyclesPerInstruction_;
        limitInstructions_ = more > UINT64_MAX - instructionBase_ ? UINT64_MAX : instructionBase_ + more;
    }
}

// The core is about to enter again the block it entered `length` blocks
// ago. When those blocks form a loop that repeats unchanged (it writes no
// register it reads first), the iteration just run shows what every
// later one does as long as its register read, if any, returns the same:
// the iterations whose read comes before the board's next change of that
// register are skipped whole.
void Machine::trySkip(const CacheSlot& head, unsigned length) {
    if (length > historyLength()) return;
    const BlockInfo* blocks[kMaxLoopBlocks] = {};
    for (unsigned i = 0; i < length; ++i) blocks[i] = entryBack(length - i).info;
    if (length == 1) {
        if (!head.selfRepeating) return;
    } else {
        // Whether blocks repeat unchanged depends on them alone: a sequence
        // found not to is remembered (by a hash of it: a collision only
        // leaves a loop unskipped).
        uint64_t sequence = length;
        for (unsigned i = 1; i < length; ++i) sequence = sequence * 0x9E3779B97F4A7C15u + entryBack(i).address;
        sequence |= 1;
        uint64_t& known = notRepeating_[slotIndex(head.address)];
        if (known == sequence) return;
        if (!repeatsUnchanged(blocks, length)) {
            known = sequence;
            return;
        }
    }
    unsigned accesses = 0;
    const Entry* read = nullptr;
    for (unsigned i = 1; i <= length; ++i) {
        const Entry& e = entryBack(i);
        if (e.wrote) return;
        accesses += e.accesses;
        if (e.accesses && !read) read = &e;
    }
    if (accesses > 1) return;
    const uint64_t start = entryBack(length).start;
    skipIterations({blocks, length}, retired_ - start, read ? read->readAt - start : 0, read);
}

// The block about to run repeats unchanged by itself, and the block just
// run ended with the same code (the compiler put the loop's first
// iteration at the end of the code before it, as in a store followed by a
// wait): that end was the loop's first iteration. The loop block has a
// single memory instruction, so the iteration made at most that one read.
void Machine::trySkipAfterTail(const CacheSlot& loop) {
    const Entry& before = entryBack(1);
    if (before.info->thumb) return;
    const BlockInfo& info = *loop.info;
    if (info.accesses.size() != 1) return;
    const uint64_t tailStart = before.start + (loop.address - before.address) / 4;
    const bool tailRead = before.accesses && before.lastAccessAt >= tailStart;
    if (tailRead && before.lastWasWrite) return;
    const BlockInfo* const blocks[] = {loop.info};
    skipIterations(blocks, loop.count, tailRead ? before.readAt - tailStart : 0, tailRead ? &before : nullptr);
}

// Iterations of the loop, `period` instructions from now, their read
// (from `read`, or none) `readOffset` instructions into each.
void Machine::skipIterations(std::span<const BlockInfo* const> loop, uint64_t period, uint64_t readOffset,
                             const Entry* read) {
    Cycles change = kNever;  // a loop that reads no register can only end at the horizon
    if (read) change = peripherals_.nextChangeOf(read->readAddress);
    const uint64_t iterations = iterationsToSkip(timeAt(retired_), period * cyclesPerInstruction_,
                                                 readOffset * cyclesPerInstruction_, change, limit_);
    retired_ += iterations * period;
    skipped_ += iterations * period;
    if (iterations) ++counters_.skips;
    if (iterations && observer_) observer_->skipped(loop, iterations);
}

// While an unaligned access waits for the host (HostRun.cpp), the engine's
// own accesses of that instruction do not reach the board.
uint32_t Machine::registerRead(uint32_t address, unsigned width) {
    if (hostRun_) return 0;
    return windowRead(address, width, locateAccess(address, width, false));
}

void Machine::registerWrite(uint32_t address, unsigned width, uint32_t value) {
    if (hostRun_) return;
    windowWrite(address, width, value, locateAccess(address, width, true));
}

uint32_t Machine::windowRead(uint32_t address, unsigned width, unsigned index) {
    accessIndex_ = index;
    const uint32_t value = peripherals_.read(address, width, timeAt(blockStart_ + index));
    ++counters_.registerAccesses;
    if (historyLength()) {
        Entry& e = history_[(entries_ - 1) % kHistory];
        ++e.accesses;
        e.readAddress = address;
        e.readAt = e.lastAccessAt = blockStart_ + index;
        e.lastWasWrite = false;
    }
    return value;
}

void Machine::windowWrite(uint32_t address, unsigned width, uint32_t value, unsigned index) {
    accessIndex_ = index;
    peripherals_.write(address, width, value, timeAt(blockStart_ + index));
    ++counters_.registerAccesses;
    if (historyLength()) {
        Entry& e = history_[(entries_ - 1) % kHistory];
        ++e.accesses;
        e.wrote = e.lastWasWrite = true;
        e.lastAccessAt = blockStart_ + index;
    }
}

uint32_t Machine::accessPc() const {
    return block_ ? block_->instructionAddress(accessIndex_) : readRegister(UC_ARM_REG_PC);
}

unsigned Machine::locateAccess(uint32_t address, unsigned width, bool write) {
    const BlockInfo* info = block_;
    if (!info || info->accesses.empty()) return 0;
    const auto& accesses = info->accesses;
    if (accesses.size() == 1) return accesses.front().index;
    const bool window = inRegisterWindow(address);
    if (window) {
        if (info->windowCandidates == 1) return accesses[info->firstWindowCandidate].index;
        if (write ? info->windowStores == 1 : info->windowLoads == 1)
            return accesses[write ? info->firstWindowStore : info->firstWindowLoad].index;
    }

    uint32_t values[16] = {};
    for (unsigned r = 0; r < 15; ++r)
        if (info->accessRegisters & emu::reg(r)) values[r] = readRegister(kGeneralRegisters[r]);
    const uint32_t flags = info->needsFlags ? readRegister(UC_ARM_REG_CPSR) : 0;
    for (unsigned k = cursor_; k < accesses.size(); ++k) {
        const BlockAccess& access = accesses[k];
        if (window && access.literal) continue;
        if (access.condition != 0xE && !conditionPasses(access.condition, flags)) continue;
        const AddressRange range =
            addressesOf(access.op, info->instructionAddress(access.index), info->thumb, values, flags);
        if (!accessMatches(access.op, range, address, width, write)) continue;
        // A multiple transfer makes several accesses, a swap a read and a
        // write; the next access may come from the same instruction.
        if (k != cursor_) cursorWords_ = 0;
        if (access.op.form == MemoryOp::Form::Multiple) {
            cursor_ = ++cursorWords_ < access.op.count ? k : k + 1;
        } else {
            cursor_ = access.op.load && access.op.store && !write ? k : k + 1;
        }
        if (cursor_ != k) cursorWords_ = 0;
        return access.index;
    }
    return accesses[std::min<size_t>(cursor_, accesses.size() - 1)].index;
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
        const unsigned index = locateAccess(address, width, write);
        const uint32_t pc = block_ ? block_->instructionAddress(index) : readRegister(UC_ARM_REG_PC);
        retired_ = blockStart_ + index + 1;
        pending_ = PendingException{Exception::DataAbort, pc, address, abortedBase(pc)};
    }
    cause_ = Cause::Exception;
}

uint64_t Machine::indexOf(uint32_t address) const {
    if (block_ && address - block_->address < block_->size)
        return blockStart_ + (address - block_->address) / (block_->thumb ? 2 : 4);
    return retired_;
}

// Before the instruction at `address`: the count is set back to it.
void Machine::stopBefore(uint32_t address, Cause cause) {
    retired_ = indexOf(address);
    stopEngine(cause);
}

void Machine::breakpointHit(uint32_t address) {
    // Already stopping here for another hook, or stepping: a step's own
    // instruction always runs and the step ends before the next anyway.
    if (cause_ != Cause::None || stepping_) return;
    const uint64_t at = indexOf(address);
    if (passBreakpoint_ && passBreakpoint_->address == address && passBreakpoint_->at == at) {
        passBreakpoint_.reset();
        return;
    }
    if (watchPending_) return stopBefore(address, Cause::Watchpoint);
    passBreakpoint_ = Pass{address, at};
    stopBefore(address, Cause::Breakpoint);
}

void Machine::traced(uint32_t address) {
    if (cause_ != Cause::None) return;
    if (watchPending_) return stopBefore(address, Cause::Watchpoint);
    if (!stepping_) return;
    if (stepRan_) return stopBefore(address, Cause::Step);
    stepRan_ = true;
}

void Machine::watchedAccess(bool write, uint32_t address, unsigned size) {
    if (watchPending_) return;  // the first access of the instruction is the one reported
    for (const Watch& w : watches_) {
        if (!(write ? w.onWrite : w.onRead)) continue;
        if (address < uint64_t{w.address} + w.length && w.address < uint64_t{address} + size) {
            watchHit_ = WatchHit{w, std::max(address, w.address), write};
            watchPending_ = true;
            return;
        }
    }
}

void Machine::passBreakpointAtPc() { passBreakpoint_ = Pass{readRegister(UC_ARM_REG_PC), retired_}; }

void Machine::addBreakpoint(uint32_t address) {
    if (breakpoints_.contains(address)) return;
    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&MachineHooks::code), this, address, address),
          "breakpoint");
    breakpoints_.emplace(address, hook);
    forgetCodeAt(address, 4);
}

void Machine::removeBreakpoint(uint32_t address) {
    auto it = breakpoints_.find(address);
    if (it == breakpoints_.end()) return;
    uc_hook_del(uc_, it->second);
    breakpoints_.erase(it);
    forgetCodeAt(address, 4);
}

// The engine puts a hook only into code it translates after the hook came,
// and the block analysis knows which blocks hold a breakpoint: both forget
// the code around a breakpoint that comes or goes.
void Machine::forgetCodeAt(uint32_t address, uint32_t size) {
    // Only where the engine can have translated code: for any other
    // address it would go looking for code there first.
    const bool code = inFlash(address, size) || inFlashAlias(address, size) || (sramIsRam_ && inSram(address, size));
    if (code) uc_ctl_remove_cache(uc_, uint64_t{address}, uint64_t{address} + size);
    std::erase_if(blocks_, [&](const auto& entry) {
        const auto start = static_cast<uint32_t>(entry.first >> 32);
        const auto length = static_cast<uint32_t>(entry.first >> 1) & 0x7FFFFFFF;
        return address - start < length || start - address < size;
    });
    for (CacheSlot& slot : cache_)
        if (address - slot.address < slot.size || slot.address - address < size) slot = CacheSlot{};
    block_ = nullptr;
}

// A hook on every instruction, for steps and watchpoints only: it costs a
// call per instruction, and the idle skip would jump over accesses.
void Machine::setTracing(bool on) {
    if (on == traceHook_.has_value()) return;
    if (on) {
        uc_hook hook;
        check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&MachineHooks::trace), this, 1, 0),
              "instruction hook");
        traceHook_ = hook;
    } else {
        uc_hook_del(uc_, *traceHook_);
        traceHook_.reset();
    }
    // Every translated block must get the hook or lose it. Code can only
    // be in flash, its alias and SRAM: dropping the blocks there takes no
    // time, where the engine's flush of everything takes tens of
    // milliseconds, and well over a second the first time.
    uc_ctl_remove_cache(uc_, uint64_t{kFlashBase}, uint64_t{kFlashBase} + kFlashSize);
    uc_ctl_remove_cache(uc_, uint64_t{kFlashAliasBase}, uint64_t{kFlashAliasBase} + kFlashSize);
    if (sramIsRam_) uc_ctl_remove_cache(uc_, uint64_t{kSramBase}, uint64_t{kSramBase} + kSramSize);
    idleSkip_ = config_.idleSkip && !traceHook_;
}

StopReason Machine::step() {
    setTracing(true);
    stepping_ = true;
    stepRan_ = false;
    const StopReason reason = runUntil(kNever);
    stepping_ = false;
    return reason;
}

bool Machine::addWatch(const Watch& watch) {
    if (watch.length == 0 || !inSram(watch.address, watch.length) || (!watch.onRead && !watch.onWrite) ||
        watches_.size() >= kWatchSlots)
        return false;
    if (!watchHook_) {
        uc_hook hook;
        check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&MachineHooks::watch),
                          this, kSramBase, kSramBase + kSramSize - 1),
              "watchpoint hook");
        watchHook_ = hook;
    }
    watches_.push_back(watch);
    setTracing(true);
    return true;
}

bool Machine::removeWatch(const Watch& watch) {
    auto it = std::find(watches_.begin(), watches_.end(), watch);
    if (it == watches_.end()) return false;
    watches_.erase(it);
    if (watches_.empty() && watchHook_) {
        uc_hook_del(uc_, *watchHook_);
        watchHook_.reset();
        watchPending_ = false;
    }
    return true;
}

void Machine::setCpsr(uint32_t value) {
    if (!isMode(value))
        throw std::invalid_argument("status register " + hex32(value) + ": mode " + hex32(value & mode::kMask) +
                                    " is none of the core's");
    writeRegister(UC_ARM_REG_CPSR, value);  // switches to the mode's banked sp and lr
}

bool Machine::peek(uint32_t address, std::span<uint8_t> out) const {
    if (uint64_t{address} + out.size() > uint64_t{1} << 32) return false;
    for (size_t i = 0; i < out.size(); ++i)
        if (!readByte(address + static_cast<uint32_t>(i), out[i])) return false;
    return true;
}

bool Machine::pokeSram(uint32_t address, std::span<const uint8_t> data) {
    if (data.empty()) return true;
    if (data.size() > kSramSize || !inSram(address, static_cast<uint32_t>(data.size()))) return false;
    std::memcpy(sram_ + (address - kSramBase), data.data(), data.size());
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

Machine::CacheSlot Machine::CacheSlot::of(uint32_t address, uint32_t size, const BlockInfo& info) {
    CacheSlot slot;
    slot.address = address;
    slot.size = size;
    slot.count = info.count;
    slot.pure = info.pure;
    slot.selfRepeating = (info.pure && (info.liveIn & info.defined) == 0);
    slot.selfBranch = info.selfBranch;
    slot.alignmentChecks = !info.alignment.checks.empty();
    slot.info = &info;
    return slot;
}

Machine::CacheSlot& Machine::missedSlot(uint32_t address, uint32_t size) {
    const bool thumb = readRegister(UC_ARM_REG_CPSR) & psr::kThumb;
    auto analyse = [&] {
        BlockInfo info = analyseBlock(address, size, thumb, [this](uint32_t at, unsigned bytes) { return fetch(at, bytes); });
        auto breakpoint = breakpoints_.lower_bound(address);
        if (breakpoint != breakpoints_.end() && breakpoint->first - address < size)
            info.pure = false;  // a loop through it must stop there
        return info;
    };
    if (inSram(address)) {  // code there may be rewritten: look at it afresh each time
        scratchBlock_ = analyse();
        scratchSlot_ = CacheSlot::of(address, size, scratchBlock_);
        scratchSlot_.selfRepeating = false;  // nor is the loop skipped
        return scratchSlot_;
    }
    const uint64_t key = (uint64_t{address} << 32) | (uint64_t{size} << 1) | (thumb ? 1 : 0);
    auto [it, inserted] = blocks_.try_emplace(key);
    if (inserted) {
        it->second = analyse();
        planHooks(it->second);
    }
    CacheSlot& slot = cache_[slotIndex(address)];
    slot = CacheSlot::of(address, size, it->second);
    notRepeating_[slotIndex(address)] = 0;
    return slot;
}

uint32_t Machine::fetch(uint32_t address, unsigned bytes) const {
    uint32_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) {
        uint8_t byte = 0;
        readByte(address + i, byte);
        value |= uint32_t{byte} << (8 * i);
    }
    return value;
}

bool Machine::readByte(uint32_t address, uint8_t& byte) const {
    if (inFlash(address)) byte = flash_[address - kFlashBase];
    else if (inFlashAlias(address)) byte = flash_[address - kFlashAliasBase];
    else if (inSram(address)) byte = sram_[address - kSramBase];
    else return false;
    return true;
}

std::optional<uint32_t> Machine::readWord(uint32_t address) const {
    uint8_t probe;
    if (!readByte(address, probe) || !readByte(address + 3, probe)) return std::nullopt;
    return fetch(address, 4);
}

uint32_t Machine::stackUse(uint32_t base, uint32_t limit) const {
    base = std::max(base, kSramBase);
    limit = std::min(limit, kSramBase + kSramSize);
    for (uint32_t address = base; address + 4 <= limit; address += 4) {
        const uint32_t offset = address - kSramBase;
        if (std::memcmp(sram_ + offset, initialSram_.data() + offset, 4) != 0) return limit - address;
    }
    return 0;
}

void Machine::setCyclesPerInstruction(uint32_t cycles) {
    if (cycles == 0) throw std::invalid_argument("cycles per instruction must be at least 1");
    timeBase_ = now();
    instructionBase_ = retired_;
    cyclesPerInstruction_ = cycles;
}

uint32_t Machine::readRegister(int id) const {
    uint32_t value = 0;
    uc_reg_read(uc_, id, &value);
    return value;
}

void Machine::writeRegister(int id, uint32_t value) { uc_reg_write(uc_, id, &value); }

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
