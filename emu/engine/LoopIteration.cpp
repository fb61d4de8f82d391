// The host's run of one loop iteration over ranges of values (see
// LoopIteration.h). Each operation gives a range that holds every result
// the operation can give for operands in their ranges, and a flag is known
// only when it is the same for all of them; a single value is computed
// exactly as the ARM7TDMI computes it.
#include "LoopIteration.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <utility>

#include "InstructionEffects.h"
#include "BarrelShifter.h"
#include "Exceptions.h"
#include "MemoryMap.h"

namespace vostrel::emu {
namespace {

constexpr uint64_t k2To32 = uint64_t{1} << 32;
constexpr uint32_t kSignBit = 0x80000000u;

// Every value from low to high (no wrap-around).
struct Value {
    uint32_t low = 0, high = 0;
    static constexpr Value of(uint32_t v) { return {v, v}; }
    static constexpr Value any() { return {0, 0xFFFFFFFFu}; }
    bool single() const { return low == high; }
};

enum class Bit : uint8_t { Zero, One, Unknown };
Bit bitOf(bool b) { return b ? Bit::One : Bit::Zero; }

// Every 32-bit value up to the highest set bit of x.
uint32_t fill(uint32_t x) { return x == 0 ? 0 : 0xFFFFFFFFu >> std::countl_zero(x); }

Value invert(Value a) { return {~a.high, ~a.low}; }

// The signed range of a value that stays on one side of the sign change.
std::optional<std::pair<int64_t, int64_t>> signedRange(Value v) {
    if (v.high < kSignBit) return std::pair<int64_t, int64_t>{v.low, v.high};
    if (v.low >= kSignBit) return std::pair<int64_t, int64_t>{int64_t{v.low} - int64_t{k2To32}, int64_t{v.high} - int64_t{k2To32}};
    return std::nullopt;
}

Bit negative(Value r) {
    if (r.low >= kSignBit) return Bit::One;
    if (r.high < kSignBit) return Bit::Zero;
    return Bit::Unknown;
}

Bit zero(Value r) {
    if (r.low > 0) return Bit::Zero;
    if (r.high == 0) return Bit::One;
    return Bit::Unknown;
}

struct Sum {
    Value value;
    Bit n, z, c, v;
};

// a + b + carry, the carry in [carryLow, carryHigh]: the ARM's add with
// carry, of which every subtraction is a case (a + NOT b + carry).
Sum addWithCarry(Value a, Value b, unsigned carryLow, unsigned carryHigh) {
    const uint64_t low = uint64_t{a.low} + b.low + carryLow;
    const uint64_t high = uint64_t{a.high} + b.high + carryHigh;
    Sum s{};
    if (high < k2To32) {
        s.c = Bit::Zero;
        s.value = {static_cast<uint32_t>(low), static_cast<uint32_t>(high)};
    } else if (low >= k2To32) {
        s.c = Bit::One;
        s.value = {static_cast<uint32_t>(low - k2To32), static_cast<uint32_t>(high - k2To32)};
    } else {
        s.c = Bit::Unknown;
        s.value = Value::any();
    }
    s.n = s.c == Bit::Unknown ? Bit::Unknown : negative(s.value);
    s.z = s.c == Bit::Unknown ? Bit::Unknown : zero(s.value);
    const auto sa = signedRange(a), sb = signedRange(b);
    if (!sa || !sb) {
        s.v = Bit::Unknown;
    } else {
        const int64_t lo = sa->first + sb->first + carryLow, hi = sa->second + sb->second + carryHigh;
        s.v = lo >= INT32_MIN && hi <= INT32_MAX ? Bit::Zero
              : (lo > INT32_MAX || hi < INT32_MIN) ? Bit::One
                                                   : Bit::Unknown;
    }
    return s;
}

Value andOf(Value a, Value b) {
    if (a.single() && b.single()) return Value::of(a.low & b.low);
    return {0, std::min(a.high, b.high)};
}
Value orOf(Value a, Value b) {
    if (a.single() && b.single()) return Value::of(a.low | b.low);
    return {std::max(a.low, b.low), fill(std::max(a.high, b.high))};
}
Value eorOf(Value a, Value b) {
    if (a.single() && b.single()) return Value::of(a.low ^ b.low);
    return {0, fill(std::max(a.high, b.high))};
}

uint32_t signExtend(uint32_t v, unsigned bits) {
    const uint32_t sign = 1u << (bits - 1);
    return (v ^ sign) - sign;
}

// A shifter's result and its carry out (nullopt: the C flag as it was).
struct Shifted {
    Value value;
    std::optional<Bit> carry;
};

enum class ShiftType : uint8_t { Lsl, Lsr, Asr, Ror };

// `v` shifted by an amount of 1 to 255 (the ARM's meaning of each type
// for amounts of 32 and more).
Shifted shiftBy(Value v, ShiftType type, unsigned amount) {
    if (v.single()) {
        const arm::BarrelShift exact = arm::barrelShift(v.low, static_cast<arm::Shift>(type), amount, false);
        return {Value::of(exact.value), bitOf(exact.carry)};
    }
    if (amount >= 32) return {Value::any(), Bit::Unknown};
    switch (type) {
    case ShiftType::Lsl:
        if ((v.high >> (32 - amount)) == 0) return {{v.low << amount, v.high << amount}, Bit::Zero};
        break;
    case ShiftType::Lsr: return {{v.low >> amount, v.high >> amount}, Bit::Unknown};
    case ShiftType::Asr:
        if (signedRange(v))  // in order while on one side of the sign
            return {{arm::barrelShift(v.low, arm::Shift::Asr, amount, false).value,
                     arm::barrelShift(v.high, arm::Shift::Asr, amount, false).value},
                    Bit::Unknown};
        break;
    case ShiftType::Ror: break;
    }
    return {Value::any(), Bit::Unknown};
}

class Run {
public:
    Run(uint32_t head, const CoreState& state, const LoopMemory& memory) : memory_(memory), start_(state) {
        for (unsigned r = 0; r < 15; ++r) regs_[r] = Value::of(state.regs[r]);
        for (unsigned i = 0; i < 4; ++i) flags_[i] = bitOf(state.cpsr & cpsrBit(i));
        pc_ = head;
    }

