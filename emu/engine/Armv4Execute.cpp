/*
 * Runs one instruction on an Armv4Core, through which it reads and writes registers, flags and
 * memory, and reports whether it finished, branched, aborted, is undefined or is left to someone
 * else. executeArm and executeThumb meet in execute, which decodes, tests the condition and calls
 * the matching method of Run; Thumb transfers are first rewritten as ARM words, so both states
 * share one implementation. engineMisruns and engineMisrunsThumb pick out encodings without
 * touching a core. abortedBaseWrite computes a base write-back but does not perform it.
 */
#include "Armv4Execute.h"

#include <bit>

#include "InstructionEffects.h"
#include "ArmInstruction.h"
#include "BarrelShifter.h"

namespace vostrel::emu {
namespace {

using arm::Class;
using arm::Opcode;
using arm::Operand;

constexpr uint32_t kFlagNBit = 1u << 31, kFlagZBit = 1u << 30, kFlagCBit = 1u << 29, kFlagVBit = 1u << 28;
constexpr uint32_t kPcBit = 1u << 15;

struct Sum {
    uint32_t value;
    bool carry, overflow;
};
// Subtraction comes in as a + ~b + 1, which gives ARM's carry, set when there is no borrow: 5 - 3
// carries out of bit 31, 3 - 5 gives 0xFFFFFFFE without a carry. Overflow means that both operands
// have a sign the result lacks, as in 0x7FFFFFFF + 1.
Sum addWithCarry(uint32_t a, uint32_t b, bool carryIn) {
    const uint64_t wide = uint64_t{a} + b + (carryIn ? 1 : 0);
    const auto value = static_cast<uint32_t>(wide);
    return {value, (wide >> 32) != 0, (((a ^ value) & (b ^ value)) >> 31) != 0};
}

// One instruction in the middle of its execution. It holds references to the decoded instruction
// and the core, so both must outlive it, and it expects the condition to have passed already.
class Run {
public:
    // `pcStored`: what a store of the PC writes, the instruction's address
    // + 12 in ARM state, + 6 in Thumb state (the prefetch PC plus one
    // instruction more, as the core's pipeline has it then).
    Run(const arm::Instruction& in, uint32_t address, Armv4Core& core, uint32_t pcStored)
        : in_(in), at_(address), pcStored_(pcStored), core_(core) {}

