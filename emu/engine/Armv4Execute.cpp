#include "Armv4Execute.h"

#include <bit>

#include "ArmDecode.h"
#include "BarrelShifter.h"

namespace vostrel::emu {
namespace {

constexpr uint32_t kFlagNBit = 1u << 31, kFlagZBit = 1u << 30, kFlagCBit = 1u << 29, kFlagVBit = 1u << 28;
constexpr uint32_t kPcBit = 1u << 15;

bool isCoprocessor(uint32_t word) { return bits(word, 27, 25) == 6 || bits(word, 27, 24) == 0xE; }
bool isDataProcessing(uint32_t word) {
    if (bits(word, 27, 26) != 0) return false;
    if (!bit(word, 25) && bit(word, 7) && bit(word, 4)) return false;  // multiply, swap, halfword transfers
    const uint32_t opcode = bits(word, 24, 21);
    return !(opcode >= 8 && opcode <= 11 && !bit(word, 20));  // status register transfers and BX
}
bool isSingleTransfer(uint32_t word) { return bits(word, 27, 26) == 1 && !(bit(word, 25) && bit(word, 4)); }
bool isHalfwordTransfer(uint32_t word) {
    return bits(word, 27, 25) == 0 && bit(word, 7) && bit(word, 4) && bits(word, 6, 5) != 0;
}
bool isSwap(uint32_t word) { return (word & 0x0FB00FF0u) == 0x01000090u; }
bool isBlockTransfer(uint32_t word) { return bits(word, 27, 25) == 4; }

struct Sum {
    uint32_t value;
    bool carry, overflow;
};
Sum addWithCarry(uint32_t a, uint32_t b, bool carryIn) {
    const uint64_t wide = uint64_t{a} + b + (carryIn ? 1 : 0);
    const auto value = static_cast<uint32_t>(wide);
    return {value, (wide >> 32) != 0, (((a ^ value) & (b ^ value)) >> 31) != 0};
}

class Run {
public:
    // `pcStored`: what a store of the PC writes, the instruction's address
    // + 12 in ARM state, + 6 in Thumb state (the prefetch PC plus one
    // instruction more, as the core's pipeline has it then).
    Run(uint32_t word, uint32_t address, Armv4Core& core, uint32_t pcStored)
        : w_(word), at_(address), pcStored_(pcStored), core_(core) {}

    Armv4Outcome dataProcessing() {
        // A shift by register takes a cycle more; by then the PC has moved on once more.
        const bool byRegister = !bit(w_, 25) && bit(w_, 4);
        const uint32_t pcReads = byRegister ? 12 : 8;
        const uint32_t cpsr = core_.cpsr();
        const bool c = cpsr & kFlagCBit;
        BarrelShift operand{};
        if (bit(w_, 25)) {
            const unsigned rotation = 2 * bits(w_, 11, 8);
            const uint32_t value = std::rotr(bits(w_, 7, 0), static_cast<int>(rotation));
            operand = {value, rotation == 0 ? c : bit(value, 31)};
        } else {
            const uint32_t amount = byRegister ? value(bits(w_, 11, 8), pcReads) & 0xFF : bits(w_, 11, 7);
            operand = barrelShift(value(bits(w_, 3, 0), pcReads), bits(w_, 6, 5), amount, byRegister, c);
        }
        const uint32_t a = value(bits(w_, 19, 16), pcReads), b = operand.value;
        const uint32_t opcode = bits(w_, 24, 21);
        Sum sum{0, c, (cpsr & kFlagVBit) != 0};
        bool arithmetic = true;
        uint32_t result = 0;
        switch (opcode) {
        case 0x2: case 0xA: sum = addWithCarry(a, ~b, true); break;  // SUB CMP
        case 0x3: sum = addWithCarry(b, ~a, true); break;            // RSB
        case 0x4: case 0xB: sum = addWithCarry(a, b, false); break;  // ADD CMN
        case 0x5: sum = addWithCarry(a, b, c); break;                // ADC
        case 0x6: sum = addWithCarry(a, ~b, c); break;               // SBC
        case 0x7: sum = addWithCarry(b, ~a, c); break;               // RSC
        default: arithmetic = false; break;
        }
        switch (opcode) {
        case 0x0: case 0x8: result = a & b; break;  // AND TST
        case 0x1: case 0x9: result = a ^ b; break;  // EOR TEQ
        case 0xC: result = a | b; break;            // ORR
        case 0xD: result = b; break;                // MOV
        case 0xE: result = a & ~b; break;           // BIC
        case 0xF: result = ~b; break;               // MVN
        default: result = sum.value; break;
        }
        const bool test = opcode >= 8 && opcode <= 11;
        const unsigned rd = bits(w_, 15, 12);
        if (bit(w_, 20)) {
            if (rd == 15) {
                // With Rd = 15 both the result's S and the old compare "P"
                // forms return from an exception: SPSR into CPSR.
                if (auto spsr = core_.spsr()) core_.setCpsr(*spsr);
            } else {
                uint32_t flags = cpsr & ~(kFlagNBit | kFlagZBit | kFlagCBit | kFlagVBit);
                if (result & 0x80000000u) flags |= kFlagNBit;
                if (result == 0) flags |= kFlagZBit;
                if (arithmetic ? sum.carry : operand.carry) flags |= kFlagCBit;
                if (arithmetic ? sum.overflow : (cpsr & kFlagVBit) != 0) flags |= kFlagVBit;
                core_.setCpsr(flags);
            }
        }
        if (test) return done();
        if (rd == 15) return branch(result);
        core_.setReg(rd, result);
        return done();
    }