    std::optional<LoopIteration> iterate(uint32_t head, unsigned maxInstructions) {
        if ((start_.cpsr & psr::kThumb) || head % 4 != 0) return std::nullopt;
        LoopIteration it;
        do {
            if (it.instructions == maxInstructions) return std::nullopt;
            const std::optional<uint32_t> word = memory_.code(pc_);
            if (!word) return std::nullopt;
            it.path.push_back(pc_);
            index_ = it.instructions++;
            if (!step(*word)) return std::nullopt;
        } while (pc_ != head);
        if (!unchangedWhereRead()) return std::nullopt;
        it.failed = std::move(failed_);
        it.end = endState();
        return it;
    }

private:
    // --- registers and flags, and what was read before it was written
    Value reg(unsigned r) {
        if (r == 15) return Value::of(pc_ + 8);
        if (!(written_ & emu::reg(r))) readFirst_ |= emu::reg(r);
        return regs_[r];
    }
    void setReg(unsigned r, Value v) {
        written_ |= emu::reg(r);
        regs_[r] = v;
    }
    // Flags by number: N, Z, C, V are 0-3, as in RegisterMask from bit 16
    // and in the CPSR from bit 31 down.
    static unsigned flagIndex(RegisterMask which) { return static_cast<unsigned>(std::countr_zero(which)) - 16; }
    static uint32_t cpsrBit(unsigned index) { return 1u << (31 - index); }
    Bit flag(RegisterMask which) {
        if (!(written_ & which)) readFirst_ |= which;
        return flags_[flagIndex(which)];
    }
    void setFlag(RegisterMask which, Bit b) {
        written_ |= which;
        flags_[flagIndex(which)] = b;
    }