    Armv4Outcome dataProcessing() {
        // A shift by register takes a cycle more; by then the PC has moved on once more.
        const Operand& op = in_.operand;
        const bool byRegister = op.form == Operand::Form::ShiftedByRegister;
        // The later PC applies to each operand alike: at 0x8000 a read of it gives 0x8008, or
        // 0x800C when a register holds the shift amount.
        const uint32_t pcReads = byRegister ? 12 : 8;
        const uint32_t cpsr = core_.cpsr();
        const bool c = cpsr & kFlagCBit;
        arm::BarrelShift operand{};
        if (!op.isRegister()) {
            // The immediate is already rotated here, so the shifter's carry is its top bit;
            // without a rotation C passes through.
            operand = {op.immediate, op.rotation == 0 ? c : bit(op.immediate, 31)};
        } else {
            // Only the low byte of Rs counts: 0x100 shifts by 0, while 0x20 shifts by 32.
            const uint32_t amount = byRegister ? value(op.rs, pcReads) & 0xFF : op.amount;
            operand = arm::barrelShift(value(op.rm, pcReads), op.shift, amount, c);
        }
        const uint32_t a = value(in_.rn, pcReads), b = operand.value;
        const Opcode opcode = in_.opcode;
        Sum sum{0, c, (cpsr & kFlagVBit) != 0};
        bool arithmetic = true;
        uint32_t result = 0;
        switch (opcode) {
        // The reverse forms swap the operands, and the forms with carry put C where the plain
        // subtraction has 1. SBC of 5 and 3 with C clear gives 1.
        case Opcode::Sub: case Opcode::Cmp: sum = addWithCarry(a, ~b, true); break;
        case Opcode::Rsb: sum = addWithCarry(b, ~a, true); break;
        case Opcode::Add: case Opcode::Cmn: sum = addWithCarry(a, b, false); break;
        case Opcode::Adc: sum = addWithCarry(a, b, c); break;
        case Opcode::Sbc: sum = addWithCarry(a, ~b, c); break;
        case Opcode::Rsc: sum = addWithCarry(b, ~a, c); break;
        default: arithmetic = false; break;
        }
        switch (opcode) {
        case Opcode::And: case Opcode::Tst: result = a & b; break;
        case Opcode::Eor: case Opcode::Teq: result = a ^ b; break;
        case Opcode::Orr: result = a | b; break;
        case Opcode::Mov: result = b; break;
        case Opcode::Bic: result = a & ~b; break;
        case Opcode::Mvn: result = ~b; break;
        // The compares of the adder come here too: their result is needed for N and Z, though it
        // reaches no register.
        default: result = sum.value; break;
        }
        const bool test = arm::isTest(opcode);
        const unsigned rd = in_.rd;
        if (in_.setFlags) {
            // The operands were read above, so a CPSR that selects another register bank cannot
            // change the result. In a mode without an SPSR the CPSR stays as it is.
            if (rd == 15) {
                // With Rd = 15 both the result's S and the old compare "P"
                // forms return from an exception: SPSR into CPSR.
                if (auto spsr = core_.spsr()) core_.setCpsr(*spsr);
            } else {
                // Only the four flags are replaced; mode, state and interrupt bits are carried
                // over.
                uint32_t flags = cpsr & ~(kFlagNBit | kFlagZBit | kFlagCBit | kFlagVBit);
                if (result & 0x80000000u) flags |= kFlagNBit;
                if (result == 0) flags |= kFlagZBit;
                // Logical operations take C from the shifter and keep the old V; arithmetic ones
                // take both from the adder.
                if (arithmetic ? sum.carry : operand.carry) flags |= kFlagCBit;
                if (arithmetic ? sum.overflow : (cpsr & kFlagVBit) != 0) flags |= kFlagVBit;
                core_.setCpsr(flags);
            }
        }
        // A compare ends before the test of Rd, so one with Rd = 15 may restore the CPSR but does
        // not branch.
        if (test) return done();
        if (rd == 15) return branch(result);
        core_.setReg(rd, result);
        return done();
    }

    Armv4Outcome singleTransfer() {
        const Operand& op = in_.operand;
        uint32_t offset = op.immediate;
        if (op.isRegister()) {
            const bool c = core_.cpsr() & kFlagCBit;
            // Only the shifted value matters; the carry-out is dropped, as a transfer sets no
            // flags. C goes in because RRX needs it.
            offset = arm::barrelShift(value(op.rm, 8), op.shift, op.amount, c).value;
        }
        return transfer(offset, in_.width == 1 ? Width::Byte : Width::Word);
    }

    // LDRH, STRH, LDRSB, LDRSH (the decoder leaves LDRD and STRD undefined).
    Armv4Outcome halfwordTransfer() {
        const uint32_t offset = in_.operand.isRegister() ? value(in_.operand.rm, 8) : in_.operand.immediate;
        if (!in_.signedLoad) return transfer(offset, Width::Half);
        return transfer(offset, in_.width == 1 ? Width::SignedByte : Width::SignedHalf);
    }

    Armv4Outcome swap() {
        const uint32_t address = core_.reg(in_.rn);
        // Read before anything is written, so SWP with the same register as source and destination
        // stores the old value.
        const uint32_t stored = core_.reg(in_.rm);
        const bool byte = in_.width == 1;
        const uint32_t aligned = byte ? address : address & ~3u;
        const auto loaded = core_.load(aligned, byte ? 1 : 4);
        // The store is not tried when the load fails, and Rd is written only after both succeed,
        // so an abort leaves the registers as they were. The abort reports the address with its
        // low bits.
        if (!loaded || !core_.store(aligned, byte ? 1 : 4, byte ? stored & 0xFF : stored)) return abort(address);
        core_.setReg(in_.rd, byte ? *loaded : rotated(*loaded, address));
        return done();
    }

