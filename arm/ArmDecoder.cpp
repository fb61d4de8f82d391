// The ARM state's decoder: the instruction classes by the bits that tell
// them apart, in the order the architecture resolves their overlaps.
#include <bit>

#include "ArmBits.h"
#include "ArmInstruction.h"

namespace vostrel::arm {
namespace {

// Turns a 32-bit ARM instruction word into an Instruction by testing its bit fields. decodeArm
// keeps the condition and switches on bits 27-25, and a helper for each larger class fills in the
// fields that class uses. An Instruction starts out as Undefined, so a path that returns without
// setting a kind reports the word as undefined. No state is kept between calls, but the order of
// group0's tests matters because their bit patterns overlap.
uint8_t field(uint32_t word, unsigned low) { return static_cast<uint8_t>(bits(word, low + 3, low)); }

// A register shifted by an immediate, the amounts as Operand has them.
Operand shiftedByImmediate(uint32_t word) {
    Operand op;
    op.form = Operand::Form::ShiftedByImmediate;
    op.rm = field(word, 0);
    const auto amount = static_cast<uint8_t>(bits(word, 11, 7));
    op.shift = static_cast<Shift>(bits(word, 6, 5));
    op.amount = amount;
    // barrelShift takes an amount of 0 as no shift at all, so LSR #0 left at 0 would give the
    // value back unchanged where the shift by 32 gives 0.
    if (amount == 0 && (op.shift == Shift::Lsr || op.shift == Shift::Asr)) op.amount = 32;
    if (amount == 0 && op.shift == Shift::Ror) op.shift = Shift::Rrx;
    return op;
}

Operand immediateOf(uint32_t value) {
    Operand op;
    op.immediate = value;
    return op;
}

// Operand 2 of data processing and MSR: bit 25 an immediate, else a register.
Operand shifterOperand(uint32_t word) {
    if (bit(word, 25)) {
        Operand op;
        // The 4-bit field counts in steps of two: a field of 4 with the byte 0xFF is a rotation by
        // 8 and gives 0xFF000000.
        op.rotation = static_cast<uint8_t>(2 * bits(word, 11, 8));
        op.immediate = std::rotr(bits(word, 7, 0), op.rotation);
        return op;
    }
    if (!bit(word, 4)) return shiftedByImmediate(word);
    Operand op;
    op.form = Operand::Form::ShiftedByRegister;
    op.rm = field(word, 0);
    op.shift = static_cast<Shift>(bits(word, 6, 5));
    op.rs = field(word, 8);
    return op;
}

void dataProcessing(uint32_t word, Instruction& in) {
    in.kind = Class::DataProcessing;
    in.opcode = static_cast<Opcode>(bits(word, 24, 21));
    in.setFlags = bit(word, 20);
    in.rn = field(word, 16);
    in.rd = field(word, 12);
    in.operand = shifterOperand(word);
    // The tests write no result, so an rd field of 15 in a CMP does not make it a branch.
    in.writesPc = in.rd == 15 && !isTest(in.opcode);
}

void statusTransfer(uint32_t word, Instruction& in) {
    in.spsr = bit(word, 22);
    if (!bit(word, 21)) {
        in.kind = Class::StatusToRegister;
        in.rd = field(word, 12);
        return;
    }
    in.kind = Class::RegisterToStatus;
    in.fields = field(word, 16);
    in.operand = shifterOperand(word);
}

void multiply(uint32_t word, Instruction& in) {
    in.kind = bit(word, 23) ? Class::MultiplyLong : Class::Multiply;
    // Multiplies have rd in bits 19-16 and rn in bits 15-12, the other way round from data
    // processing.
    in.rd = field(word, 16);
    in.rn = field(word, 12);
    in.rs = field(word, 8);
    in.rm = field(word, 0);
    in.accumulate = bit(word, 21);
    in.setFlags = bit(word, 20);
    in.signedMultiply = in.kind == Class::MultiplyLong && bit(word, 22);
}

// What single, halfword and block transfers share: direction, base, indexing.
void transfer(uint32_t word, Class kind, Instruction& in) {
    in.kind = kind;
    in.load = bit(word, 20);
    in.rn = field(word, 16);
    in.rd = field(word, 12);
    in.up = bit(word, 23);
    in.preIndexed = bit(word, 24);
    in.count = 1;
    const bool w = bit(word, 21);
    if (kind == Class::BlockTransfer) {
        in.writeBack = w;
        in.forceUser = bit(word, 22);
    } else {
        // Post-indexing writes the base back whatever W says, which leaves W free to mark the T
        // forms there.
        in.writeBack = !in.preIndexed || w;
        in.forceUser = !in.preIndexed && w;
        in.writesPc = in.load && in.rd == 15;
    }
}

void singleTransfer(uint32_t word, Instruction& in) {
    transfer(word, Class::SingleTransfer, in);
    in.width = bit(word, 22) ? 1 : 4;
    // Bit 25 has the opposite sense to data processing: set means a register offset, clear a plain
    // 12-bit one that is not rotated.
    in.operand = bit(word, 25) ? shiftedByImmediate(word) : immediateOf(bits(word, 11, 0));
}

void halfwordTransfer(uint32_t word, Instruction& in) {
    const uint32_t sh = bits(word, 6, 5);  // 1: halfword, 2: signed byte, 3: signed halfword
    // group0 has already taken bits 7-4 equal to 9, so sh is 1 to 3 here. A store with sh 2 or 3
    // stays Undefined.
    if (!bit(word, 20) && sh != 1) return;  // LDRD and STRD came after this core
    transfer(word, Class::HalfwordTransfer, in);
    in.width = sh == 2 ? 1 : 2;
    in.signedLoad = sh != 1;
    if (bit(word, 22)) {
        // The 8-bit offset is split around bits 7-4: nibbles 1 and 4 make 0x14, an offset of 20.
        in.operand = immediateOf((bits(word, 11, 8) << 4) | bits(word, 3, 0));
    } else {
        in.operand.form = Operand::Form::ShiftedByImmediate;  // LSL #0
        in.operand.rm = field(word, 0);
    }
}

void blockTransfer(uint32_t word, Instruction& in) {
    transfer(word, Class::BlockTransfer, in);
    // transfer read rd from bits 15-12, which here are the top of the register list.
    in.rd = 0;
    in.registers = static_cast<uint16_t>(bits(word, 15, 0));
    in.count = static_cast<uint8_t>(std::popcount(in.registers));
    in.writesPc = in.load && bit(word, 15);
}

void swap(uint32_t word, Instruction& in) {
    in.kind = Class::Swap;
    in.load = true;
    in.width = bit(word, 22) ? 1 : 4;
    in.rn = field(word, 16);
    in.rd = field(word, 12);
    in.rm = field(word, 0);
    in.count = 1;
}

// Group 0 (bits 27-25): where the multiplies, swaps, halfword transfers,
// BX and the status register transfers sit among data processing.
void group0(uint32_t word, Instruction& in) {
    // BX has to be tested first: its bits 24-23 are 2 and bit 20 is clear, so the status transfer
    // test below would take it for an MSR.
    if ((word & 0x0FFFFFF0u) == 0x012FFF10u) {
        in.kind = Class::BranchExchange;
        in.rm = field(word, 0);
        in.writesPc = true;
    } else if (bits(word, 7, 4) == 9) {
        // A word with 9 in bits 7-4 that is neither a multiply nor a swap stays Undefined; it must
        // not fall through to the halfword test, which it would also pass.
        if (bits(word, 27, 22) == 0 || bits(word, 27, 23) == 1) multiply(word, in);
        else if (bits(word, 27, 23) == 2 && bits(word, 21, 20) == 0) swap(word, in);
    } else if (bit(word, 7) && bit(word, 4)) {
        halfwordTransfer(word, in);
    } else if (bits(word, 24, 23) == 2 && !bit(word, 20)) {
        // These are the codes of TST, TEQ, CMP and CMN with S clear, so a test that reaches
        // dataProcessing has S set.
        statusTransfer(word, in);
    } else {
        dataProcessing(word, in);
    }
}

}  // namespace

Instruction decodeArm(uint32_t word) {
    Instruction in;
    in.condition = static_cast<uint8_t>(bits(word, 31, 28));
    if (in.condition == 0xF) return in;  // nothing on this core
    switch (bits(word, 27, 25)) {
    case 0: group0(word, in); break;
    case 1:
        // The same gap among the tests with S clear: with bit 21 set it is an MSR, otherwise the
        // word stays Undefined.
        if (bits(word, 24, 23) != 2 || bit(word, 20)) dataProcessing(word, in);
        else if (bit(word, 21)) statusTransfer(word, in);  // MSR of an immediate
        break;
    case 2: singleTransfer(word, in); break;
    case 3:
        // A register offset is shifted by an immediate only, so a word with bit 4 set is no
        // transfer and stays Undefined.
        if (!bit(word, 4)) singleTransfer(word, in);
        break;
    case 4: blockTransfer(word, in); break;
    case 5:
        in.kind = Class::Branch;
        in.link = bit(word, 24);
        // The field counts words: 0xFFFFFE is -2, an offset of -8, which from the PC as read
        // (address + 8) is a branch to itself.
        in.offset = signExtend(bits(word, 23, 0), 24) * 4;
        in.writesPc = true;
        break;
    case 6: in.kind = Class::Coprocessor; break;
    default: in.kind = bit(word, 24) ? Class::SoftwareInterrupt : Class::Coprocessor; break;
    }
    return in;
}

}  // namespace vostrel::arm
