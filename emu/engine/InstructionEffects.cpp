/*
 * Turns a decoded instruction into masks of the registers and flags it reads and writes, marks for
 * flow and side effects, and a description of its memory access. addressesOf combines that
 * description with register values into an address range, and accessMatches then tests an observed
 * access against the range. The ARM path starts from an unknown result and sets known once it
 * recognises the instruction's class. The Thumb path fills in just the memory operation or the
 * branch condition and leaves known false, so its empty masks say nothing about what the
 * instruction uses.
 */
#include "InstructionEffects.h"

#include <bit>

#include "BarrelShifter.h"

namespace vostrel::emu {
namespace {

using arm::Class;
using arm::Operand;

constexpr RegisterMask kPc = reg(15);

// Operand 2 of data processing: the registers it reads, and whether the
// shifter's carry-out replaces C (for the logical operations with S).
enum class CarryOut { Keeps, Sets, MaySet };

CarryOut shifterOperand(const Operand& op, InstructionEffects& in) {
    // An immediate with no rotation passes C through, while a rotated one puts bit 31 of its value
    // into C.
    if (!op.isRegister()) return op.rotation == 0 ? CarryOut::Keeps : CarryOut::Sets;
    in.reads |= reg(op.rm);
    if (op.form == Operand::Form::ShiftedByRegister) {
        in.reads |= reg(op.rs);  // an amount of 0 keeps C
        return CarryOut::MaySet;
    }
    // RRX moves the old C into bit 31 of the result, so C is an input here even when the
    // instruction sets no flags.
    if (op.shift == arm::Shift::Rrx) in.reads |= kFlagC;
    return op.shift == arm::Shift::Lsl && op.amount == 0 ? CarryOut::Keeps : CarryOut::Sets;
}

void dataProcessing(const arm::Instruction& d, InstructionEffects& in) {
    in.known = true;
    const CarryOut carry = shifterOperand(d.operand, in);
    // MOV and MVN ignore Rn, so counting that field would report a dependency that does not exist.
    if (!arm::isMove(d.opcode)) in.reads |= reg(d.rn);
    if (arm::usesCarry(d.opcode)) in.reads |= kFlagC;
    if (d.setFlags) {
        if (!arm::isLogical(d.opcode)) {
            in.writes |= kFlags;
        } else {
            in.writes |= kFlagN | kFlagZ;  // V stays
            if (carry == CarryOut::Sets) in.writes |= kFlagC;
            // With a register amount of 0 the C that comes out is the C that went in, so C counts
            // as an input as well as an output. Without the read, an analysis could take the old C
            // for dead.
            if (carry == CarryOut::MaySet) in.writes |= kFlagC, in.reads |= kFlagC;
        }
    }
    if (!arm::isTest(d.opcode)) {
        in.writes |= reg(d.rd);
        if (d.rd == 15) {
            in.writesPc = true;
            if (d.setFlags) in.sideEffects = true;  // MOVS pc, lr: exception return
        }
    }
}

void multiply(const arm::Instruction& d, InstructionEffects& in) {
    in.known = true;
    in.reads = reg(d.rm) | reg(d.rs);
    if (d.kind == Class::MultiplyLong) {  // RdHi, RdLo
        in.writes = reg(d.rd) | reg(d.rn);
        // The 64-bit accumulator sits in the two destination registers, so accumulating makes both
        // of them inputs too.
        if (d.accumulate) in.reads |= in.writes;
    } else {
        in.writes = reg(d.rd);
        if (d.accumulate) in.reads |= reg(d.rn);
    }
    if (d.setFlags) in.writes |= kFlagN | kFlagZ;  // C and V stay (as the engine does)
}

void swap(const arm::Instruction& d, InstructionEffects& in) {
    in.known = true;
    in.reads = reg(d.rn) | reg(d.rm);
    in.writes = reg(d.rd);
    MemoryOp op;
    // Both directions are set so that accessMatches accepts the read and the write of the swap.
    // The offset keeps its defaults, an immediate of 0, which makes the address the base itself.
    op.load = op.store = true;
    op.width = d.width;
    op.base = d.rn;
    in.memory = op;
}

// A single-register load or store: the offset, the data register read or
// written, the base written back, a load into the pc.
MemoryOp singleTransfer(const arm::Instruction& d, InstructionEffects& in) {
    in.known = true;
    MemoryOp op;
    op.load = d.load;
    op.store = !d.load;
    op.width = d.width;
    op.base = d.rn;
    op.up = d.up;
    op.preIndexed = d.preIndexed;
    if (d.operand.isRegister()) {
        op.registerOffset = true;
        op.offsetRegister = d.operand.rm;
        op.shift = d.operand.shift;
        op.shiftAmount = d.operand.amount;
        in.reads |= reg(op.offsetRegister);
        if (op.shift == MemoryOp::Shift::Rrx) in.reads |= kFlagC;
    } else {
        op.immediate = d.operand.immediate;
    }
    in.reads |= reg(op.base);
    if (op.load) in.writes |= reg(d.rd);
    else in.reads |= reg(d.rd);
    if (d.writeBack) in.writes |= reg(op.base);
    if (op.load && d.rd == 15) in.writesPc = true;
    return op;
}

void blockTransfer(const arm::Instruction& d, InstructionEffects& in) {
    in.known = true;
    MemoryOp op;
    op.form = MemoryOp::Form::Multiple;
    op.load = d.load;
    op.store = !d.load;
    op.base = d.rn;
    op.count = d.count;
    op.increment = d.up;
    op.before = d.preIndexed;
    in.reads |= reg(op.base);
    // The register list can be merged as it stands, because its bits 0 to 15 mean r0 to r15 just
    // as in RegisterMask.
    if (d.load) in.writes |= d.registers;
    else in.reads |= d.registers;
    if (d.writeBack) in.writes |= reg(op.base);
    if (d.load && (d.registers & kPc)) in.writesPc = true;
    if (d.forceUser) in.sideEffects = true;  // user bank or SPSR restore
    if (op.count == 0) in.known = false;     // unpredictable
    in.memory = op;
}

uint32_t shifted(const MemoryOp& op, uint32_t value, uint32_t cpsr) {
    return arm::barrelShift(value, op.shift, op.shiftAmount, (cpsr >> 29) & 1u).value;
}

}  // namespace

InstructionEffects effectsOfArm(uint32_t word, uint32_t address) {
    InstructionEffects in;
    const arm::Instruction d = arm::decodeArm(word);
    // The result returned here still has known false, which ends an analysis that meets it.
    if (d.condition == 0xF) return in;  // unconditional space: nothing on v4T
    switch (d.kind) {
    case Class::BranchExchange:
        in.known = true;
        in.reads = reg(d.rm);
        in.writesPc = true;
        break;
    case Class::Multiply:
    case Class::MultiplyLong: multiply(d, in); break;
    case Class::Swap: swap(d, in); break;
    case Class::SingleTransfer:
    case Class::HalfwordTransfer: in.memory = singleTransfer(d, in); break;
    case Class::BlockTransfer: blockTransfer(d, in); break;
    case Class::DataProcessing: dataProcessing(d, in); break;
    case Class::Branch:
        in.known = true;
        in.branch = true;
        in.link = d.link;
        // The offset counts from the instruction's address plus 8, and unsigned wrap-around
        // handles backward branches. In kSelfBranch the offset is -8, so the target is address + 8
        // - 8, the branch itself.
        in.target = address + 8 + static_cast<uint32_t>(d.offset);
        if (in.link) in.writes |= reg(14);
        break;
    case Class::StatusToRegister:
    case Class::RegisterToStatus:
    case Class::SoftwareInterrupt:
    case Class::Coprocessor:
        in.known = true;
        in.sideEffects = true;
        break;
    default: break;  // undefined
    }
    in.condition = d.condition;
    // All four flags are marked whichever ones the condition tests, which may report too many
    // inputs but not too few.
    if (d.condition != 0xE) in.reads |= kFlags;
    return in;
}

InstructionEffects effectsOfThumb(uint16_t half, uint32_t /*address*/) {
    InstructionEffects in;
    const arm::Instruction d = arm::decodeThumb(half);
    MemoryOp op;
    switch (d.kind) {
    case Class::SingleTransfer:
    case Class::HalfwordTransfer:
        op.width = d.width;
        op.base = d.rn;
        if (d.operand.isRegister()) {
            op.registerOffset = true;
            op.offsetRegister = d.operand.rm;
        } else {
            op.immediate = d.operand.immediate;
        }
        break;
    case Class::BlockTransfer:
        op.form = MemoryOp::Form::Multiple;
        op.base = d.rn;
        op.count = d.count;
        op.increment = d.up;
        op.before = d.preIndexed;
        break;
    case Class::Branch:
        in.condition = d.condition;  // a conditional branch ends its block
        return in;
    default: return in;  // memory operations only, the rest unknown
    }
    op.load = d.load;
    op.store = !d.load;
    in.memory = op;
    return in;
}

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
    auto value = [&](unsigned r) -> uint32_t {
        if (r != 15) return regs[r];
        // The base for a Thumb PC-relative load is rounded down to a word: at 0x102 it is 0x106
        // with the low two bits cleared, 0x104.
        return thumb ? (instructionAddress + 4) & ~3u : instructionAddress + 8;
    };
    const uint32_t base = value(op.base);
    if (op.form == MemoryOp::Form::Multiple) {
        const uint32_t bytes = 4 * op.count;
        uint32_t first;
        // first is the lowest address touched, whichever way the transfer counts. With base 0x100
        // and three words, decrement-before starts at 0xF4 and decrement-after at 0xF8.
        if (op.increment) first = op.before ? base + 4 : base;
        else first = op.before ? base - bytes : base - bytes + 4;
        return {first, bytes};
    }
    const uint32_t offset = op.registerOffset ? shifted(op, value(op.offsetRegister), cpsr) : op.immediate;
    const uint32_t moved = op.up ? base + offset : base - offset;
    // A post-indexed transfer accesses the unmodified base, and its offset matters just for the
    // write-back.
    return {op.preIndexed ? moved : base, op.width};
}

bool accessMatches(const MemoryOp& op, const AddressRange& range, uint32_t address, unsigned width, bool write) {
    if (write ? !op.store : !op.load) return false;
    if (op.form == MemoryOp::Form::Single) return address == range.first && width <= op.width;
    // The subtraction is unsigned, so an address below the range wraps to a huge number and fails
    // the size test. For three words from 0xF4, 0xFC gives 8 and matches, while 0x100 gives 12 and
    // does not.
    return width == 4 && address - range.first < range.size && (address - range.first) % 4 == 0;
}

}  // namespace vostrel::emu
