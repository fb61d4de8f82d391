/*
 * Reduces an ARM instruction word to what it touches: the registers and flags it reads and writes,
 * its effect on control flow, and the memory transfer it makes. decodeArm picks a helper by bits
 * 27 to 25, the helper fills in a fresh Instruction, and the condition is added last, so paths
 * that return early leave it out. decodeThumb describes the memory transfer and nothing else.
 * addressesOf turns such a transfer, with the registers from before the instruction, into a range
 * of addresses, and accessMatches compares one access with that range.
 */
#include "ArmDecode.h"

#include <bit>

#include "BarrelShifter.h"

namespace vostrel::emu {
namespace {

constexpr RegisterMask kPc = reg(15);

// Operand 2 of data processing: the registers it reads, and whether the
// shifter's carry-out replaces C (for the logical operations with S).
enum class CarryOut { Keeps, Sets, MaySet };

// Adds the operand's registers to in.reads and leaves the flag masks of C as a result to the
// caller, which alone knows whether the instruction sets flags. An immediate with rotation field 0
// keeps C; any other rotation replaces it.
CarryOut shifterOperand(uint32_t word, Instruction& in) {
    if (bit(word, 25)) return bits(word, 11, 8) == 0 ? CarryOut::Keeps : CarryOut::Sets;  // rotated immediate
    in.reads |= reg(bits(word, 3, 0));
    if (bit(word, 4)) {
        in.reads |= reg(bits(word, 11, 8));  // shift by register: an amount of 0 keeps C
        return CarryOut::MaySet;
    }
    // ROR with an amount field of 0 encodes RRX, which shifts C into bit 31, so C is an input even
    // when no flags are set.
    const bool rrx = bits(word, 6, 5) == 3 && bits(word, 11, 7) == 0;
    if (rrx) in.reads |= kFlagC;
    // Only LSL #0 has all seven bits clear. LSR #0 and ASR #0 encode a shift by 32 and do replace
    // C.
    return bits(word, 11, 5) == 0 ? CarryOut::Keeps : CarryOut::Sets;  // LSL #0 keeps C
}

Instruction dataProcessing(uint32_t word) {
    Instruction in;
    in.known = true;
    const uint32_t opcode = bits(word, 24, 21);
    const bool setFlags = bit(word, 20);
    const unsigned rn = bits(word, 19, 16);
    const unsigned rd = bits(word, 15, 12);
    const bool test = opcode >= 8 && opcode <= 11;   // TST TEQ CMP CMN
    const bool move = opcode == 13 || opcode == 15;  // MOV MVN
    const bool carryIn = opcode == 5 || opcode == 6 || opcode == 7;  // ADC SBC RSC
    // AND, EOR, TST, TEQ, ORR, MOV, BIC and MVN take C from the shifter and leave V alone; the
    // other opcodes set all four flags from the adder.
    const bool logical = opcode <= 1 || opcode == 8 || opcode == 9 || opcode >= 12;
    if (test && !setFlags) {  // the status register transfers live here
        in.known = false;
        return in;
    }
    const CarryOut carry = shifterOperand(word, in);
    // MOV and MVN ignore the Rn field, so counting it would invent a dependency.
    if (!move) in.reads |= reg(rn);
    if (carryIn) in.reads |= kFlagC;
    if (setFlags) {
        if (!logical) {
            in.writes |= kFlags;
        } else {
            in.writes |= kFlagN | kFlagZ;  // V stays
            if (carry == CarryOut::Sets) in.writes |= kFlagC;
            // With an amount of 0 the old C survives, so C is an input as well as a result. Listed
            // as written only, an earlier value of C would look dead here although it can still
            // come through.
            if (carry == CarryOut::MaySet) in.writes |= kFlagC, in.reads |= kFlagC;
        }
    }
    // The four compares have no destination; their Rd field must not count as a write.
    if (!test) {
        in.writes |= reg(rd);
        if (rd == 15) {
            in.writesPc = true;
            if (setFlags) in.sideEffects = true;  // MOVS pc, lr: exception return
        }
    }
    return in;
}

// Rd sits in bits 19 to 16 here, where data processing has Rn. MLA r0, r1, r2, r3 has 0 there, 3
// in bits 15 to 12, 2 in bits 11 to 8 and 1 in bits 3 to 0.
Instruction multiply(uint32_t word) {
    Instruction in;
    in.known = true;
    in.reads = reg(bits(word, 3, 0)) | reg(bits(word, 11, 8));
    if (bit(word, 23)) {  // long: RdHi, RdLo
        in.writes = reg(bits(word, 19, 16)) | reg(bits(word, 15, 12));
        // The long accumulate adds to the old RdHi:RdLo, so both halves are read before they are
        // written.
        if (bit(word, 21)) in.reads |= in.writes;
    } else {
        in.writes = reg(bits(word, 19, 16));
        if (bit(word, 21)) in.reads |= reg(bits(word, 15, 12));
    }
    if (bit(word, 20)) in.writes |= kFlagN | kFlagZ;  // C and V stay (as the engine does)
    return in;
}

Instruction swap(uint32_t word) {
    Instruction in;
    in.known = true;
    const unsigned rn = bits(word, 19, 16);
    in.reads = reg(rn) | reg(bits(word, 3, 0));
    in.writes = reg(bits(word, 15, 12));
    MemoryOp op;
    // Both directions are set, so that accessMatches accepts the read and the write of the one
    // instruction.
    op.load = op.store = true;
    op.width = bit(word, 22) ? 1 : 4;
    op.base = rn;
    in.memory = op;
    return in;
}

// The part a single-register load or store shares whatever its form: the
// data register read or written, the base written back, a load into the pc.
Instruction withTransfer(Instruction in, const MemoryOp& op, uint32_t word) {
    // Expects the offset register to be in in.reads already, as the callers put it there; this
    // adds the base and the data register.
    const unsigned rd = bits(word, 15, 12);
    in.reads |= reg(op.base);
    if (op.load) in.writes |= reg(rd);
    else in.reads |= reg(rd);
    // Post-indexing writes the base back whatever bit 21 says: LDR r0, [r1], #4 writes both r0 and
    // r1. With pre-indexing, bit 21 decides.
    if (!op.preIndexed || bit(word, 21)) in.writes |= reg(op.base);
    if (op.load && rd == 15) in.writesPc = true;
    in.memory = op;
    return in;
}

Instruction halfwordTransfer(uint32_t word) {
    Instruction in;
    const uint32_t sh = bits(word, 6, 5);
    const bool load = bit(word, 20);
    if (!load && sh != 1) return in;  // LDRD/STRD do not exist on this core
    in.known = true;
    MemoryOp op;
    op.load = load;
    op.store = !load;
    // Value 2 is the signed byte, 1 and 3 are the unsigned and signed halfword. The sign extension
    // is not recorded, as it does not change which bytes are touched.
    op.width = sh == 2 ? 1 : 2;
    op.base = bits(word, 19, 16);
    op.up = bit(word, 23);
    op.preIndexed = bit(word, 24);
    if (bit(word, 22)) {
        // The offset is split around the fixed bits: 0x1A is stored as 1 in bits 11 to 8 and 0xA
        // in bits 3 to 0.
        op.immediate = (bits(word, 11, 8) << 4) | bits(word, 3, 0);
    } else {
        op.registerOffset = true;
        op.offsetRegister = bits(word, 3, 0);
        in.reads |= reg(op.offsetRegister);
    }
    return withTransfer(in, op, word);
}

Instruction singleTransfer(uint32_t word) {
    Instruction in;
    in.known = true;
    MemoryOp op;
    const bool load = bit(word, 20);
    op.load = load;
    op.store = !load;
    op.width = bit(word, 22) ? 1 : 4;
    op.base = bits(word, 19, 16);
    op.up = bit(word, 23);
    op.preIndexed = bit(word, 24);
    // The sense is the reverse of data processing: a set bit 25 means a register offset here, an
    // immediate there.
    if (bit(word, 25)) {
        op.registerOffset = true;
        op.offsetRegister = bits(word, 3, 0);
        op.shiftAmount = bits(word, 11, 7);
        switch (bits(word, 6, 5)) {
        case 0: op.shift = MemoryOp::Shift::Lsl; break;
        case 1: op.shift = MemoryOp::Shift::Lsr; break;
        case 2: op.shift = MemoryOp::Shift::Asr; break;
        // An amount of 0 is RRX rather than a rotation by nothing, and it makes the address depend
        // on C.
        default: op.shift = op.shiftAmount == 0 ? MemoryOp::Shift::Rrx : MemoryOp::Shift::Ror; break;
        }
        in.reads |= reg(op.offsetRegister);
        if (op.shift == MemoryOp::Shift::Rrx) in.reads |= kFlagC;
    } else {
        op.immediate = bits(word, 11, 0);
    }
    return withTransfer(in, op, word);
}

Instruction blockTransfer(uint32_t word) {
    Instruction in;
    in.known = true;
    MemoryOp op;
    op.form = MemoryOp::Form::Multiple;
    const bool load = bit(word, 20);
    const uint32_t list = bits(word, 15, 0);
    op.load = load;
    op.store = !load;
    op.base = bits(word, 19, 16);
    // The count alone is enough for the address range, since the registers occupy consecutive
    // words whichever they are.
    op.count = static_cast<unsigned>(std::popcount(list));
    op.increment = bit(word, 23);
    op.before = bit(word, 24);
    in.reads |= reg(op.base);
    // Bit n of the list stands for register n, the same layout as the low 16 bits of a
    // RegisterMask, so it can be merged without translation.
    if (load) in.writes |= list;
    else in.reads |= list;
    if (bit(word, 21)) in.writes |= reg(op.base);
    if (load && (list & kPc)) in.writesPc = true;
    if (bit(word, 22)) in.sideEffects = true;  // user bank or SPSR restore
    if (op.count == 0) in.known = false;       // unpredictable
    in.memory = op;
    return in;
}

// The shift's enumerators have to keep the numbers barrelShift uses for its types, as they are
// cast straight across. RRX is the exception: it goes in as type 3 with amount 0, and needs C from
// bit 29 of the CPSR.
uint32_t shifted(const MemoryOp& op, uint32_t value, uint32_t cpsr) {
    const bool rrx = op.shift == MemoryOp::Shift::Rrx;  // ROR #0
    const unsigned type = rrx ? 3 : static_cast<unsigned>(op.shift);
    return barrelShift(value, type, rrx ? 0 : op.shiftAmount, false, (cpsr >> 29) & 1u).value;
}

}  // namespace

Instruction decodeArm(uint32_t word, uint32_t address) {
    Instruction in;
    const uint32_t condition = bits(word, 31, 28);
    if (condition == 0xF) return in;  // unconditional space: nothing on v4T
    const uint32_t group = bits(word, 27, 25);
    switch (group) {
    case 0:
        // BX has to be tested first: its word also fits the MRS/MSR pattern further down (bits 24
        // and 23 equal to 2, bit 20 clear). The words with bits 7 and 4 both set come before data
        // processing for a like reason, as no shifter operand has that form.
        if ((word & 0x0FFFFFF0u) == 0x012FFF10u) {  // BX
            in.known = true;
            in.reads = reg(bits(word, 3, 0));
            in.writesPc = true;
        } else if (bits(word, 7, 4) == 9 && bits(word, 27, 24) == 0) {
            in = multiply(word);
        } else if (bits(word, 7, 4) == 9 && bits(word, 27, 23) == 2 && bits(word, 21, 20) == 0) {
            in = swap(word);
        } else if (bit(word, 7) && bit(word, 4)) {
            in = bits(word, 6, 5) == 0 ? Instruction{} : halfwordTransfer(word);
        } else if (bits(word, 24, 23) == 2 && !bit(word, 20)) {
            // MRS / MSR
            in.known = true;
            // The masks do not name the register moved; sideEffects is what marks the instruction
            // as more than its masks tell.
            in.sideEffects = true;
        } else {
            in = dataProcessing(word);
        }
        break;
    case 1:
        if (bits(word, 24, 23) == 2 && !bit(word, 20)) {  // MSR immediate
            in.known = true;
            in.sideEffects = true;
        } else {
            in = dataProcessing(word);
        }
        break;
    case 2: in = singleTransfer(word); break;
    case 3:
        if (bit(word, 4)) return in;  // architecturally undefined
        in = singleTransfer(word);
        break;
    case 4: in = blockTransfer(word); break;
    case 5: {
        in.known = true;
        // A direct branch is told by branch and target; writesPc is left for writes through a
        // register or a load.
        in.branch = true;
        in.link = bit(word, 24);
        // Shifting left by 8 brings the sign of the 24-bit field to bit 31, and the arithmetic
        // shift right by 6 leaves the offset times 4. A field of 0xFFFFFE gives -8, so the target
        // is the address of the branch itself.
        const int32_t offset = static_cast<int32_t>(word << 8) >> 6;
        in.target = address + 8 + static_cast<uint32_t>(offset);
        if (in.link) in.writes |= reg(14);
        break;
    }
    default:  // coprocessor transfers and SWI
        in.known = true;
        in.sideEffects = true;
        break;
    }
    in.condition = condition;
    // Any condition but AL counts as reading all four flags, even if it tests one. The writes stay
    // those of an instruction that does run.
    if (condition != 0xE) in.reads |= kFlags;
    return in;
}

// The register masks, known and condition stay at their defaults, and an instruction that
// transfers nothing comes back without a memory operation. Direction and indexing not set below
// rely on the defaults of MemoryOp.
Instruction decodeThumb(uint16_t half, uint32_t /*address*/) {
    Instruction in;
    MemoryOp op;
    const uint32_t h = half;
    if (bits(h, 15, 11) == 0x09) {  // LDR Rd, [PC, #imm8*4]
        op.load = true;
        // Base 15 is resolved in addressesOf, which rounds the Thumb PC down to a word.
        op.base = 15;
        op.immediate = bits(h, 7, 0) * 4;
    } else if (bits(h, 15, 12) == 0x5) {  // register offset
        op.base = bits(h, 5, 3);
        op.registerOffset = true;
        op.offsetRegister = bits(h, 8, 6);
        const uint32_t kind = bits(h, 11, 9);
        static constexpr bool kLoad[8] = {false, false, false, true, true, true, true, true};
        static constexpr unsigned kWidth[8] = {4, 2, 1, 1, 4, 2, 1, 2};
        op.load = kLoad[kind];
        op.width = kWidth[kind];
    } else if (bits(h, 15, 13) == 0x3) {  // word / byte, immediate offset
        op.load = bit(h, 11);
        op.width = bit(h, 12) ? 1 : 4;
        op.base = bits(h, 5, 3);
        // The offset field counts units of the width: 5 means 20 bytes for a word, 5 for a byte.
        op.immediate = bits(h, 10, 6) * op.width;
    } else if (bits(h, 15, 12) == 0x8) {  // halfword, immediate offset
        op.load = bit(h, 11);
        op.width = 2;
        op.base = bits(h, 5, 3);
        op.immediate = bits(h, 10, 6) * 2;
    } else if (bits(h, 15, 12) == 0x9) {  // SP-relative
        op.load = bit(h, 11);
        op.base = 13;
        op.immediate = bits(h, 7, 0) * 4;
    } else if (bits(h, 15, 12) == 0xB && bits(h, 10, 9) == 2) {  // PUSH / POP
        op.form = MemoryOp::Form::Multiple;
        op.load = bit(h, 11);
        op.base = 13;
        // Bit 8 adds one more register, LR for PUSH and PC for POP. PUSH {r4, lr} has count 2 and
        // so starts 8 bytes below SP.
        op.count = static_cast<unsigned>(std::popcount(bits(h, 7, 0))) + (bit(h, 8) ? 1 : 0);
        op.increment = op.load;
        op.before = !op.load;
    } else if (bits(h, 15, 12) == 0xC) {  // LDMIA / STMIA
        op.form = MemoryOp::Form::Multiple;
        op.load = bit(h, 11);
        op.base = bits(h, 10, 8);
        op.count = static_cast<unsigned>(std::popcount(bits(h, 7, 0)));
    } else {
        return in;
    }
    op.store = !op.load;
    in.memory = op;
    return in;
}

// Values 0xE and 0xF both pass, so a caller for whom 0xF is no condition has to sort it out
// beforehand.
bool conditionPasses(uint32_t condition, uint32_t cpsr) {
    const bool n = cpsr >> 31 & 1, z = cpsr >> 30 & 1, c = cpsr >> 29 & 1, v = cpsr >> 28 & 1;
    switch (condition) {
    case 0x0: return z;
    case 0x1: return !z;
    case 0x2: return c;
    case 0x3: return !c;
    case 0x4: return n;
    case 0x5: return !n;
    case 0x6: return v;
    case 0x7: return !v;
    case 0x8: return c && !z;
    case 0x9: return !c || z;
    case 0xA: return n == v;
    case 0xB: return n != v;
    case 0xC: return !z && n == v;
    case 0xD: return z || n != v;
    default: return true;
    }
}

AddressRange addressesOf(const MemoryOp& op, uint32_t instructionAddress, bool thumb,
                         const uint32_t* regs, uint32_t cpsr) {
    // The PC is derived from the instruction's address, so regs needs no entry 15. A Thumb
    // instruction at 0x1002 reads it as 0x1004, an ARM one at 0x1000 as 0x1008.
    auto value = [&](unsigned r) -> uint32_t {
        if (r != 15) return regs[r];
        return thumb ? (instructionAddress + 4) & ~3u : instructionAddress + 8;
    };
    const uint32_t base = value(op.base);
    if (op.form == MemoryOp::Form::Multiple) {
        // The range starts at its lowest address in all four modes. For base 0x1000 and three
        // registers that is 0x1000 (increment after), 0x1004 (increment before), 0xFF4 (decrement
        // before) or 0xFF8 (decrement after).
        const uint32_t bytes = 4 * op.count;
        uint32_t first;
        if (op.increment) first = op.before ? base + 4 : base;
        else first = op.before ? base - bytes : base - bytes + 4;
        return {first, bytes};
    }
    const uint32_t offset = op.registerOffset ? shifted(op, value(op.offsetRegister), cpsr) : op.immediate;
    const uint32_t moved = op.up ? base + offset : base - offset;
    // Post-indexing accesses the unmoved base. The low address bits are kept, so an unaligned
    // address shows in the result.
    return {op.preIndexed ? moved : base, op.width};
}

bool accessMatches(const MemoryOp& op, const AddressRange& range, uint32_t address, unsigned width, bool write) {
    if (write ? !op.store : !op.load) return false;
    // A narrower access passes only at the transfer's first byte.
    if (op.form == MemoryOp::Form::Single) return address == range.first && width <= op.width;
    // The unsigned difference wraps to a huge number for an address below the range, so one
    // comparison covers both ends.
    return width == 4 && address - range.first < range.size && (address - range.first) % 4 == 0;
}

}  // namespace vostrel::emu