    Armv4Outcome blockTransfer() {
        const unsigned rn = in_.rn;
        if (rn == 15) return {Armv4Outcome::Kind::NotMine};
        uint32_t list = in_.registers;
        // An empty list moves the PC alone, with the base moved as for all 16 registers.
        const uint32_t bytes = list ? 4 * static_cast<uint32_t>(std::popcount(list)) : 0x40;
        if (!list) list = kPcBit;
        const bool load = in_.load, up = in_.up, before = in_.preIndexed, writeBack = in_.writeBack;
        // With the PC in a load's list, the same bit asks for the SPSR to be restored, not for the
        // user registers.
        const bool userBank = in_.forceUser && !(load && (list & kPcBit));
        const uint32_t base = core_.reg(rn);
        const uint32_t newBase = up ? base + bytes : base - bytes;
        // The lowest register goes to the lowest address in both directions, so a decrementing
        // transfer starts at its bottom and also counts up. Two registers from 0x1000, decrement
        // after, use 0xFFC and 0x1000, and the new base is 0xFF8.
        uint32_t address = up ? base + (before ? 4 : 0) : base - bytes + (before ? 0 : 4);
        bool first = true;
        // A loaded PC is held back until the whole list has been loaded, so an abort on the way
        // cannot leave a branch half done.
        std::optional<uint32_t> pc;
        for (unsigned r = 0; r < 16; ++r) {
            if (!(list & (1u << r))) continue;
            const uint32_t at = address & ~3u;  // the low two bits never reach the bus
            if (load) {
                const auto v = core_.load(at, 4);
                if (!v) {
                    // The core keeps the base from the words loaded before
                    // the abort: as it was, or as written back.
                    core_.setReg(rn, writeBack ? newBase : base);
                    return abort(at);
                }
                if (r == 15) pc = *v;
                else if (userBank) core_.setUserReg(r, *v);
                else core_.setReg(r, *v);
            } else {
                // The base is written back after the first transfer: a later
                // one of the base stores its new value.
                uint32_t v = r == 15 ? pcStored_ : (userBank ? core_.userReg(r) : core_.reg(r));
                // The register itself keeps the old base until the loop ends, so the new value has
                // to be put in here. STMIA r1!, {r0, r1} stores the new r1, STMIA r1!, {r1, r2}
                // the old one.
                if (r == rn && writeBack && !first) v = newBase;
                // Words stored before the abort stay in memory.
                if (!core_.store(at, 4, v)) return abortWithBase(rn, newBase, writeBack, at);
            }
            first = false;
            address += 4;
        }
        if (writeBack && !(load && (list & (1u << rn)))) core_.setReg(rn, newBase);  // a loaded base wins
        if (!pc) return done();
        // The CPSR changes only after the base has been written back, since the base belongs to
        // the register bank of the mode the instruction ran in.
        if (in_.forceUser) {
            if (auto spsr = core_.spsr()) core_.setCpsr(*spsr);
        }
        return branch(*pc);
    }

private:
    enum class Width { Byte, Half, Word, SignedByte, SignedHalf };

