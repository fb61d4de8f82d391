// Armv4Execute.h - single ARM instructions run on the host the way an
// ARM7TDMI runs them. The engine's one ARMv4T model (Unicorn's TI925T) runs
// some instructions as a later ARM core does; docs/engine.md ("Where the core
// is an ARM7TDMI and not the engine") lists them, and these are they:
// - unaligned transfers: a word load rotates the aligned word, a store goes
//   to the aligned word, LDM/STM ignore the low address bits, LDRH at an
//   odd address rotates the aligned halfword, LDRSH there sign-extends the
//   addressed byte, SWP rotates its load and stores aligned;
// - the PC read as the instruction's address + 12 by data processing with
//   a register-specified shift, by STR of the PC and by STM with the PC
//   (+ 6 for a Thumb store of the PC);
// - LDM/STM with an empty register list (the PC alone, the base moved by
//   0x40), STM with write-back storing its base after the first register
//   (the written-back value), and the old compare forms with Rd = 15 (SPSR
//   into CPSR);
// - every coprocessor instruction: undefined, as the core has none;
// - the base-updated abort model: a transfer that aborts still writes
//   its base back, and an LDM keeps its base from the words it loaded.
#pragma once

#include <cstdint>
#include <optional>

namespace vostrel::emu {

// The core and its memory as an instruction run on the host sees them.
class Armv4Core {
public:
    virtual ~Armv4Core() = default;
    virtual uint32_t reg(unsigned n) const = 0;  // r0-r14 of the current mode
    virtual void setReg(unsigned n, uint32_t value) = 0;
    virtual uint32_t userReg(unsigned n) const = 0;  // r8-r14 of User mode (LDM/STM with ^)
    virtual void setUserReg(unsigned n, uint32_t value) = 0;
    virtual void setPc(uint32_t value) = 0;  // a branch; bit 0 or bits 0-1 are ignored by the state
    virtual uint32_t cpsr() const = 0;
    virtual void setCpsr(uint32_t value) = 0;
    virtual std::optional<uint32_t> spsr() const = 0;  // none in User and System mode
    // Aligned accesses of 1, 2 or 4 bytes, each one bus access with its side
    // effects; nullopt or false: the access aborts.
    virtual std::optional<uint32_t> load(uint32_t address, unsigned width) = 0;
    virtual bool store(uint32_t address, unsigned width, uint32_t value) = 0;
};

struct Armv4Outcome {
    enum class Kind : uint8_t {
        Done,       // run (or skipped by its condition); the PC moved on unless it branched
        Undefined,  // takes the undefined-instruction exception
        DataAbort,  // takes a data abort at `address`
        NotMine,    // none of the instructions this runs: the engine's to run
    };
    Kind kind = Kind::Done;
    uint32_t address = 0;
    bool branched = false;  // the instruction wrote the PC
};

// `address` is the instruction's own address.
Armv4Outcome executeArm(uint32_t word, uint32_t address, Armv4Core& core);
// A Thumb load or store (thumbTransferAsArm), run as its ARM form with the
// PC stored as the Thumb instruction's address + 6.
Armv4Outcome executeThumb(uint16_t half, uint32_t address, Armv4Core& core);

// Whether the engine would run this ARM instruction unlike an ARM7TDMI
// whatever the data: the PC + 12 cases, empty lists, the compare forms
// with Rd = 15, coprocessor instructions.
bool engineMisruns(uint32_t word);
// The same for Thumb code: LDMIA/STMIA with an empty list, and STMIA
// storing its base after the first register.
bool engineMisrunsThumb(uint16_t half);

// The ARM instruction that does what a Thumb load or store does (same
// registers, offsets and widths; PUSH and POP as STMDB and LDMIA on sp),
// for running an unaligned Thumb transfer with executeArm; nullopt for any
// other halfword and for PC-relative loads (always aligned).
std::optional<uint32_t> thumbTransferAsArm(uint16_t half);

// The base register's value after an aborted transfer with write-back, as
// the ARM7TDMI leaves it; nullopt when the instruction writes no base back.
struct BaseWrite {
    unsigned reg;
    uint32_t value;
};
std::optional<BaseWrite> abortedBaseWrite(uint32_t word, const Armv4Core& core);

}  // namespace vostrel::emu
