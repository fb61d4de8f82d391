// The Thumb state's decoder: each format as the ARM instruction that does
// what it does (ArmInstruction.h).
#include <bit>

#include "ArmBits.h"
#include "ArmInstruction.h"

namespace vostrel::arm {
namespace {

// Turns Thumb halfwords into the same Instruction form that the ARM decoder produces. decodeThumb
// switches on bits 15-13, and the helpers below either build the equivalent ARM operation from
// registers and operands or pick a format apart further. Registers and scaled constants are
// expanded here, so a reader of the result needs no Thumb encodings. The second halfword matters
// only for the first half of a BL. Encodings that no branch claims keep the initial kind,
// Undefined.
uint8_t low3(uint32_t h, unsigned low) { return static_cast<uint8_t>(bits(h, low + 2, low)); }

// The rotation stays 0, so a logical operation with this operand, such as MOV Rd, #imm, leaves the
// C flag as it was.
Operand immediateOf(uint32_t value) {
    Operand op;
    op.immediate = value;
    return op;
}

// The defaults describe LSL #0, the plain register with the carry kept.
Operand registerOf(unsigned r, Shift shift = Shift::Lsl, unsigned amount = 0) {
    Operand op;
    op.form = Operand::Form::ShiftedByImmediate;
    op.rm = static_cast<uint8_t>(r);
    op.shift = shift;
    op.amount = static_cast<uint8_t>(amount);
    return op;
}

void dataProcessing(Instruction& in, Opcode opcode, bool setFlags, unsigned rd, unsigned rn, Operand operand) {
    in.kind = Class::DataProcessing;
    in.opcode = opcode;
    in.setFlags = setFlags;
    in.rd = static_cast<uint8_t>(rd);
    in.rn = static_cast<uint8_t>(rn);
    in.operand = operand;
    // Only the high register ADD and MOV can pass an rd of 15 here; the other formats have
    // three-bit register fields or name SP.
    in.writesPc = rd == 15 && !isTest(opcode);
}

void singleTransfer(Instruction& in, bool load, unsigned width, bool signedLoad, unsigned rd, unsigned rn,
                    Operand offset) {
    // The kind follows ARM's encoding classes, not the width alone: LDRSB moves one byte but is a
    // HalfwordTransfer.
    in.kind = width == 2 || signedLoad ? Class::HalfwordTransfer : Class::SingleTransfer;
    in.load = load;
    in.width = static_cast<uint8_t>(width);
    in.signedLoad = signedLoad;
    in.rd = static_cast<uint8_t>(rd);
    in.rn = static_cast<uint8_t>(rn);
    // up and preIndexed keep their defaults of true and writeBack its false, so the address is rn
    // plus the offset and the base is unchanged.
    in.operand = offset;
    in.count = 1;
}

// LDMIA/STMIA and PUSH/POP: the base written back.
void blockTransfer(Instruction& in, bool load, unsigned rn, bool up, bool before, uint32_t list) {
    in.kind = Class::BlockTransfer;
    in.load = load;
    in.rn = static_cast<uint8_t>(rn);
    in.up = up;
    in.preIndexed = before;
    in.writeBack = true;
    in.registers = static_cast<uint16_t>(list);
    in.count = static_cast<uint8_t>(std::popcount(list));
    // Bit 15 gets into the list only through POP with the PC, since the list field itself covers
    // r0-r7.
    in.writesPc = load && bit(list, 15);
}

// Format 4: the ALU operations on two low registers, Rd the first operand.
void aluOperation(uint32_t h, Instruction& in) {
    const unsigned rd = low3(h, 0), rs = low3(h, 3);
    Operand byRegister;
    byRegister.form = Operand::Form::ShiftedByRegister;
    byRegister.rm = static_cast<uint8_t>(rd);
    byRegister.rs = static_cast<uint8_t>(rs);
    // Indexed by the operation in bits 9-6, but read only in the default case; the shifts, NEG and
    // MUL are handled by their own cases first.
    static constexpr Opcode kOpcodes[16] = {Opcode::And, Opcode::Eor, Opcode::Mov, Opcode::Mov,
                                            Opcode::Mov, Opcode::Adc, Opcode::Sbc, Opcode::Mov,
                                            Opcode::Tst, Opcode::Rsb, Opcode::Cmp, Opcode::Cmn,
                                            Opcode::Orr, Opcode::And, Opcode::Bic, Opcode::Mvn};
    const uint32_t op = bits(h, 9, 6);
    switch (op) {
    case 0x2: case 0x3: case 0x4: case 0x7: {  // LSL, LSR, ASR, ROR Rd, Rs
        static constexpr Shift kShifts[8] = {Shift::Lsl, Shift::Lsl, Shift::Lsl, Shift::Lsr,
                                             Shift::Asr, Shift::Lsl, Shift::Lsl, Shift::Ror};
        byRegister.shift = kShifts[op];
        // The value shifted is Rd itself, and the bottom byte of Rs gives the amount.
        return dataProcessing(in, Opcode::Mov, true, rd, rd, byRegister);
    }
    // RSB computes the operand minus rn, so rn is Rs and the operand 0: Rd = 0 - Rs.
    case 0x9: return dataProcessing(in, Opcode::Rsb, true, rd, rs, immediateOf(0));  // NEG
    case 0xD:  // MUL Rd, Rs: Rd = Rs * Rd
        in.kind = Class::Multiply;
        in.setFlags = true;
        in.rd = static_cast<uint8_t>(rd);
        in.rm = static_cast<uint8_t>(rs);
        // The old Rd is the multiplier, so its value, not that of Rs, decides how many internal
        // cycles multiplierCost finds.
        in.rs = static_cast<uint8_t>(rd);
        return;
    default: return dataProcessing(in, kOpcodes[op], true, rd, rd, registerOf(rs));
    }
}

// Format 5: ADD, CMP, MOV and BX with a high register.
void highRegister(uint32_t h, Instruction& in) {
    const unsigned rs = bits(h, 6, 3);
    // The top bit of rd lies apart, in bit 7. For 0x4687 the low bits give 7 and bit 7 adds 8, so
    // rd is 15, rs is 0 and the instruction is MOV pc, r0.
    const unsigned rd = low3(h, 0) | (bit(h, 7) ? 8u : 0u);
    switch (bits(h, 9, 8)) {
    // Unlike the low register forms, the high register ADD and MOV leave the flags alone; only CMP
    // sets them.
    case 0: return dataProcessing(in, Opcode::Add, false, rd, rd, registerOf(rs));
    case 1: return dataProcessing(in, Opcode::Cmp, true, rd, rd, registerOf(rs));
    case 2: return dataProcessing(in, Opcode::Mov, false, rd, 0, registerOf(rs));
    default:
        in.kind = Class::BranchExchange;
        in.rm = static_cast<uint8_t>(rs);
        in.writesPc = true;
        return;
    }
}

// Formats 7 and 8: loads and stores with a register offset.
void registerOffset(uint32_t h, Instruction& in) {
    static constexpr bool kLoad[8] = {false, false, false, true, true, true, true, true};
    static constexpr unsigned kWidth[8] = {4, 2, 1, 1, 4, 2, 1, 2};
    static constexpr bool kSigned[8] = {false, false, false, true, false, false, false, true};
    // One column of the three tables per encoding: 3, for instance, is a signed one-byte load,
    // LDRSB, and 5 an unsigned two-byte load, LDRH.
    const uint32_t kind = bits(h, 11, 9);
    singleTransfer(in, kLoad[kind], kWidth[kind], kSigned[kind], low3(h, 0), low3(h, 3), registerOf(low3(h, 6)));
}

void branches(uint32_t h, uint16_t next, Instruction& in) {
    if (bits(h, 15, 12) == 0xD) {
        const auto condition = static_cast<uint8_t>(bits(h, 11, 8));
        // Condition 0xE would mean always, which the unconditional B below already covers; the
        // Instruction stays Undefined.
        if (condition == 0xE) return;  // undefined
        if (condition == 0xF) {
            in.kind = Class::SoftwareInterrupt;
            return;
        }
        in.kind = Class::Branch;
        in.condition = condition;
        in.offset = signExtend(bits(h, 7, 0), 8) * 2;
        in.writesPc = true;
        return;
    }
    switch (bits(h, 15, 11)) {
    case 0x1C:  // B
        in.kind = Class::Branch;
        // The offset counts halfwords: 0x7FE is -2, so -4 bytes, which from address + 4 is a
        // branch to itself.
        in.offset = signExtend(bits(h, 10, 0), 11) * 2;
        in.writesPc = true;
        return;
    case 0x1E:  // BL's first half, with its second the branch
        // With `next` left at 0 this test fails, so a first half decoded alone becomes a
        // ThumbLinkPrefix of 2 bytes.
        if (bits(next, 15, 11) == 0x1F) {
            in.kind = Class::Branch;
            in.link = true;
            in.size = 4;
            // Only the high part carries the sign; the low part is added unsigned. The pair
            // 0xF7FF, 0xFFFE gives -4096 + 4092 = -4, a call to its own address.
            in.offset = signExtend(bits(h, 10, 0), 11) * 4096 + static_cast<int32_t>(bits(next, 10, 0) * 2);
            in.writesPc = true;
        } else {
            in.kind = Class::ThumbLinkPrefix;
            in.offset = signExtend(bits(h, 10, 0), 11) * 4096;
        }
        return;
    case 0x1F:
        in.kind = Class::ThumbLinkSuffix;
        in.link = true;
        // Not sign extended: the prefix has already put the signed high part into LR, and this is
        // added to it.
        in.offset = static_cast<int32_t>(bits(h, 10, 0) * 2);
        in.writesPc = true;
        return;
    default: return;  // 11101: BLX, after this core
    }
}

}  // namespace

Instruction decodeThumb(uint16_t half, uint16_t next) {
    Instruction in;
    in.thumb = true;
    in.size = 2;
    const uint32_t h = half;
    // These hold only for formats with registers in bits 2-0 and 5-3; those with a register in
    // bits 10-8 read it themselves.
    const unsigned rd = low3(h, 0), rs = low3(h, 3);
    switch (bits(h, 15, 13)) {
    case 0:
        if (bits(h, 12, 11) == 3) {  // ADD, SUB with a register or a 3-bit constant
            const Operand b = bit(h, 10) ? immediateOf(bits(h, 8, 6)) : registerOf(low3(h, 6));
            dataProcessing(in, bit(h, 9) ? Opcode::Sub : Opcode::Add, true, rd, rs, b);
        } else {  // LSL, LSR, ASR by a constant (LSR and ASR #0 are by 32)
            // The two bits match the order of the Shift enum (0 LSL, 1 LSR, 2 ASR); 3 was taken by
            // the ADD and SUB test above.
            const auto shift = static_cast<Shift>(bits(h, 12, 11));
            const uint32_t amount = bits(h, 10, 6);
            dataProcessing(in, Opcode::Mov, true, rd, 0,
                           registerOf(rs, shift, amount == 0 && shift != Shift::Lsl ? 32 : amount));
        }
        break;
    case 1: {  // MOV, CMP, ADD, SUB with an 8-bit constant
        static constexpr Opcode kOpcodes[4] = {Opcode::Mov, Opcode::Cmp, Opcode::Add, Opcode::Sub};
        const unsigned r = low3(h, 8);
        // The one register is both result and first operand. MOV has no first operand and CMP no
        // result, so the extra field does no harm there.
        dataProcessing(in, kOpcodes[bits(h, 12, 11)], true, r, r, immediateOf(bits(h, 7, 0)));
        break;
    }
    case 2:
        // The tests go from the narrowest pattern to the widest: bits 12-10 of 0 and 1 are
        // register operations, 2 and 3 the PC-relative load, and the rest have bit 12 set.
        if (bits(h, 12, 10) == 0) aluOperation(h, in);
        else if (bits(h, 12, 10) == 1) highRegister(h, in);
        else if (bits(h, 12, 11) == 1) singleTransfer(in, true, 4, false, low3(h, 8), 15, immediateOf(bits(h, 7, 0) * 4));
        else registerOffset(h, in);
        break;
    case 3: {  // word or byte, a constant offset
        const unsigned width = bit(h, 12) ? 1 : 4;
        // The constant is scaled by the access size: a field of 31 reaches 124 bytes for a word
        // but 31 for a byte.
        singleTransfer(in, bit(h, 11), width, false, rd, rs, immediateOf(bits(h, 10, 6) * width));
        break;
    }
    case 4:
        if (!bit(h, 12)) singleTransfer(in, bit(h, 11), 2, false, rd, rs, immediateOf(bits(h, 10, 6) * 2));
        else singleTransfer(in, bit(h, 11), 4, false, low3(h, 8), 13, immediateOf(bits(h, 7, 0) * 4));  // SP-relative
        break;
    case 5:
        if (!bit(h, 12)) {  // ADD Rd, PC or SP, #imm
            dataProcessing(in, Opcode::Add, false, low3(h, 8), bit(h, 11) ? 13 : 15, immediateOf(bits(h, 7, 0) * 4));
        } else if (bits(h, 11, 8) == 0) {  // ADD, SUB SP, #imm
            // Bit 7 chooses the direction and is no part of the constant, so the largest step is
            // 127 * 4 = 508 bytes.
            dataProcessing(in, bit(h, 7) ? Opcode::Sub : Opcode::Add, false, 13, 13, immediateOf(bits(h, 6, 0) * 4));
        } else if (bits(h, 10, 9) == 2) {  // PUSH as STMDB sp!, POP as LDMIA sp!
            const bool pop = bit(h, 11);
            // Bit 8 adds one high register: the PC (bit 15) for POP, LR (bit 14) for PUSH. 0xB5F0
            // gives the list 0x40F0, r4-r7 and LR, a count of 5.
            const uint32_t extra = bit(h, 8) ? 1u << (pop ? 15 : 14) : 0u;
            blockTransfer(in, pop, 13, pop, !pop, bits(h, 7, 0) | extra);
        }
        break;
    case 6:
        if (!bit(h, 12)) blockTransfer(in, bit(h, 11), low3(h, 8), true, false, bits(h, 7, 0));
        else branches(h, next, in);
        break;
    default: branches(h, next, in); break;
    }
    return in;
}

}  // namespace vostrel::arm
