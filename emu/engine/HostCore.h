// HostCore.h - the core as Armv4Execute sees it while the host runs an
// instruction in the engine's place (HostRun.cpp): the engine's registers,
// memory as the core's bus has it, register-window accesses at the
// instruction's time. It reaches the Machine only through HostBus, the few
// things such an instruction may do, and nothing else of its state.
#pragma once

#include <cstdint>
#include <optional>

#include "Armv4Execute.h"

namespace vostrel::emu {

// What the Machine lends an instruction run on the host.
class HostBus {
public:
    // A register as the engine numbers it (UC_ARM_REG_*), in the current mode.
    virtual uint32_t readRegister(int id) const = 0;
    virtual void writeRegister(int id, uint32_t value) = 0;
    // `bytes` little-endian bytes of flash, its alias or SRAM.
    virtual uint32_t fetch(uint32_t address, unsigned bytes) const = 0;
    // A store into SRAM; the engine forgets code it translated from there.
    virtual void storeSram(uint32_t address, unsigned width, uint32_t value) = 0;
    // A load or store of SRAM, for the watchpoints.
    virtual void sramAccessed(bool write, uint32_t address, unsigned width) = 0;
    // A register-window access by the current block's instruction `index`.
    virtual uint32_t windowRead(uint32_t address, unsigned width, unsigned index) = 0;
    virtual void windowWrite(uint32_t address, unsigned width, uint32_t value, unsigned index) = 0;

protected:
    ~HostBus() = default;
};

class HostCore final : public Armv4Core {
public:
    // `index`: the instruction's place in the block running now.
    HostCore(HostBus& bus, unsigned index) : bus_(bus), index_(index) {}
    uint32_t reg(unsigned n) const override;
    void setReg(unsigned n, uint32_t value) override;
    uint32_t userReg(unsigned n) const override;
    void setUserReg(unsigned n, uint32_t value) override;
    void setPc(uint32_t value) override;
    uint32_t cpsr() const override;
    void setCpsr(uint32_t value) override;
    std::optional<uint32_t> spsr() const override;
    std::optional<uint32_t> load(uint32_t address, unsigned width) override;
    bool store(uint32_t address, unsigned width, uint32_t value) override;

private:
    HostBus& bus_;
    unsigned index_;
};

}  // namespace vostrel::emu