    // Whether the condition holds (nullopt: not the same for every value).
    std::optional<bool> passes(uint32_t condition) {
        auto known = [](Bit b) -> std::optional<bool> {
            if (b == Bit::Unknown) return std::nullopt;
            return b == Bit::One;
        };
        auto all = [](std::optional<bool> a, std::optional<bool> b) -> std::optional<bool> {
            if (a == false || b == false) return false;
            if (a && b) return true;
            return std::nullopt;
        };
        auto equal = [](std::optional<bool> a, std::optional<bool> b) -> std::optional<bool> {
            if (!a || !b) return std::nullopt;
            return *a == *b;
        };
        auto inverse = [](std::optional<bool> a) -> std::optional<bool> {
            if (!a) return std::nullopt;
            return !*a;
        };
        std::optional<bool> result;
        switch (condition >> 1) {
        case 0: result = known(flag(kFlagZ)); break;                                            // EQ
        case 1: result = known(flag(kFlagC)); break;                                            // CS
        case 2: result = known(flag(kFlagN)); break;                                            // MI
        case 3: result = known(flag(kFlagV)); break;                                            // VS
        case 4: result = all(known(flag(kFlagC)), inverse(known(flag(kFlagZ)))); break;         // HI
        case 5: result = equal(known(flag(kFlagN)), known(flag(kFlagV))); break;                // GE
        case 6: {                                                                               // GT
            const auto z = inverse(known(flag(kFlagZ)));
            result = all(z, equal(known(flag(kFlagN)), known(flag(kFlagV))));
            break;
        }
        default: return true;  // AL (the caller turns 0xF away)
        }
        return (condition & 1) ? inverse(result) : result;
    }

    // --- one instruction; false: the run cannot go on exactly
    bool step(uint32_t word) {
        const uint32_t condition = word >> 28;
        if (condition == 0xF) return false;
        const std::optional<bool> runs = passes(condition);
        if (!runs) return false;
        if (!*runs) failed_.push_back(index_);
        const uint32_t next = pc_ + 4;
        branched_ = false;
        if (*runs && !execute(word)) return false;
        if (!branched_) pc_ = next;
        return true;
    }

    bool execute(uint32_t w) {
        switch ((w >> 25) & 7) {
        case 0:
            if ((w & 0x0FFFFFF0) == 0x012FFF10) return branchExchange(w);
            if ((w & 0x0FC000F0) == 0x00000090) return multiply(w);
            if ((w & 0x90) == 0x90) return (w & 0x60) ? halfwordTransfer(w) : false;  // long multiplies, swaps
            return dataProcessing(w);
        case 1: return dataProcessing(w);
        case 2: return singleTransfer(w);
        case 3: return (w & 0x10) ? false : singleTransfer(w);  // undefined
        case 4: return blockTransfer(w);
        case 5: return branch(w);
        default: return false;  // coprocessors, SWI
        }
    }

    void jump(uint32_t target) {
        pc_ = target;
        branched_ = true;
    }

    bool branch(uint32_t w) {
        const uint32_t offset = signExtend(w & 0xFFFFFF, 24) << 2;
        if (w & (1u << 24)) setReg(14, Value::of(pc_ + 4));
        jump(pc_ + 8 + offset);
        return true;
    }

    bool branchExchange(uint32_t w) {
        const unsigned m = w & 0xF;
        if (m == 15) return false;
        const Value target = reg(m);
        if (!target.single() || (target.low & 3)) return false;  // Thumb, or not an instruction's address
        jump(target.low);
        return true;
    }

    // Operand 2 of data processing: an immediate, or a register shifted by
    // an immediate or by a register. nullopt: not followed.
    std::optional<Shifted> operand2(uint32_t w) {
        if (w & (1u << 25)) {
            const unsigned rotate = ((w >> 8) & 0xF) * 2;
            const uint32_t v = std::rotr(w & 0xFFu, static_cast<int>(rotate));
            if (rotate == 0) return Shifted{Value::of(v), std::nullopt};
            return Shifted{Value::of(v), bitOf(v >> 31)};
        }
        const unsigned m = w & 0xF;
        const auto type = static_cast<ShiftType>((w >> 5) & 3);
        if (w & 0x10) {  // by a register: the PC would read 12 ahead
            const unsigned s = (w >> 8) & 0xF;
            if (m == 15 || s == 15 || ((w >> 16) & 0xF) == 15) return std::nullopt;
            const Value amount = reg(s);
            if (!amount.single()) return std::nullopt;
            const Value v = reg(m);
            const unsigned by = amount.low & 0xFF;
            if (by == 0) return Shifted{v, std::nullopt};
            return shiftBy(v, type, by);
        }
        const unsigned amount = (w >> 7) & 0x1F;
        const Value v = reg(m);
        if (amount == 0) {
            switch (type) {
            case ShiftType::Lsl: return Shifted{v, std::nullopt};
            case ShiftType::Lsr:
            case ShiftType::Asr: return shiftBy(v, type, 32);
            case ShiftType::Ror: {  // RRX
                const Bit c = flag(kFlagC);
                if (!v.single() || c == Bit::Unknown) return Shifted{Value::any(), Bit::Unknown};
                return Shifted{Value::of((v.low >> 1) | (c == Bit::One ? kSignBit : 0)), bitOf(v.low & 1)};
            }
            }
        }
        return shiftBy(v, type, amount);
    }