    // Each caller says how far ahead the PC reads, because that depends on the form of the
    // instruction.
    uint32_t value(unsigned r, uint32_t pcReads) const { return r == 15 ? at_ + pcReads : core_.reg(r); }
    // Brings the addressed byte to the bottom: for address 0x1001, the word 0x44332211 becomes
    // 0x11443322.
    static uint32_t rotated(uint32_t word, uint32_t address) {
        return std::rotr(word, static_cast<int>(8 * (address & 3)));
    }
    static Armv4Outcome done() { return {}; }
    // The one place that sets the PC. The last field set to true tells the caller of the jump, so
    // that it does not move on to the next instruction by itself.
    Armv4Outcome branch(uint32_t target) {
        core_.setPc(target);
        return {Armv4Outcome::Kind::Done, 0, true};
    }
    static Armv4Outcome abort(uint32_t address) { return {Armv4Outcome::Kind::DataAbort, address}; }
    Armv4Outcome abortWithBase(unsigned rn, uint32_t newBase, bool writeBack, uint32_t address) {
        if (writeBack) core_.setReg(rn, newBase);  // the base-updated abort model
        return abort(address);
    }

    // LDR/STR, LDRB/STRB and the halfword and signed forms: their address,
    // write-back and data.
    Armv4Outcome transfer(uint32_t offset, Width width) {
        const unsigned rn = in_.rn, rd = in_.rd;
        const bool load = in_.load;
        const uint32_t base = value(rn, 8);
        const uint32_t moved = in_.up ? base + offset : base - offset;
        const uint32_t address = in_.preIndexed ? moved : base;
        const bool writeBack = in_.writeBack && rn != 15;
        if (!load) {
            // Taken before the write-back, so STR r1, [r1], #4 stores the old r1.
            const uint32_t v = rd == 15 ? pcStored_ : core_.reg(rd);
            bool stored = false;
            switch (width) {
            case Width::Byte: stored = core_.store(address, 1, v & 0xFF); break;
            // The low address bits are dropped for halfwords and words, and the data is stored
            // without rotation.
            case Width::Half: stored = core_.store(address & ~1u, 2, v & 0xFFFF); break;
            default: stored = core_.store(address & ~3u, 4, v); break;
            }
            // Done even when the store failed, in keeping with the base-updated abort model.
            if (writeBack) core_.setReg(rn, moved);
            return stored ? done() : abort(address);
        }
        std::optional<uint32_t> v;
        switch (width) {
        case Width::Byte: v = core_.load(address, 1); break;
        case Width::SignedByte:
            v = core_.load(address, 1);
            if (v) v = static_cast<uint32_t>(static_cast<int8_t>(*v));
            break;
        case Width::Half:
            v = core_.load(address & ~1u, 2);
            // The rotation is over 32 bits: a halfword 0xAABB read at an odd address gives
            // 0xBB0000AA.
            if (v && (address & 1)) v = std::rotr(*v, 8);
            break;
        case Width::SignedHalf:
            // At an odd address the core reads the addressed byte and extends its sign.
            if (address & 1) {
                v = core_.load(address, 1);
                if (v) v = static_cast<uint32_t>(static_cast<int8_t>(*v));
            } else {
                v = core_.load(address, 2);
                if (v) v = static_cast<uint32_t>(static_cast<int16_t>(*v));
            }
            break;
        case Width::Word:
            v = core_.load(address & ~3u, 4);
            if (v) v = rotated(*v, address);
            break;
        }
        // Coming before the test for failure as well, it leaves an aborted load with its base
        // moved and Rd unchanged.
        if (writeBack) core_.setReg(rn, moved);  // before the data: a load into the base wins
        // The abort reports the address as computed, not the one rounded down for the access.
        if (!v) return abort(address);
        if (rd == 15) return branch(*v);
        core_.setReg(rd, *v);
        return done();
    }