    Armv4Outcome singleTransfer() {
        uint32_t offset = bits(w_, 11, 0);
        if (bit(w_, 25)) {
            const bool c = core_.cpsr() & kFlagCBit;
            offset = barrelShift(value(bits(w_, 3, 0), 8), bits(w_, 6, 5), bits(w_, 11, 7), false, c).value;
        }
        const bool byte = bit(w_, 22);
        return transfer(offset, byte ? Width::Byte : Width::Word);
    }

    Armv4Outcome halfwordTransfer() {
        const uint32_t offset = bit(w_, 22) ? (bits(w_, 11, 8) << 4) | bits(w_, 3, 0) : value(bits(w_, 3, 0), 8);
        const bool load = bit(w_, 20);
        switch (bits(w_, 6, 5)) {
        case 1: return transfer(offset, Width::Half);
        case 2: if (load) return transfer(offset, Width::SignedByte); break;
        case 3: if (load) return transfer(offset, Width::SignedHalf); break;
        default: break;
        }
        return {Armv4Outcome::Kind::NotMine};  // LDRD/STRD: not on this core
    }

    Armv4Outcome swap() {
        const uint32_t address = core_.reg(bits(w_, 19, 16));
        const uint32_t stored = core_.reg(bits(w_, 3, 0));
        const bool byte = bit(w_, 22);
        const uint32_t aligned = byte ? address : address & ~3u;
        const auto loaded = core_.load(aligned, byte ? 1 : 4);
        if (!loaded || !core_.store(aligned, byte ? 1 : 4, byte ? stored & 0xFF : stored)) return abort(address);
        core_.setReg(bits(w_, 15, 12), byte ? *loaded : rotated(*loaded, address));
        return done();
    }

