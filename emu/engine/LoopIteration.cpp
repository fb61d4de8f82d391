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

#include "ArmBits.h"
#include "BarrelShifter.h"
#include "InstructionEffects.h"
#include "Exceptions.h"
#include "MemoryMap.h"

namespace vostrel::emu {
namespace {

constexpr uint64_t k2To32 = uint64_t{1} << 32;
constexpr uint32_t kSignBit = 0x80000000u;

// Every value from low to high (no wrap-around).
struct Value {
    // The bounds are unsigned and low must not exceed high. A result that would straddle the
    // 32-bit wrap cannot be written this way and is widened to any().
    uint32_t low = 0, high = 0;
    static constexpr Value of(uint32_t v) { return {v, v}; }
    static constexpr Value any() { return {0, 0xFFFFFFFFu}; }
    bool single() const { return low == high; }
};

// Unknown means that both values are possible. It may be carried along freely, and stops the run
// only when a condition depends on it.
enum class Bit : uint8_t { Zero, One, Unknown };
Bit bitOf(bool b) { return b ? Bit::One : Bit::Zero; }

// Every 32-bit value up to the highest set bit of x.
uint32_t fill(uint32_t x) { return x == 0 ? 0 : 0xFFFFFFFFu >> std::countl_zero(x); }

// NOT reverses the order of values, so the bounds change places: 1 to 3 becomes 0xFFFFFFFC to
// 0xFFFFFFFE.
Value invert(Value a) { return {~a.high, ~a.low}; }

// The signed range of a value that stays on one side of the sign change.
std::optional<std::pair<int64_t, int64_t>> signedRange(Value v) {
    // A range holding both 0x7FFFFFFF and 0x80000000 jumps from the largest signed number to the
    // smallest, so it has no signed bounds in order. Above the sign change 2^32 is subtracted,
    // which makes 0xFFFFFFFF into -1.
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
    // The sums are made in 64 bits so that bit 32 shows the carry. For 5 - 3 the operands are 5
    // and 0xFFFFFFFC with carry 1: the sum is 0x100000002, so C is One (no borrow) and the value
    // is 2.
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
        // Some of the sums wrap and others do not, so the results fall into two pieces at opposite
        // ends of the number line. Adding 1 to the range 0xFFFFFFFE to 0xFFFFFFFF gives 0xFFFFFFFF
        // or 0, which a single low and high cannot hold more closely than any().
        s.c = Bit::Unknown;
        s.value = Value::any();
    }
    s.n = s.c == Bit::Unknown ? Bit::Unknown : negative(s.value);
    s.z = s.c == Bit::Unknown ? Bit::Unknown : zero(s.value);
    const auto sa = signedRange(a), sb = signedRange(b);
    if (!sa || !sb) {
        s.v = Bit::Unknown;
    } else {
        // Overflow is judged on the true signed sums, which 64 bits hold exactly. 0x7FFFFFFF + 1
        // gives 2147483648, above INT32_MAX, so V is One. V is Unknown when the range of sums
        // crosses a limit.
        const int64_t lo = sa->first + sb->first + carryLow, hi = sa->second + sb->second + carryHigh;
        s.v = lo >= INT32_MIN && hi <= INT32_MAX ? Bit::Zero
              : (lo > INT32_MAX || hi < INT32_MIN) ? Bit::One
                                                   : Bit::Unknown;
    }
    return s;
}

Value andOf(Value a, Value b) {
    if (a.single() && b.single()) return Value::of(a.low & b.low);
    // An AND cannot exceed either operand, but nothing better than 0 is claimed for the low end.
    return {0, std::min(a.high, b.high)};
}
Value orOf(Value a, Value b) {
    if (a.single() && b.single()) return Value::of(a.low | b.low);
    // An OR is at least as large as each operand and sets no bit above the highest one in use. For
    // 1 to 5 with 2 to 8 the bounds are 2 and 15.
    return {std::max(a.low, b.low), fill(std::max(a.high, b.high))};
}
Value eorOf(Value a, Value b) {
    if (a.single() && b.single()) return Value::of(a.low ^ b.low);
    // Equal operands cancel, so the low bound has to be 0. The high bound follows the same
    // highest-bit rule as orOf.
    return {0, fill(std::max(a.high, b.high))};
}

// A value of `bits` bits loaded, as the register it is loaded into holds it.
uint32_t signExtend(uint32_t v, unsigned bits) { return static_cast<uint32_t>(arm::signExtend(v, bits)); }

// A shifter's result and its carry out (nullopt: the C flag as it was).
struct Shifted {
    Value value;
    std::optional<Bit> carry;
};

// `v` shifted by an amount of 1 to 255 (the ARM's meaning of each type
// for amounts of 32 and more), `type` any but RRX.
Shifted shiftBy(Value v, arm::Shift type, unsigned amount) {
    if (v.single()) {
        // The carry-in passed as false has no influence, since RRX and an amount of 0 must not
        // reach this method.
        const arm::BarrelShift exact = arm::barrelShift(v.low, type, amount, false);
        return {Value::of(exact.value), bitOf(exact.carry)};
    }
    if (amount >= 32) return {Value::any(), Bit::Unknown};
    switch (type) {
    case arm::Shift::Lsl:
        // When no set bit of the highest value is shifted out, none is lost from the smaller ones
        // either. The order is then kept and the carry is 0 throughout: 1 to 3 shifted by 4
        // becomes 0x10 to 0x30. Otherwise the results could wrap, and the range is given up.
        if ((v.high >> (32 - amount)) == 0) return {{v.low << amount, v.high << amount}, Bit::Zero};
        break;
    // A right shift keeps the order, but the last bit shifted out differs between neighbours: 4 to
    // 7 shifted by 1 gives 2 to 3, with carry 0 from 4 and 1 from 5.
    case arm::Shift::Lsr: return {{v.low >> amount, v.high >> amount}, Bit::Unknown};
    case arm::Shift::Asr:
        if (signedRange(v))  // in order while on one side of the sign
            return {{arm::barrelShift(v.low, arm::Shift::Asr, amount, false).value,
                     arm::barrelShift(v.high, arm::Shift::Asr, amount, false).value},
                    Bit::Unknown};
        break;
    default: break;
    }
    return {Value::any(), Bit::Unknown};
}

// Holds the registers, flags and PC of one pass, together with masks of what was read first and
// what was written. iterate fetches each instruction and step resolves its condition, then execute
// hands it to the handler of its class. A false or nullopt from a handler abandons the whole run,
// so a handler need not undo what it has already changed. Memory is never written: a store can
// merely confirm what is there. An object serves for one pass, because iterate does not reset this
// state.
class Run {
public:
    Run(uint32_t head, const CoreState& state, const LoopMemory& memory) : memory_(memory), start_(state) {
        // The registers and flags start as exact values. Ranges come in through windowRead alone
        // and spread from there, so a loop without such a read is computed exactly.
        for (unsigned r = 0; r < 15; ++r) regs_[r] = Value::of(state.regs[r]);
        for (unsigned i = 0; i < 4; ++i) flags_[i] = bitOf(state.cpsr & cpsrBit(i));
        pc_ = head;
    }

