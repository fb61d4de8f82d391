// ArmInstruction.h - an ARMv4T instruction, ARM or Thumb, decoded into its
// fields once, for every part that reads machine code: the engine's block
// analysis and the instructions it runs on the host, the polling loop's
// run over ranges, the alignment checks, the stack bound's frame walk.
//
// A Thumb instruction decodes to the ARM instruction that does what it
// does (PUSH as STMDB sp!, LSL Rd, Rs as MOVS Rd, Rd, LSL Rs), with
// `thumb` set: only where it reads the PC does it differ, as the PC reads
// 4 ahead (word aligned for PC-relative loads and ADD Rd, PC).
#pragma once

#include <cstdint>

namespace vostrel::arm {

enum class Class : uint8_t {
    DataProcessing,
    Multiply,          // MUL, MLA
    MultiplyLong,      // UMULL, UMLAL, SMULL, SMLAL
    Swap,              // SWP, SWPB
    SingleTransfer,    // LDR, STR, LDRB, STRB (and the T forms)
    HalfwordTransfer,  // LDRH, STRH, LDRSB, LDRSH
    BlockTransfer,     // LDM, STM (Thumb: PUSH, POP, LDMIA, STMIA)
    Branch,            // B, BL (Thumb: the BL pair as one)
    BranchExchange,    // BX
    SoftwareInterrupt,
    Coprocessor,       // CDP, MRC, MCR, LDC, STC: undefined on a core without one
    StatusToRegister,  // MRS
    RegisterToStatus,  // MSR
    ThumbLinkPrefix,   // the first half of a Thumb BL alone: LR = PC + offset
    ThumbLinkSuffix,   // the second half alone: PC = LR + offset, LR = the return
    Undefined,         // the undefined space, and what this core does not have
};

enum class Opcode : uint8_t { And, Eor, Sub, Rsb, Add, Adc, Sbc, Rsc, Tst, Teq, Cmp, Cmn, Orr, Mov, Bic, Mvn };

// TST, TEQ, CMP, CMN: flags only, no result register.
constexpr bool isTest(Opcode op) { return op >= Opcode::Tst && op <= Opcode::Cmn; }
// MOV and MVN: no first operand.
constexpr bool isMove(Opcode op) { return op == Opcode::Mov || op == Opcode::Mvn; }
// ADC, SBC, RSC: the carry flag in.
constexpr bool usesCarry(Opcode op) { return op >= Opcode::Adc && op <= Opcode::Rsc; }
// The operations whose C flag is the shifter's carry out, V kept.
constexpr bool isLogical(Opcode op) {
    return op <= Opcode::Eor || op == Opcode::Tst || op == Opcode::Teq || op >= Opcode::Orr;
}

enum class Shift : uint8_t { Lsl, Lsr, Asr, Ror, Rrx };

// The second operand of data processing and MSR, or the offset of a
// transfer.
struct Operand {
    enum class Form : uint8_t { Immediate, ShiftedByImmediate, ShiftedByRegister };
    Form form = Form::Immediate;
    uint32_t immediate = 0;  // the value, already rotated
    uint8_t rotation = 0;    // the rotation of data processing's 8-bit immediate: 0 keeps C
    uint8_t rm = 0;
    Shift shift = Shift::Lsl;
    // By immediate: 0-31 for LSL, 1-32 for LSR and ASR (the encoding's 0
    // means 32), 1-31 for ROR, 0 for RRX (the encoding's ROR #0).
    uint8_t amount = 0;
    uint8_t rs = 0;  // by register: its bottom byte is the amount
    bool isRegister() const { return form != Form::Immediate; }
};

struct Instruction {
    Class kind = Class::Undefined;
    uint8_t condition = 0xE;  // 0xE: always; 0xF: the unconditional space, undefined on this core
    bool thumb = false;
    uint8_t size = 4;  // bytes: 2 for Thumb, 4 for the BL pair
    // Registers, as each class names them:
    // data processing: rd the result, rn the first operand;
    // MUL, MLA: rd the product, rn the addend, rm and rs the factors;
    // long multiplies: rd the high word, rn the low word (the addend too);
    // transfers: rd the data register, rn the base; SWP: rm the stored one;
    // BX: rm; MRS: rd; MSR: the operand.
    uint8_t rd = 0, rn = 0, rm = 0, rs = 0;
    Opcode opcode = Opcode::And;
    bool setFlags = false;  // S
    Operand operand;        // data processing, MSR, the offset of single and halfword transfers
    // Multiplies.
    bool accumulate = false;
    bool signedMultiply = false;
    // Transfers.
    bool load = false;
    uint8_t width = 4;  // bytes per access
    bool signedLoad = false;
    bool up = true;           // the offset added, or an LDM/STM going up
    bool preIndexed = true;   // the offset applied before the access, or the LDM/STM's "before"
    bool writeBack = false;   // the base written back (always for post-indexed single transfers)
    // Single transfers: the T forms (post-indexed with W). LDM/STM: the
    // ^ (the user bank, or with the PC loaded the SPSR restored).
    bool forceUser = false;
    uint16_t registers = 0;  // LDM/STM's list
    uint8_t count = 0;       // the words or values moved: the list's size, or 1
    // Branches: the target is the PC as read (address + 8, Thumb + 4) plus offset.
    bool link = false;
    int32_t offset = 0;
    // Status register transfers: the SPSR or the CPSR, and MSR's fields (bits 19-16).
    bool spsr = false;
    uint8_t fields = 0;
    bool writesPc = false;  // a branch, or r15 loaded or computed
};

Instruction decodeArm(uint32_t word);
// `next`: the halfword after, which completes a BL's first half (0: none).
Instruction decodeThumb(uint16_t half, uint16_t next = 0);

}  // namespace vostrel::arm