    const arm::Instruction& in_;
    uint32_t at_;
    uint32_t pcStored_;
    Armv4Core& core_;
};

}  // namespace

namespace {
Armv4Outcome execute(uint32_t word, uint32_t address, Armv4Core& core, uint32_t pcStored) {
    const arm::Instruction in = arm::decodeArm(word);
    // Has to come before the condition test, as conditionPasses lets 0xF through.
    if (in.condition == 0xF) return {Armv4Outcome::Kind::NotMine};
    // A failed condition ends the instruction with no effect whatever its class, so a coprocessor
    // instruction is undefined only when it would run.
    if (!conditionPasses(in.condition, core.cpsr())) return {};
    Run run(in, address, core, pcStored);
    switch (in.kind) {
    case Class::Coprocessor: return {Armv4Outcome::Kind::Undefined};
    case Class::Swap: return run.swap();
    case Class::HalfwordTransfer: return run.halfwordTransfer();
    case Class::DataProcessing: return run.dataProcessing();
    case Class::SingleTransfer: return run.singleTransfer();
    case Class::BlockTransfer: return run.blockTransfer();
    default: return {Armv4Outcome::Kind::NotMine};
    }
}

// A store of the base after the first register of the list, which stores
// the written-back value.
bool storesBaseAfterFirst(uint32_t list, unsigned rn) {
    // base - 1 is the mask of all lower registers. With rn = 2, the list {r1, r2} is 6 and shares
    // bit 1 with the mask 3, so the answer is yes; {r2, r3} is 12 and shares nothing, so r2 comes
    // first.
    const uint32_t base = 1u << rn;
    return (list & base) && (list & (base - 1));
}
}  // namespace

Armv4Outcome executeArm(uint32_t word, uint32_t address, Armv4Core& core) {
    return execute(word, address, core, address + 12);
}

Armv4Outcome executeThumb(uint16_t half, uint32_t address, Armv4Core& core) {
    const auto word = thumbTransferAsArm(half);
    if (!word) return {Armv4Outcome::Kind::NotMine};
    // No Thumb transfer names the PC as a register to store; an empty register list is what makes
    // address + 6 reach memory.
    return execute(*word, address, core, address + 6);
}

bool engineMisrunsThumb(uint16_t half) {
    const arm::Instruction in = arm::decodeThumb(half);
    // Base 13 excludes PUSH and POP.
    if (in.kind != Class::BlockTransfer || in.rn == 13) return false;  // LDMIA, STMIA
    if (in.registers == 0) return true;  // the PC alone, the base moved by 0x40
    // No test of write-back is needed, unlike for ARM words, because the Thumb form has it built
    // in.
    return !in.load && storesBaseAfterFirst(in.registers, in.rn);
}

bool engineMisruns(uint32_t word) {
    const arm::Instruction in = arm::decodeArm(word);
    if (in.condition == 0xF) return false;
    switch (in.kind) {
    case Class::Coprocessor: return true;
    case Class::DataProcessing: {
        if (arm::isTest(in.opcode) && in.rd == 15) return true;  // the compare forms with Rd = 15 (S is set here)
        const Operand& op = in.operand;
        // These are the operands for which the PC reads as address + 12, not + 8.
        return op.form == Operand::Form::ShiftedByRegister && ((!arm::isMove(in.opcode) && in.rn == 15) || op.rm == 15);
    }
    case Class::SingleTransfer: return !in.load && in.rd == 15;
    case Class::BlockTransfer:
        // Matches blockTransfer, which hands back a transfer with the PC as base.
        if (in.rn == 15) return false;
        if (in.registers == 0) return true;
        if (in.load) return false;
        // A store of the PC, or of the base after the first register with write-back.
        return (in.registers & kPcBit) || (in.writeBack && storesBaseAfterFirst(in.registers, in.rn));
    default: return false;
    }
}

// The result has condition AL, and the constants supply the fixed indexing and direction bits. LDR
// r0, [r1, #4], 0x6848, becomes 0xE5910004. A load relative to the PC gives nullopt: as an ARM
// word its base would read as address + 8, where Thumb takes address + 4 rounded down to a word.
std::optional<uint32_t> thumbTransferAsArm(uint16_t half) {
    const uint32_t h = half;
    const uint32_t rd = bits(h, 2, 0), rn = bits(h, 5, 3);
    if (bits(h, 15, 12) == 0x5) {  // register offset
        const uint32_t rm = bits(h, 8, 6);
        const uint32_t regs = (rn << 16) | (rd << 12) | rm;
        switch (bits(h, 11, 9)) {
        case 0: return 0xE7800000u | regs;                      // STR
        case 1: return 0xE18000B0u | regs;                      // STRH
        case 2: return 0xE7C00000u | regs;                      // STRB
        case 3: return 0xE19000D0u | regs;                      // LDRSB
        case 4: return 0xE7900000u | regs;                      // LDR
        case 5: return 0xE19000B0u | regs;                      // LDRH
        case 6: return 0xE7D00000u | regs;                      // LDRB
        default: return 0xE19000F0u | regs;                     // LDRSH
        }
    }
    if (bits(h, 15, 13) == 0x3) {  // word or byte, immediate offset
        const bool byte = bit(h, 12);
        const uint32_t offset = bits(h, 10, 6) * (byte ? 1 : 4);
        return 0xE5800000u | (byte ? 1u << 22 : 0u) | (bits(h, 11, 11) << 20) | (rn << 16) | (rd << 12) | offset;
    }
    if (bits(h, 15, 12) == 0x8) {  // halfword, immediate offset
        const uint32_t offset = bits(h, 10, 6) * 2;
        // The ARM form splits its offset into two nibbles; the largest one here, 62, becomes 3 and
        // 0xE.
        return 0xE1C000B0u | (bits(h, 11, 11) << 20) | (rn << 16) | (rd << 12) | ((offset >> 4) << 8) | (offset & 0xF);
    }
    if (bits(h, 15, 12) == 0x9)  // SP-relative
        return 0xE58D0000u | (bits(h, 11, 11) << 20) | (bits(h, 10, 8) << 12) | (bits(h, 7, 0) * 4);
    if (bits(h, 15, 12) == 0xB && bits(h, 10, 9) == 2) {  // PUSH / POP
        const uint32_t list = bits(h, 7, 0);
        // Bit 8 moves to bit 15 for POP, the PC, and to bit 14 for PUSH, LR.
        if (bit(h, 11)) return 0xE8BD0000u | list | (uint32_t{bit(h, 8)} << 15);
        return 0xE92D0000u | list | (uint32_t{bit(h, 8)} << 14);
    }
    if (bits(h, 15, 12) == 0xC)  // LDMIA / STMIA with write-back
        return 0xE8A00000u | (bits(h, 11, 11) << 20) | (bits(h, 10, 8) << 16) | bits(h, 7, 0);
    return std::nullopt;
}

// Call it while the core still holds the registers from before the instruction: on a base already
// written back, the offset would be applied twice. It gives nullopt for an instruction that writes
// no base.
std::optional<BaseWrite> abortedBaseWrite(uint32_t word, const Armv4Core& core) {
    const arm::Instruction in = arm::decodeArm(word);
    const unsigned rn = in.rn;
    if (in.condition == 0xF || rn == 15 || !in.writeBack) return std::nullopt;
    const uint32_t base = core.reg(rn);
    if (in.kind == Class::BlockTransfer) {
        // An empty list moves the base by 0x40, the same as in blockTransfer, so the two must
        // change together.
        const uint32_t bytes = in.registers ? 4 * uint32_t{in.count} : 0x40;
        return BaseWrite{rn, in.up ? base + bytes : base - bytes};
    }
    const Operand& op = in.operand;
    // Stands for both transfer classes unless a register offset replaces it below.
    uint32_t offset = op.immediate;
    if (in.kind == Class::SingleTransfer && op.isRegister()) {
        const bool c = core.cpsr() & kFlagCBit;
        offset = arm::barrelShift(op.rm == 15 ? 0 : core.reg(op.rm), op.shift, op.amount, c).value;
    } else if (in.kind == Class::HalfwordTransfer && op.isRegister()) {
        offset = core.reg(op.rm);
    } else if (in.kind != Class::SingleTransfer && in.kind != Class::HalfwordTransfer) {
        return std::nullopt;
    }
    return BaseWrite{rn, in.up ? base + offset : base - offset};
}

}  // namespace vostrel::emu