    std::optional<LoopIteration> iterate(uint32_t head, unsigned maxInstructions) {
        if ((start_.cpsr & psr::kThumb) || head % 4 != 0) return std::nullopt;
        LoopIteration it;
        do {
            // The limit is tested before the next instruction, after the loop has had its chance
            // to return to head. With a limit of 3, a three-instruction loop is accepted and a
            // fourth instruction is refused. A limit of 0 refuses at once.
            if (it.instructions == maxInstructions) return std::nullopt;
            const arm::Instruction* in = memory_.code(pc_);
            if (!in) return std::nullopt;
            it.path.push_back(pc_);
            // index_ is the zero-based position of the instruction in this pass. windowRead
            // receives it, and failed_ records it.
            index_ = it.instructions++;
            if (!step(*in)) return std::nullopt;
        } while (pc_ != head);
        // If something the loop reads before writing had changed, the next pass would start from
        // other inputs and this result would not describe it.
        if (!unchangedWhereRead()) return std::nullopt;
        it.failed = std::move(failed_);
        // A register or flag left without a single known value gives no end state, but the
        // iteration itself still stands.
        it.end = endState();
        return it;
    }

private:
    // --- registers and flags, and what was read before it was written
    Value reg(unsigned r) {
        if (r == 15) return Value::of(pc_ + 8);
        // A read counts just when no write came before it in this pass, since then the value came
        // from outside the pass. The PC is answered above and stays out of the masks.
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
        // An Unknown flag becomes an empty optional, which the helpers below treat as a third
        // truth value.
        auto known = [](Bit b) -> std::optional<bool> {
            if (b == Bit::Unknown) return std::nullopt;
            return b == Bit::One;
        };
        auto all = [](std::optional<bool> a, std::optional<bool> b) -> std::optional<bool> {
            // One false settles the answer even if the other side is unknown: HI fails when C is
            // clear, whatever Z is. An empty optional does not compare equal to false, so an
            // unknown is not mistaken for one.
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
        // Conditions come in pairs whose odd member is the opposite of the even one. 0xB shifts to
        // 5, the GE test, and its low bit then inverts the result into LT.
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
    bool step(const arm::Instruction& in) {
        if (in.condition == 0xF) return false;
        const std::optional<bool> runs = passes(in.condition);
        // With an undecided condition, some values would run the instruction and others skip it,
        // and one path cannot stand for both.
        if (!runs) return false;
        // A skipped instruction still counts and has its place in path. It marks no register as
        // written, so a later read of its destination can still be a first read.
        if (!*runs) failed_.push_back(index_);
        // pc_ keeps the instruction's own address while it executes, because reg(15) and branch
        // targets count from it. A branch to itself leaves pc_ unchanged, so branched_ is needed
        // to tell it from an instruction that falls through.
        const uint32_t next = pc_ + 4;
        branched_ = false;
        if (*runs && !execute(in)) return false;
        if (!branched_) pc_ = next;
        return true;
    }

    bool execute(const arm::Instruction& in) {
        switch (in.kind) {
        case arm::Class::DataProcessing: return dataProcessing(in);
        case arm::Class::Multiply: return multiply(in);
        case arm::Class::SingleTransfer: return singleTransfer(in);
        case arm::Class::HalfwordTransfer: return halfwordTransfer(in);
        case arm::Class::BlockTransfer: return blockTransfer(in);
        case arm::Class::Branch: return branch(in);
        case arm::Class::BranchExchange: return branchExchange(in);
        default: return false;  // long multiplies, swaps, status registers, coprocessors, SWI
        }
    }

    void jump(uint32_t target) {
        pc_ = target;
        branched_ = true;
    }

    bool branch(const arm::Instruction& in) {
        if (in.link) setReg(14, Value::of(pc_ + 4));
        jump(pc_ + 8 + static_cast<uint32_t>(in.offset));
        return true;
    }

    bool branchExchange(const arm::Instruction& in) {
        if (in.rm == 15) return false;
        const Value target = reg(in.rm);
        if (!target.single() || (target.low & 3)) return false;  // Thumb, or not an instruction's address
        jump(target.low);
        return true;
    }

    // Operand 2 of data processing: an immediate, or a register shifted by
    // an immediate or by a register. nullopt: not followed.
    std::optional<Shifted> operand2(const arm::Instruction& in) {
        const arm::Operand& op = in.operand;
        switch (op.form) {
        case arm::Operand::Form::Immediate:
            if (op.rotation == 0) return Shifted{Value::of(op.immediate), std::nullopt};
            // A rotated immediate gives its own bit 31 as the carry: 0xFF000000 sets C for a
            // logical operation with S.
            return Shifted{Value::of(op.immediate), bitOf(op.immediate >> 31)};
        case arm::Operand::Form::ShiftedByRegister: {  // the PC would read 12 ahead
            if (op.rm == 15 || op.rs == 15 || in.rn == 15) return std::nullopt;
            const Value amount = reg(op.rs);
            if (!amount.single()) return std::nullopt;
            const Value v = reg(op.rm);
            // Only the low byte of the register counts. An amount of 0x100 therefore shifts by 0
            // and leaves both the value and C as they were.
            const unsigned by = amount.low & 0xFF;
            if (by == 0) return Shifted{v, std::nullopt};
            return shiftBy(v, op.shift, by);
        }
        case arm::Operand::Form::ShiftedByImmediate: break;
        }
        const Value v = reg(op.rm);
        if (op.shift == arm::Shift::Rrx) {
            const Bit c = flag(kFlagC);
            if (!v.single() || c == Bit::Unknown) return Shifted{Value::any(), Bit::Unknown};
            // The old C enters at bit 31 and bit 0 leaves as the new carry: 3 with C set gives
            // 0x80000001 and carry 1.
            return Shifted{Value::of((v.low >> 1) | (c == Bit::One ? kSignBit : 0)), bitOf(v.low & 1)};
        }
        // LSL by 0 is a plain register and makes no carry. It has to be caught here because
        // shiftBy expects an amount of at least 1.
        if (op.shift == arm::Shift::Lsl && op.amount == 0) return Shifted{v, std::nullopt};
        return shiftBy(v, op.shift, op.amount);
    }

    bool dataProcessing(const arm::Instruction& in) {
        using arm::Opcode;
        const Opcode opcode = in.opcode;
        const bool compare = arm::isTest(opcode);
        const unsigned d = in.rd;
        if (d == 15 && in.setFlags) return false;  // the SPSR into the CPSR (the old compare forms too)
        const std::optional<Shifted> op2 = operand2(in);
        if (!op2) return false;
        // Moves get a placeholder instead of Rn. Calling reg for them would mark a register as
        // read that the instruction does not use.
        const Value a = arm::isMove(opcode) ? Value{} : reg(in.rn);
        const Value b = op2->value;
        // An Unknown carry becomes the range 0 to 1, which widens the sum by one: ADC of 4 and 1
        // gives 5 to 6. The lambda is called just for the three opcodes that use C, so others do
        // not mark it as read.
        auto carryIn = [&](unsigned& low, unsigned& high) {
            const Bit c = flag(kFlagC);
            low = c == Bit::One ? 1 : 0;
            high = c == Bit::Zero ? 0 : 1;
        };
        Value result;
        std::optional<Sum> sum;
        unsigned cl = 0, ch = 0;
        switch (opcode) {
        case Opcode::And: case Opcode::Tst: result = andOf(a, b); break;
        case Opcode::Eor: case Opcode::Teq: result = eorOf(a, b); break;
        case Opcode::Sub: case Opcode::Cmp: sum = addWithCarry(a, invert(b), 1, 1); break;
        case Opcode::Rsb: sum = addWithCarry(b, invert(a), 1, 1); break;
        case Opcode::Add: case Opcode::Cmn: sum = addWithCarry(a, b, 0, 0); break;
        case Opcode::Adc: carryIn(cl, ch); sum = addWithCarry(a, b, cl, ch); break;
        case Opcode::Sbc: carryIn(cl, ch); sum = addWithCarry(a, invert(b), cl, ch); break;
        case Opcode::Rsc: carryIn(cl, ch); sum = addWithCarry(b, invert(a), cl, ch); break;
        case Opcode::Orr: result = orOf(a, b); break;
        case Opcode::Mov: result = b; break;
        case Opcode::Bic: result = andOf(a, invert(b)); break;
        case Opcode::Mvn: result = invert(b); break;
        }
        if (sum) result = sum->value;
        if (in.setFlags) {
            if (sum) {
                setFlag(kFlagN, sum->n);
                setFlag(kFlagZ, sum->z);
                setFlag(kFlagC, sum->c);
                setFlag(kFlagV, sum->v);
            } else {
                setFlag(kFlagN, negative(result));
                setFlag(kFlagZ, zero(result));
                // Without a shifter carry, C is neither changed nor marked as written. V is left
                // alone by logical operations in either case.
                if (op2->carry) setFlag(kFlagC, *op2->carry);
            }
        }
        if (compare) return true;
        if (d == 15) {
            // The target must be one word-aligned address, as a range would mean several possible
            // paths.
            if (!result.single() || (result.low & 3)) return false;
            jump(result.low);
            return true;
        }
        setReg(d, result);
        return true;
    }

    bool multiply(const arm::Instruction& in) {
        const unsigned d = in.rd, acc = in.rn, s = in.rs, m = in.rm;
        // The flags a multiply sets are not the same on every core, and
        // the PC or Rd = Rm give no defined result.
        if (in.setFlags || d == 15 || m == 15 || s == 15 || (in.accumulate && acc == 15) || d == m) return false;
        const Value a = reg(m), b = reg(s);
        const Value c = in.accumulate ? reg(acc) : Value::of(0);
        Value product = Value::any();
        if (a.single() && b.single() && c.single()) {
            // The unsigned arithmetic drops everything above 32 bits, as the register does.
            product = Value::of(a.low * b.low + c.low);
        } else {
            // The largest possible result decides: if it fits in 32 bits, no combination wraps and
            // the bounds can be multiplied directly. For 2 to 3 times 4 to 5 plus 1, the range is
            // 9 to 16. Even the largest operands fit in the 64-bit sum.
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
            // A range with its bounds reversed would break the rule that Value relies on, so it is
            // refused like an absent one.
            if (!range || range->low > range->high) return std::nullopt;
            return Value{range->low, range->high};
        }
        const std::optional<uint32_t> v = memory_.load(address, width);
        if (!v) return std::nullopt;
        return Value::of(*v);
    }

    // A store that leaves memory as it is: the same value, already there.
    bool store(uint32_t address, unsigned width, Value v) {
        // The value must be single, since a range could not be shown to equal what memory holds.
        // Stores to the register window or outside SRAM are refused, so a loop containing one is
        // not followed.
        if (address % width != 0 || !v.single() || inRegisterWindow(address) || !inSram(address, width)) return false;
        // Just the bytes that would be stored are compared: a byte store of 0x1234 checks for
        // 0x34. Width 4 is kept apart because shifting a 32-bit value by 32 is undefined in C++.
        const uint32_t mask = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
        const std::optional<uint32_t> held = memory_.load(address, width);
        return held && *held == (v.low & mask);
    }

    // The address of a single transfer, and the base's value after it.
    struct Addressing {
        uint32_t address;
        std::optional<uint32_t> writeBack;
    };
    std::optional<Addressing> addressing(const arm::Instruction& in, Value offset) {
        if (in.forceUser) return std::nullopt;  // user-mode transfers
        if (in.rn == 15 && in.writeBack) return std::nullopt;
        const Value base = reg(in.rn);
        if (!base.single() || !offset.single()) return std::nullopt;
        // moved is the base after the offset. A pre-indexed transfer uses it as the address; a
        // post-indexed one accesses the old base, and moved serves for write-back alone.
        const uint32_t moved = in.up ? base.low + offset.low : base.low - offset.low;
        Addressing a{in.preIndexed ? moved : base.low, std::nullopt};
        if (in.writeBack) a.writeBack = moved;
        return a;
    }

    bool singleTransfer(const arm::Instruction& in) {
        const unsigned n = in.rn, d = in.rd;
        const arm::Operand& op = in.operand;
        Value offset = Value::of(op.immediate);
        if (op.isRegister()) {
            if (op.rm == 15 || op.shift == arm::Shift::Rrx) return false;
            const Value v = reg(op.rm);
            // The shifter's carry is dropped, since address arithmetic does not touch C.
            offset = op.shift == arm::Shift::Lsl && op.amount == 0 ? v : shiftBy(v, op.shift, op.amount).value;
        }
        const std::optional<Addressing> a = addressing(in, offset);
        if (!a) return false;
        if (in.load) {
            // The loaded value and the written-back base would compete for one register, so this
            // form is left out.
            if (a->writeBack && n == d) return false;
            const std::optional<Value> v = load(a->address, in.width);
            if (!v) return false;
            if (a->writeBack) setReg(n, Value::of(*a->writeBack));
            return toRegister(d, *v);
        }
        if (d == 15) return false;  // the PC would be stored 12 ahead
        // The data register is read before the base is written back, so when both are the same
        // register the old value is compared.
        if (!store(a->address, in.width, reg(d))) return false;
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

    // LDRH, STRH, LDRSB, LDRSH.
    bool halfwordTransfer(const arm::Instruction& in) {
        const unsigned n = in.rn, d = in.rd;
        if (d == 15) return false;
        Value offset = Value::of(in.operand.immediate);
        if (in.operand.isRegister()) {
            if (in.operand.rm == 15) return false;
            offset = reg(in.operand.rm);
        }
        const std::optional<Addressing> a = addressing(in, offset);
        if (!a) return false;
        if (!in.load) {
            if (!store(a->address, 2, reg(d))) return false;
            if (a->writeBack) setReg(n, Value::of(*a->writeBack));
            return true;
        }
        if (a->writeBack && n == d) return false;
        std::optional<Value> v = load(a->address, in.width);
        if (!v) return false;
        if (in.signedLoad) {  // in order while on one side of the sign
            const unsigned bits = in.width * 8u;
            const uint32_t sign = 1u << (bits - 1);
            // Within one half of the narrow range sign extension keeps the order: bytes 0x80 to
            // 0x90 become 0xFFFFFF80 to 0xFFFFFF90. A range with both signs splits into two
            // distant pieces and is widened to any().
            if (v->single() || v->high < sign || v->low >= sign)
                v = Value{signExtend(v->low, bits), signExtend(v->high, bits)};
            else
                v = Value::any();
        }
        if (a->writeBack) setReg(n, Value::of(*a->writeBack));
        setReg(d, *v);
        return true;
    }

    bool blockTransfer(const arm::Instruction& in) {
        const unsigned n = in.rn;
        const uint32_t list = in.registers;
        if (in.forceUser || list == 0 || n == 15 || (in.writeBack && (list & emu::reg(n)))) return false;
        if (!in.load && (list & emu::reg(15))) return false;  // the PC would be stored 12 ahead
        const Value base = reg(n);
        if (!base.single()) return false;
        const uint32_t count = in.count;
        const bool up = in.up, before = in.preIndexed;
        // The lowest-numbered register goes with the lowest address, so the walk runs upwards from
        // there even for descending forms. With base 0x100 and two registers, decrement-before
        // uses 0xF8 and 0xFC. The address is fixed before the loop, so loading the base register
        // itself does not disturb the later ones.
        uint32_t address = up ? base.low + (before ? 4 : 0) : base.low - 4 * count + (before ? 0 : 4);
        if (address % 4 != 0) return false;
        std::optional<uint32_t> target;
        for (unsigned r = 0; r < 16; ++r) {
            if (!(list & emu::reg(r))) continue;
            if (in.load) {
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
        // The base moves by the full size of the block whether the offset came before or after:
        // two registers from 0x100 end at 0x108 or 0xF8.
        if (in.writeBack) setReg(n, Value::of(up ? base.low + 4 * count : base.low - 4 * count));
        if (target) jump(*target);
        return true;
    }

    // --- the end of the iteration
    bool unchangedWhereRead() const {
        // A register that is written before it is read may differ from pass to pass, since its old
        // value has no effect. A counter going from 3 to 2 is read first and so refuses the loop.
        // A range is refused here too, even if it contains the starting value.
        const RegisterMask changed = readFirst_ & written_;
        for (unsigned r = 0; r < 15; ++r)
            if ((changed & emu::reg(r)) && !(regs_[r].single() && regs_[r].low == start_.regs[r])) return false;
        for (unsigned i = 0; i < 4; ++i)
            if ((changed & (kFlagN << i)) && flags_[i] != bitOf(start_.cpsr & cpsrBit(i))) return false;
        return true;
    }

    std::optional<CoreState> endState() const {
        // Starting from a copy keeps the CPSR bits other than the four flags, which no instruction
        // followed here can change.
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
    // Kept unmodified, because the checks at the end compare against it.
    const CoreState start_;
    std::array<Value, 15> regs_{};
    std::array<Bit, 4> flags_{};
    uint32_t pc_ = 0;
    bool branched_ = false;
    unsigned index_ = 0;
    std::vector<unsigned> failed_;  // see LoopIteration::failed
    // A bit in both masks means read first and written later; a read after the write does not set
    // readFirst_.
    RegisterMask readFirst_ = 0, written_ = 0;
};

}  // namespace

// state must hold the registers and flags as they are on entering head. Each call builds a new
// Run, so nothing carries over between calls, and nullopt means that the pass could not be
// followed or would not repeat.
std::optional<LoopIteration> runLoopIteration(uint32_t head, const CoreState& state, const LoopMemory& memory,
                                              unsigned maxInstructions) {
    Run run(head, state, memory);
    return run.iterate(head, maxInstructions);
}

}  // namespace vostrel::emu