    bool dataProcessing(uint32_t w) {
        const unsigned opcode = (w >> 21) & 0xF;
        const bool setFlags = w & (1u << 20);
        const bool compare = opcode >= 8 && opcode <= 11;
        if (compare && !setFlags) return false;  // status register transfers
        const unsigned n = (w >> 16) & 0xF, d = (w >> 12) & 0xF;
        if (d == 15 && setFlags) return false;  // the SPSR into the CPSR (the old compare forms too)
        const std::optional<Shifted> op2 = operand2(w);
        if (!op2) return false;
        const bool usesRn = opcode != 13 && opcode != 15;
        const Value a = usesRn ? reg(n) : Value{};
        const Value b = op2->value;
        auto carryIn = [&](unsigned& low, unsigned& high) {
            const Bit c = flag(kFlagC);
            low = c == Bit::One ? 1 : 0;
            high = c == Bit::Zero ? 0 : 1;
        };
        Value result;
        std::optional<Sum> sum;
        unsigned cl = 0, ch = 0;
        switch (opcode) {
        case 0: case 8: result = andOf(a, b); break;              // AND, TST
        case 1: case 9: result = eorOf(a, b); break;              // EOR, TEQ
        case 2: case 10: sum = addWithCarry(a, invert(b), 1, 1); break;  // SUB, CMP
        case 3: sum = addWithCarry(b, invert(a), 1, 1); break;    // RSB
        case 4: case 11: sum = addWithCarry(a, b, 0, 0); break;   // ADD, CMN
        case 5: carryIn(cl, ch); sum = addWithCarry(a, b, cl, ch); break;          // ADC
        case 6: carryIn(cl, ch); sum = addWithCarry(a, invert(b), cl, ch); break;  // SBC
        case 7: carryIn(cl, ch); sum = addWithCarry(b, invert(a), cl, ch); break;  // RSC
        case 12: result = orOf(a, b); break;                      // ORR
        case 13: result = b; break;                               // MOV
        case 14: result = andOf(a, invert(b)); break;             // BIC
        default: result = invert(b); break;                       // MVN
        }
        if (sum) result = sum->value;
        if (setFlags) {
            if (sum) {
                setFlag(kFlagN, sum->n);
                setFlag(kFlagZ, sum->z);
                setFlag(kFlagC, sum->c);
                setFlag(kFlagV, sum->v);
            } else {
                setFlag(kFlagN, negative(result));
                setFlag(kFlagZ, zero(result));
                if (op2->carry) setFlag(kFlagC, *op2->carry);
            }
        }
        if (compare) return true;
        if (d == 15) {
            if (!result.single() || (result.low & 3)) return false;
            jump(result.low);
            return true;
        }
        setReg(d, result);
        return true;
    }

    bool multiply(uint32_t w) {
        const unsigned d = (w >> 16) & 0xF, acc = (w >> 12) & 0xF, s = (w >> 8) & 0xF, m = w & 0xF;
        const bool accumulate = w & (1u << 21);
        // The flags a multiply sets are not the same on every core, and
        // the PC or Rd = Rm give no defined result.
        if ((w & (1u << 20)) || d == 15 || m == 15 || s == 15 || (accumulate && acc == 15) || d == m) return false;
        const Value a = reg(m), b = reg(s);
        const Value c = accumulate ? reg(acc) : Value::of(0);
        Value product = Value::any();
        if (a.single() && b.single() && c.single()) {
            product = Value::of(a.low * b.low + c.low);
        } else {
            const uint64_t high = uint64_t{a.high} * b.high + c.high;
            if (high < k2To32)
                product = {static_cast<uint32_t>(uint64_t{a.low} * b.low + c.low), static_cast<uint32_t>(high)};
        }
        setReg(d, product);
        return true;
    }

