// FakeTarget.cpp - the pretend core and its memory.
#include "FakeTarget.h"

#include <algorithm>

namespace vostrel::gdb::test {

FakeTarget::FakeTarget() {
    reg(ArmRegister::Pc) = kFlashBase;
    reg(ArmRegister::Sp) = kInitialSp;
    reg(ArmRegister::Cpsr) = kInitialCpsr;
}

// The multiplier copies the index into each byte: 0x80004 has index 1 and holds 0xE49EF101. It is
// odd, so no two words of flash are equal.
uint32_t FakeTarget::initialFlashWord(uint32_t address) {
    uint32_t index = (address - kFlashBase) / 4;
    return 0xE59FF000u ^ (index * 0x01010101u);
}

uint32_t FakeTarget::word(uint32_t address) {
    std::array<uint8_t, 4> bytes{};
    if (!readMemory(address, bytes)) return 0;
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint32_t FakeTarget::readRegister(ArmRegister r) { return reg(r); }
void FakeTarget::writeRegister(ArmRegister r, uint32_t value) { reg(r) = value; }

FakeTarget::Area FakeTarget::areaOf(uint32_t address, size_t length) {
    // The whole range must lie in one area. The sum is 64 bits wide so that it cannot wrap: 4
    // bytes at 0xFFFFFFFC reach exactly 0x10000 and fit the window, 5 do not.
    auto within = [&](uint32_t base, uint32_t size) { return address >= base && address - base + uint64_t{length} <= size; };
    if (within(kFlashBase, kFlashSize)) return Area::Flash;
    if (within(kFlashAliasBase, kFlashSize)) return Area::FlashAlias;
    if (within(kSramBase, kSramSize)) return Area::Sram;
    if (within(kWindowBase, kWindowSize)) return Area::Window;
    return Area::None;
}

// Expects a mapped address outside SRAM, which readMemory has made sure of.
uint8_t FakeTarget::readOnlyByte(uint32_t address) {
    if (address >= kWindowBase) return static_cast<uint8_t>((address - kWindowBase) * 7 + 1);
    // Moves an alias address up to its flash twin, 0x4 to 0x80004, so both read the same.
    if (address < kFlashAliasBase + kFlashSize) address += kFlashBase - kFlashAliasBase;
    return static_cast<uint8_t>(initialFlashWord(address & ~3u) >> (8 * (address & 3)));
}

bool FakeTarget::readMemory(uint32_t address, std::span<uint8_t> out) {
    Area area = areaOf(address, out.size());
    if (area == Area::None) return false;
    if (area == Area::Sram) {
        std::copy_n(sram_.begin() + (address - kSramBase), out.size(), out.begin());
    } else {
        for (size_t i = 0; i < out.size(); ++i) out[i] = readOnlyByte(static_cast<uint32_t>(address + i));
    }
    return true;
}

// Refuses the whole write unless all of it lies in SRAM; nothing is written in part.
bool FakeTarget::writeMemory(uint32_t address, std::span<const uint8_t> data) {
    if (areaOf(address, data.size()) != Area::Sram) return false;
    std::copy(data.begin(), data.end(), sram_.begin() + (address - kSramBase));
    return true;
}

bool FakeTarget::setBreakpoint(uint32_t address, bool set) {
    if (!set) {
        breakpoints.erase(address);
        return true;
    }
    // Setting a breakpoint that is already there succeeds even when the room is used up, as it
    // takes no more.
    if (!breakpoints.contains(address) && breakpoints.size() >= breakpointRoom) return false;
    breakpoints.insert(address);
    return true;
}

bool FakeTarget::setWatchpoint(uint32_t address, uint32_t length, WatchKind kind, bool set) {
    Watch w{address, length, kind};
    if (!set) {
        // Removal needs the same address, length and kind. Equal watchpoints take a slot each and
        // go one at a time.
        auto it = std::find(watchpoints.begin(), watchpoints.end(), w);
        if (it == watchpoints.end()) return false;
        watchpoints.erase(it);
        return true;
    }
    // Like the board: a few comparators, SRAM only.
    uint64_t offset = uint64_t{address} - kSramBase;
    // The first test must stay first: below SRAM the offset has wrapped to a huge number.
    if (address < kSramBase || offset + length > kSramSize) return false;
    if (watchpoints.size() >= watchpointSlots) return false;
    watchpoints.push_back(w);
    return true;
}

// The store is made and pc moved on before a hit is returned, so a watchpoint stop shows pc after
// the storing instruction.
std::optional<StopEvent> FakeTarget::execute() {
    uint32_t pc = reg(ArmRegister::Pc);
    std::optional<StopEvent> hit;
    if (auto it = storesAt.find(pc); it != storesAt.end()) {
        Store& store = it->second;
        std::array<uint8_t, 4> bytes{};
        for (unsigned i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(store.value >> (8 * i));
        writeMemory(store.address, bytes);
        ++store.value;
        for (const Watch& w : watchpoints) {
            // Both ranges exclude their end. A store at 0x40010 covers up to 0x40013, so it hits a
            // 1-byte watch at 0x40012, and the stop reports 0x40012, the higher of the two starts.
            bool overlaps = store.address < uint64_t{w.address} + w.length && w.address < uint64_t{store.address} + 4;
            // The pretend core only stores, so read watchpoints never fire.
            if (overlaps && w.kind != WatchKind::Read) {
                StopEvent stop{StopEvent::Reason::Watchpoint};
                stop.address = std::max(store.address, w.address);
                stop.watchKind = w.kind;
                hit = stop;
                break;
            }
        }
    }
    pc += 4;
    reg(ArmRegister::Pc) = pc >= kFlashBase + kFlashSize ? kFlashBase : pc;
    ++instructionsRun;
    return hit;
}

StopEvent FakeTarget::resume(ResumeMode mode, const std::function<bool()>& interrupted) {
    resumes.push_back(mode);
    // A scripted stop answers a step or a continue alike, without running an instruction or
    // calling onContinue.
    if (!scriptedStops.empty()) {
        StopEvent stop = scriptedStops.front();
        scriptedStops.pop_front();
        return stop;
    }
    if (mode == ResumeMode::Step) {
        if (auto hit = execute()) return *hit;
        return StopEvent{StopEvent::Reason::Step};
    }
    if (onContinue) onContinue();
    for (uint64_t n = 0;; ++n) {
        uint32_t pc = reg(ArmRegister::Pc);
        // The first instruction is exempt, so that a continue from a breakpoint gets off it;
        // coming round to it again stops.
        if (n > 0 && breakpoints.contains(pc)) {
            StopEvent stop{StopEvent::Reason::Breakpoint};
            stop.address = pc;
            return stop;
        }
        // Also polled at n = 0, so an interrupt already waiting stops the core before it runs
        // anything. pollEvery must not be 0.
        if (n % pollEvery == 0 && interrupted()) return StopEvent{StopEvent::Reason::Interrupted};
        // Tested after breakpoints and interrupts, which therefore win on the last round. A budget
        // of 256 lets 256 instructions run.
        if (n >= instructionBudget) {
            StopEvent stop{StopEvent::Reason::Exited};
            stop.exitCode = 0;
            return stop;
        }
        if (auto hit = execute()) return *hit;
    }
}

}  // namespace vostrel::gdb::test
