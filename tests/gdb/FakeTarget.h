// FakeTarget.h - a DebugTarget small enough to reason about in a test: a
// register file, flash/SRAM/register-window memory, and a pretend core
// whose every instruction is 4 bytes of straight-line code (wrapping at the
// end of flash) that may store to memory. Tests script stops, or let the
// pretend core run into breakpoints, watchpoints and Ctrl-C.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "DebugTarget.h"

namespace vostrel::gdb::test {

class FakeTarget final : public DebugTarget {
public:
    static constexpr uint32_t kFlashBase = 0x80000;
    static constexpr uint32_t kFlashSize = 0x10000;
    static constexpr uint32_t kFlashAliasBase = 0x0;  // flash seen again from 0, as on the board
    static constexpr uint32_t kSramBase = 0x40000;
    static constexpr uint32_t kSramSize = 0x1000;
    static constexpr uint32_t kWindowBase = 0xFFFF0000;  // to the top of the address space
    static constexpr uint32_t kWindowSize = 0x10000;
    // Reset-like: System mode with IRQ and FIQ masked, sp at the top of the
    // system stack, pc at the first word of flash.
    static constexpr uint32_t kInitialCpsr = 0xDF;
    static constexpr uint32_t kInitialSp = 0x40200;

    FakeTarget();

    uint32_t readRegister(ArmRegister reg) override;
    void writeRegister(ArmRegister reg, uint32_t value) override;
    bool readMemory(uint32_t address, std::span<uint8_t> out) override;
    bool writeMemory(uint32_t address, std::span<const uint8_t> data) override;
    StopEvent resume(ResumeMode mode, const std::function<bool()>& interrupted) override;
    bool setBreakpoint(uint32_t address, bool set) override;
    bool setWatchpoint(uint32_t address, uint32_t length, WatchKind kind, bool set) override;
    void kill() override { killed = true; }

    // The word flash holds at `address` from the start (a pattern that
    // differs at every word).
    static uint32_t initialFlashWord(uint32_t address);
    uint32_t word(uint32_t address);  // any mapped address; 0 if unmapped
    uint32_t& reg(ArmRegister r) { return registers[static_cast<unsigned>(r)]; }

    struct Watch {
        uint32_t address, length;
        WatchKind kind;
        bool operator==(const Watch&) const = default;
    };
    struct Store {
        uint32_t address, value;  // value goes up by one at each store, so it always changes memory
    };

    std::array<uint32_t, kArmRegisterCount> registers{};
    std::deque<StopEvent> scriptedStops;    // resume() returns these first, one a call
    std::map<uint32_t, Store> storesAt;     // pc -> the store the instruction there makes
    uint64_t instructionBudget = 1'000'000;  // a continue that runs this long ends the program
    unsigned pollEvery = 64;                 // instructions between calls of `interrupted`
    size_t breakpointRoom = SIZE_MAX;
    size_t watchpointSlots = 2;
    std::function<void()> onContinue;        // called as each unscripted continue starts

    std::set<uint32_t> breakpoints;
    std::vector<Watch> watchpoints;
    std::vector<ResumeMode> resumes;
    uint64_t instructionsRun = 0;
    bool killed = false;

private:
    enum class Area { None, Flash, FlashAlias, Sram, Window };
    static Area areaOf(uint32_t address, size_t length);
    // Flash and the register window are read-only here, so their bytes
    // come from formulas and a fake costs nothing to make.
    static uint8_t readOnlyByte(uint32_t address);
    // Runs the instruction at pc; the watchpoint it hit, if any.
    std::optional<StopEvent> execute();

    std::vector<uint8_t> sram_ = std::vector<uint8_t>(kSramSize, 0);
};

}  // namespace vostrel::gdb::test
