// Exceptions.h - the ARM7TDMI's exception entry, done on the host side:
// the engine reports an exception but never takes its vector itself.
#pragma once

#include <cstdint>

namespace vostrel::emu {

namespace mode {
constexpr uint32_t kUser = 0x10;
constexpr uint32_t kFiq = 0x11;
constexpr uint32_t kIrq = 0x12;
constexpr uint32_t kSupervisor = 0x13;
constexpr uint32_t kAbort = 0x17;
constexpr uint32_t kUndefined = 0x1B;
constexpr uint32_t kSystem = 0x1F;
constexpr uint32_t kMask = 0x1F;
}  // namespace mode

namespace psr {
constexpr uint32_t kThumb = 1u << 5;
constexpr uint32_t kFiqMask = 1u << 6;
constexpr uint32_t kIrqMask = 1u << 7;
// At reset: Supervisor mode, ARM state, IRQ and FIQ masked.
constexpr uint32_t kReset = mode::kSupervisor | kIrqMask | kFiqMask;
}  // namespace psr

enum class Exception { Reset, Undefined, SoftwareInterrupt, PrefetchAbort, DataAbort, Irq, Fiq };

struct ExceptionEntry {
    uint32_t vector;  // where the core goes
    uint32_t cpsr;    // its new status register
    uint32_t lr;      // the link register of the new mode
};

// The entry into `exception` raised by the instruction at `pc` (for IRQ and
// FIQ: the next instruction to run) while the status register was `cpsr`.
// The old status register becomes the new mode's SPSR.
ExceptionEntry exceptionEntry(Exception exception, uint32_t cpsr, uint32_t pc);

const char* exceptionName(Exception exception);   // "undefined instruction"
const char* defaultHandlerName(Exception exception);  // "Undefined_Handler"
const char* modeName(uint32_t cpsr);              // "System", or "invalid"

}  // namespace vostrel::emu