    // A load from anywhere; nullopt: not followed.
    std::optional<Value> load(uint32_t address, unsigned width) {
        if (address % width != 0) return std::nullopt;  // the host's to run, the ARMv4 way
        if (inRegisterWindow(address)) {
            const std::optional<ReadRange> range = memory_.windowRead(address, width, index_);
            if (!range || range->low > range->high) return std::nullopt;
            return Value{range->low, range->high};
        }
        const std::optional<uint32_t> v = memory_.load(address, width);
        if (!v) return std::nullopt;
        return Value::of(*v);
    }

    // A store that leaves memory as it is: the same value, already there.
    bool store(uint32_t address, unsigned width, Value v) {
        if (address % width != 0 || !v.single() || inRegisterWindow(address) || !inSram(address, width)) return false;
        const uint32_t mask = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
        const std::optional<uint32_t> held = memory_.load(address, width);
        return held && *held == (v.low & mask);
    }

    // The address of a single transfer, and the base's value after it.
    struct Addressing {
        uint32_t address;
        std::optional<uint32_t> writeBack;
    };
    std::optional<Addressing> addressing(uint32_t w, unsigned n, Value offset) {
        const bool pre = w & (1u << 24), up = w & (1u << 23), writeBack = w & (1u << 21);
        if (!pre && writeBack) return std::nullopt;  // user-mode transfers
        if (n == 15 && (writeBack || !pre)) return std::nullopt;
        const Value base = reg(n);
        if (!base.single() || !offset.single()) return std::nullopt;
        const uint32_t moved = up ? base.low + offset.low : base.low - offset.low;
        Addressing a{pre ? moved : base.low, std::nullopt};
        if (!pre || writeBack) a.writeBack = moved;
        return a;
    }

    bool singleTransfer(uint32_t w) {
        const bool loads = w & (1u << 20), byte = w & (1u << 22);
        const unsigned n = (w >> 16) & 0xF, d = (w >> 12) & 0xF;
        Value offset = Value::of(w & 0xFFF);
        if (w & (1u << 25)) {
            const unsigned m = w & 0xF;
            if (m == 15) return false;
            const auto type = static_cast<ShiftType>((w >> 5) & 3);
            const unsigned amount = (w >> 7) & 0x1F;
            const Value v = reg(m);
            if (amount == 0 && type == ShiftType::Ror) return false;  // RRX
            offset = amount == 0 && type == ShiftType::Lsl ? v : shiftBy(v, type, amount == 0 ? 32 : amount).value;
        }
        const std::optional<Addressing> a = addressing(w, n, offset);
        if (!a) return false;
        const unsigned width = byte ? 1 : 4;
        if (loads) {
            if (a->writeBack && n == d) return false;
            const std::optional<Value> v = load(a->address, width);
            if (!v) return false;
            if (a->writeBack) setReg(n, Value::of(*a->writeBack));
            return toRegister(d, *v);
        }
        if (d == 15) return false;  // the PC would be stored 12 ahead
        if (!store(a->address, width, reg(d))) return false;
        if (a->writeBack) setReg(n, Value::of(*a->writeBack));
        return true;
    }

    // A loaded value into a register; into the PC, a branch.
    bool toRegister(unsigned d, Value v) {
        if (d != 15) {
            setReg(d, v);
            return true;
        }
        if (!v.single() || (v.low & 3)) return false;
        jump(v.low);
        return true;
    }