    Armv4Outcome blockTransfer() {
        const unsigned rn = bits(w_, 19, 16);
        if (rn == 15) return {Armv4Outcome::Kind::NotMine};
        uint32_t list = bits(w_, 15, 0);
        // An empty list moves the PC alone, with the base moved as for all 16 registers.
        const uint32_t bytes = list ? 4 * static_cast<uint32_t>(std::popcount(list)) : 0x40;
        if (!list) list = kPcBit;
        const bool load = bit(w_, 20), up = bit(w_, 23), before = bit(w_, 24), writeBack = bit(w_, 21);
        const bool userBank = bit(w_, 22) && !(load && (list & kPcBit));
        const uint32_t base = core_.reg(rn);
        const uint32_t newBase = up ? base + bytes : base - bytes;
        uint32_t address = up ? base + (before ? 4 : 0) : base - bytes + (before ? 0 : 4);
        bool first = true;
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
                if (r == rn && writeBack && !first) v = newBase;
                if (!core_.store(at, 4, v)) return abortWithBase(rn, newBase, writeBack, at);
            }
            first = false;
            address += 4;
        }
        if (writeBack && !(load && (list & (1u << rn)))) core_.setReg(rn, newBase);  // a loaded base wins
        if (!pc) return done();
        if (bit(w_, 22)) {
            if (auto spsr = core_.spsr()) core_.setCpsr(*spsr);
        }
        return branch(*pc);
    }

private:
    enum class Width { Byte, Half, Word, SignedByte, SignedHalf };

    uint32_t value(unsigned r, uint32_t pcReads) const { return r == 15 ? at_ + pcReads : core_.reg(r); }
    static uint32_t rotated(uint32_t word, uint32_t address) {
        return std::rotr(word, static_cast<int>(8 * (address & 3)));
    }
    static Armv4Outcome done() { return {}; }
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
        const unsigned rn = bits(w_, 19, 16), rd = bits(w_, 15, 12);
        const bool pre = bit(w_, 24), up = bit(w_, 23), load = bit(w_, 20);
        const uint32_t base = value(rn, 8);
        const uint32_t moved = up ? base + offset : base - offset;
        const uint32_t address = pre ? moved : base;
        const bool writeBack = (!pre || bit(w_, 21)) && rn != 15;
        if (!load) {
            const uint32_t v = rd == 15 ? pcStored_ : core_.reg(rd);
            bool stored = false;
            switch (width) {
            case Width::Byte: stored = core_.store(address, 1, v & 0xFF); break;
            case Width::Half: stored = core_.store(address & ~1u, 2, v & 0xFFFF); break;
            default: stored = core_.store(address & ~3u, 4, v); break;
            }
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
        if (writeBack) core_.setReg(rn, moved);  // before the data: a load into the base wins
        if (!v) return abort(address);
        if (rd == 15) return branch(*v);
        core_.setReg(rd, *v);
        return done();
    }

    uint32_t w_;
    uint32_t at_;
    uint32_t pcStored_;
    Armv4Core& core_;
};

}  // namespace

namespace {
Armv4Outcome execute(uint32_t word, uint32_t address, Armv4Core& core, uint32_t pcStored) {
    const uint32_t condition = bits(word, 31, 28);
    if (condition == 0xF) return {Armv4Outcome::Kind::NotMine};
    if (!conditionPasses(condition, core.cpsr())) return {};
    Run run(word, address, core, pcStored);
    if (isCoprocessor(word)) return {Armv4Outcome::Kind::Undefined};
    if (isSwap(word)) return run.swap();
    if (isHalfwordTransfer(word)) return run.halfwordTransfer();
    if (isDataProcessing(word)) return run.dataProcessing();
    if (isSingleTransfer(word)) return run.singleTransfer();
    if (isBlockTransfer(word)) return run.blockTransfer();
    return {Armv4Outcome::Kind::NotMine};
}

bool isThumbMultiple(uint32_t h) { return bits(h, 15, 12) == 0xC; }
}  // namespace

Armv4Outcome executeArm(uint32_t word, uint32_t address, Armv4Core& core) {
    return execute(word, address, core, address + 12);
}

Armv4Outcome executeThumb(uint16_t half, uint32_t address, Armv4Core& core) {
    const auto word = thumbTransferAsArm(half);
    if (!word) return {Armv4Outcome::Kind::NotMine};
    return execute(*word, address, core, address + 6);
}

bool engineMisrunsThumb(uint16_t half) {
    if (!isThumbMultiple(half)) return false;
    const uint32_t list = bits(half, 7, 0);
    const uint32_t base = 1u << bits(half, 10, 8);
    if (list == 0) return true;  // the PC alone, the base moved by 0x40
    // A store of the base after the first register stores its new value.
    return !bit(half, 11) && (list & base) && (list & (base - 1));
}

