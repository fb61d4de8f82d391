/*
 * Carries out the register and memory accesses of an instruction run on the host, passing each to
 * HostBus. Registers are those of the current mode, except that userReg and setUserReg switch
 * modes for a moment to reach the User bank. Loads and stores try the register window first, then
 * memory, and tell the watchpoints of SRAM accesses, which the engine's own hooks do not see.
 */
#include "HostCore.h"

#include "EngineRegisters.h"
#include "Exceptions.h"
#include "MemoryMap.h"

namespace vostrel::emu {
namespace {
// User and System share one set of registers and have no SPSR, so spsr returns nothing in them.
bool bankless(uint32_t cpsr) {
    const uint32_t m = cpsr & mode::kMask;
    return m == mode::kUser || m == mode::kSystem;
}
}  // namespace

uint32_t HostCore::reg(unsigned n) const { return bus_.readRegister(kGeneralRegisters[n]); }

void HostCore::setReg(unsigned n, uint32_t value) { bus_.writeRegister(kGeneralRegisters[n], value); }

// The User registers r8-r14, reached by going through System mode, which
// banks none of them, and back.
uint32_t HostCore::userReg(unsigned n) const {
    const uint32_t saved = cpsr();
    if (n < 8 || bankless(saved)) return reg(n);
    // Only the mode bits change: 0x92 (IRQ mode, IRQ masked) becomes 0x9F. Writing saved back
    // afterwards restores the caller's bank.
    bus_.writeRegister(UC_ARM_REG_CPSR, (saved & ~mode::kMask) | mode::kSystem);
    const uint32_t value = reg(n);
    bus_.writeRegister(UC_ARM_REG_CPSR, saved);
    return value;
}

void HostCore::setUserReg(unsigned n, uint32_t value) {
    const uint32_t saved = cpsr();
    if (n < 8 || bankless(saved)) return setReg(n, value);
    bus_.writeRegister(UC_ARM_REG_CPSR, (saved & ~mode::kMask) | mode::kSystem);
    // Must stay between the two mode switches, or the value would land in the interrupted mode's
    // own register.
    setReg(n, value);
    bus_.writeRegister(UC_ARM_REG_CPSR, saved);
}

void HostCore::setPc(uint32_t value) {
    const bool thumb = cpsr() & psr::kThumb;
    // For 0x8002, Thumb state writes 0x8003 and ARM state 0x8000.
    bus_.writeRegister(UC_ARM_REG_PC, thumb ? value | 1u : value & ~3u);  // bit 0 keeps the state
}

uint32_t HostCore::cpsr() const { return bus_.readRegister(UC_ARM_REG_CPSR); }

void HostCore::setCpsr(uint32_t value) { bus_.writeRegister(UC_ARM_REG_CPSR, value); }

std::optional<uint32_t> HostCore::spsr() const {
    if (bankless(cpsr())) return std::nullopt;
    return bus_.readRegister(UC_ARM_REG_SPSR);
}

std::optional<uint32_t> HostCore::load(uint32_t address, unsigned width) {
    if (inRegisterWindow(address)) return bus_.windowRead(address, width, index_);
    if (!inMemory(address, width)) return std::nullopt;
    // Window accesses have returned by now, so watchpoints hear only of SRAM; flash loads are not
    // reported.
    if (inSram(address, width)) bus_.sramAccessed(false, address, width);
    return bus_.fetch(address, width);
}

bool HostCore::store(uint32_t address, unsigned width, uint32_t value) {
    if (inRegisterWindow(address)) {
        bus_.windowWrite(address, width, value, index_);
        return true;
    }
    if (!inSram(address, width)) return false;  // flash does not take stores
    bus_.sramAccessed(true, address, width);
    bus_.storeSram(address, width, value);
    return true;
}

}  // namespace vostrel::emu