    bool halfwordTransfer(uint32_t w) {
        const bool loads = w & (1u << 20);
        const unsigned n = (w >> 16) & 0xF, d = (w >> 12) & 0xF;
        const unsigned kind = (w >> 5) & 3;  // 1: halfword, 2: signed byte, 3: signed halfword
        if (!loads && kind != 1) return false;
        if (d == 15) return false;
        Value offset = Value::of(((w >> 4) & 0xF0) | (w & 0xF));
        if (!(w & (1u << 22))) {
            const unsigned m = w & 0xF;
            if (m == 15) return false;
            offset = reg(m);
        }
        const std::optional<Addressing> a = addressing(w, n, offset);
        if (!a) return false;
        const unsigned width = kind == 2 ? 1 : 2;
        if (!loads) {
            if (!store(a->address, 2, reg(d))) return false;
            if (a->writeBack) setReg(n, Value::of(*a->writeBack));
            return true;
        }
        if (a->writeBack && n == d) return false;
        std::optional<Value> v = load(a->address, width);
        if (!v) return false;
        if (kind != 1) {  // sign-extended: in order while on one side of the sign
            const unsigned bits = width * 8;
            const uint32_t sign = 1u << (bits - 1);
            if (v->single() || v->high < sign || v->low >= sign)
                v = Value{signExtend(v->low, bits), signExtend(v->high, bits)};
            else
                v = Value::any();
        }
        if (a->writeBack) setReg(n, Value::of(*a->writeBack));
        setReg(d, *v);
        return true;
    }

    bool blockTransfer(uint32_t w) {
        const bool before = w & (1u << 24), up = w & (1u << 23), user = w & (1u << 22);
        const bool writeBack = w & (1u << 21), loads = w & (1u << 20);
        const unsigned n = (w >> 16) & 0xF;
        const uint32_t list = w & 0xFFFF;
        if (user || list == 0 || n == 15 || (writeBack && (list & emu::reg(n)))) return false;
        if (!loads && (list & emu::reg(15))) return false;  // the PC would be stored 12 ahead
        const Value base = reg(n);
        if (!base.single()) return false;
        const auto count = static_cast<uint32_t>(std::popcount(list));
        uint32_t address = up ? base.low + (before ? 4 : 0) : base.low - 4 * count + (before ? 0 : 4);
        if (address % 4 != 0) return false;
        std::optional<uint32_t> target;
        for (unsigned r = 0; r < 16; ++r) {
            if (!(list & emu::reg(r))) continue;
            if (loads) {
                const std::optional<Value> v = load(address, 4);
                if (!v) return false;
                if (r == 15) {
                    if (!v->single() || (v->low & 3)) return false;
                    target = v->low;
                } else {
                    setReg(r, *v);
                }
            } else if (!store(address, 4, reg(r))) {
                return false;
            }
            address += 4;
        }
        if (writeBack) setReg(n, Value::of(up ? base.low + 4 * count : base.low - 4 * count));
        if (target) jump(*target);
        return true;
    }

    // --- the end of the iteration
    bool unchangedWhereRead() const {
        const RegisterMask changed = readFirst_ & written_;
        for (unsigned r = 0; r < 15; ++r)
            if ((changed & emu::reg(r)) && !(regs_[r].single() && regs_[r].low == start_.regs[r])) return false;
        for (unsigned i = 0; i < 4; ++i)
            if ((changed & (kFlagN << i)) && flags_[i] != bitOf(start_.cpsr & cpsrBit(i))) return false;
        return true;
    }

    std::optional<CoreState> endState() const {
        CoreState end = start_;
        for (unsigned r = 0; r < 15; ++r) {
            if (!regs_[r].single()) return std::nullopt;
            end.regs[r] = regs_[r].low;
        }
        for (unsigned i = 0; i < 4; ++i) {
            if (flags_[i] == Bit::Unknown) return std::nullopt;
            end.cpsr = flags_[i] == Bit::One ? end.cpsr | cpsrBit(i) : end.cpsr & ~cpsrBit(i);
        }
        return end;
    }

    const LoopMemory& memory_;
    const CoreState start_;
    std::array<Value, 15> regs_{};
    std::array<Bit, 4> flags_{};
    uint32_t pc_ = 0;
    bool branched_ = false;
    unsigned index_ = 0;
    std::vector<unsigned> failed_;  // see LoopIteration::failed
    RegisterMask readFirst_ = 0, written_ = 0;
};

}  // namespace

std::optional<LoopIteration> runLoopIteration(uint32_t head, const CoreState& state, const LoopMemory& memory,
                                              unsigned maxInstructions) {
    Run run(head, state, memory);
    return run.iterate(head, maxInstructions);
}

}  // namespace vostrel::emu
