/*
 * Computes the vector, status register and link register of an exception entry from the values
 * passed in, and puts exceptions and modes into words. Nothing here touches the core: the caller
 * has to apply the returned entry and keep the old status register for the SPSR.
 */
#include "Exceptions.h"

namespace vostrel::emu {

ExceptionEntry exceptionEntry(Exception exception, uint32_t cpsr, uint32_t pc) {
    const bool thumb = cpsr & psr::kThumb;
    // An undefined instruction or SWI at 0x100 thus returns to 0x104 from ARM state and to 0x102
    // from Thumb.
    const uint32_t next = pc + (thumb ? 2 : 4);  // the instruction after the one at pc
    uint32_t vector = 0, newMode = mode::kSupervisor, lr = 0;
    bool maskFiq = false;
    switch (exception) {
    case Exception::Reset: vector = 0x00; newMode = mode::kSupervisor; maskFiq = true; break;
    case Exception::Undefined: vector = 0x04; newMode = mode::kUndefined; lr = next; break;
    case Exception::SoftwareInterrupt: vector = 0x08; newMode = mode::kSupervisor; lr = next; break;
    // Both aborts save an address a fixed distance past the instruction, in
    // either state: +4 for a fetch, +8 for a data access.
    case Exception::PrefetchAbort: vector = 0x0C; newMode = mode::kAbort; lr = pc + 4; break;
    case Exception::DataAbort: vector = 0x10; newMode = mode::kAbort; lr = pc + 8; break;
    // Here pc has not run yet, and the saved value is 4 past it in both states, so a handler
    // returns with SUBS PC, LR, #4 whichever state was interrupted.
    case Exception::Irq: vector = 0x18; newMode = mode::kIrq; lr = pc + 4; break;
    case Exception::Fiq: vector = 0x1C; newMode = mode::kFiq; lr = pc + 4; maskFiq = true; break;
    }
    // Handlers start in ARM state with IRQs masked, while the condition flags and an already set
    // FIQ mask survive. From 0x30 (User, Thumb) an IRQ gives 0x92 and an FIQ 0xD1.
    uint32_t newCpsr = (cpsr & ~(mode::kMask | psr::kThumb)) | newMode | psr::kIrqMask;
    if (maskFiq) newCpsr |= psr::kFiqMask;
    return {vector, newCpsr, lr};
}

const char* exceptionName(Exception exception) {
    switch (exception) {
    case Exception::Reset: return "reset";
    case Exception::Undefined: return "undefined instruction";
    case Exception::SoftwareInterrupt: return "software interrupt";
    case Exception::PrefetchAbort: return "prefetch abort";
    case Exception::DataAbort: return "data abort";
    case Exception::Irq: return "IRQ";
    case Exception::Fiq: return "FIQ";
    }
    return "exception";
}

const char* defaultHandlerName(Exception exception) {
    switch (exception) {
    case Exception::Reset: return "reset entry";
    case Exception::Undefined: return "Undefined_Handler";
    case Exception::SoftwareInterrupt: return "SWI_Handler";
    case Exception::PrefetchAbort: return "Prefetch_Handler";
    case Exception::DataAbort: return "Abort_Handler";
    case Exception::Irq: return "IRQ_Handler";
    case Exception::Fiq: return "FIQ_Handler";
    }
    return "handler";
}

const char* modeName(uint32_t cpsr) {
    // Only the low five bits count, so 0x600000D3 is Supervisor whatever its flags and masks.
    switch (cpsr & mode::kMask) {
    case mode::kUser: return "User";
    case mode::kFiq: return "FIQ";
    case mode::kIrq: return "IRQ";
    case mode::kSupervisor: return "Supervisor";
    case mode::kAbort: return "Abort";
    case mode::kUndefined: return "Undefined";
    case mode::kSystem: return "System";
    default: return "invalid";
    }
}

}  // namespace vostrel::emu
