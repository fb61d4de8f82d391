// EngineRegisters.h - for the Machine's own source files: the engine's
// numbers of the core's registers, and the check of a set-up call.
#pragma once

#include <unicorn/unicorn.h>

#include <bit>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vostrel::emu {

// r0-r15 in the current mode, as the engine numbers them.
inline constexpr int kGeneralRegisters[16] = {
    UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};

// r0 up to r(count - 1), in one call to the engine.
inline void readGeneralRegisters(uc_engine* uc, uint32_t* values, unsigned count) {
    int ids[16];
    void* out[16];
    for (unsigned r = 0; r < count; ++r) {
        ids[r] = kGeneralRegisters[r];
        out[r] = &values[r];
    }
    uc_reg_read_batch(uc, ids, out, static_cast<int>(count));
}

// values[r] for each register r (0-15) in `mask`, in one call to the engine.
inline void readRegisterSet(uc_engine* uc, uint32_t mask, uint32_t* values) {
    int ids[16];
    void* out[16];
    int n = 0;
    for (; mask; mask &= mask - 1) {
        const int r = std::countr_zero(mask);
        ids[n] = kGeneralRegisters[r];
        out[n++] = &values[r];
    }
    if (n) uc_reg_read_batch(uc, ids, out, n);
}

// A hook or mapping the board cannot run without.
inline void checkEngine(uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string("emulator set-up: ") + what + ": " + uc_strerror(err));
}

}  // namespace vostrel::emu