bool engineMisruns(uint32_t word) {
    if (bits(word, 31, 28) == 0xF) return false;
    if (isCoprocessor(word)) return true;
    const unsigned rn = bits(word, 19, 16), rd = bits(word, 15, 12);
    if (isDataProcessing(word)) {
        const uint32_t opcode = bits(word, 24, 21);
        const bool move = opcode == 0xD || opcode == 0xF;
        const bool test = opcode >= 8 && opcode <= 11;
        if (test && rd == 15) return true;  // the compare forms with Rd = 15 (S is set here)
        const bool byRegister = !bit(word, 25) && bit(word, 4);
        return byRegister && ((!move && rn == 15) || bits(word, 3, 0) == 15);
    }
    if (isSingleTransfer(word)) return !bit(word, 20) && rd == 15;
    if (isBlockTransfer(word) && rn != 15) {
        const uint32_t list = bits(word, 15, 0), base = 1u << rn;
        if (list == 0) return true;
        if (bit(word, 20)) return false;
        // A store of the PC, or of the base after the first register with write-back.
        return bit(word, 15) || (bit(word, 21) && (list & base) && (list & (base - 1)));
    }
    return false;
}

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
        return 0xE1C000B0u | (bits(h, 11, 11) << 20) | (rn << 16) | (rd << 12) | ((offset >> 4) << 8) | (offset & 0xF);
    }
    if (bits(h, 15, 12) == 0x9)  // SP-relative
        return 0xE58D0000u | (bits(h, 11, 11) << 20) | (bits(h, 10, 8) << 12) | (bits(h, 7, 0) * 4);
    if (bits(h, 15, 12) == 0xB && bits(h, 10, 9) == 2) {  // PUSH / POP
        const uint32_t list = bits(h, 7, 0);
        if (bit(h, 11)) return 0xE8BD0000u | list | (uint32_t{bit(h, 8)} << 15);
        return 0xE92D0000u | list | (uint32_t{bit(h, 8)} << 14);
    }
    if (bits(h, 15, 12) == 0xC)  // LDMIA / STMIA with write-back
        return 0xE8A00000u | (bits(h, 11, 11) << 20) | (bits(h, 10, 8) << 16) | bits(h, 7, 0);
    return std::nullopt;
}

std::optional<BaseWrite> abortedBaseWrite(uint32_t word, const Armv4Core& core) {
    const unsigned rn = bits(word, 19, 16);
    if (bits(word, 31, 28) == 0xF || rn == 15) return std::nullopt;
    const uint32_t base = core.reg(rn);
    const bool up = bit(word, 23);
    if (isBlockTransfer(word)) {
        if (!bit(word, 21)) return std::nullopt;
        const uint32_t list = bits(word, 15, 0);
        const uint32_t bytes = list ? 4 * static_cast<uint32_t>(std::popcount(list)) : 0x40;
        return BaseWrite{rn, up ? base + bytes : base - bytes};
    }
    const bool single = isSingleTransfer(word), half = isHalfwordTransfer(word);
    if (!single && !half) return std::nullopt;
    if (bit(word, 24) && !bit(word, 21)) return std::nullopt;  // pre-indexed without write-back
    uint32_t offset = 0;
    if (single) {
        offset = bits(word, 11, 0);
        if (bit(word, 25)) {
            const unsigned rm = bits(word, 3, 0);
            const bool c = core.cpsr() & kFlagCBit;
            offset = barrelShift(rm == 15 ? 0 : core.reg(rm), bits(word, 6, 5), bits(word, 11, 7), false, c).value;
        }
    } else {
        offset = bit(word, 22) ? (bits(word, 11, 8) << 4) | bits(word, 3, 0) : core.reg(bits(word, 3, 0));
    }
    return BaseWrite{rn, up ? base + offset : base - offset};
}

}  // namespace vostrel::emu
