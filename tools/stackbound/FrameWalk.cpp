#include "FrameWalk.h"

#include <algorithm>
#include <bit>
#include <deque>
#include <set>
#include <stdexcept>
#include <tuple>

#include "AbstractState.h"
#include "ArmBits.h"
#include "ArmInstruction.h"
#include "BarrelShifter.h"

namespace vostrel::stack {
namespace {

using K = Value::Kind;
using arm::bit;
using arm::bits;
using arm::Class;
using arm::Opcode;
using arm::Operand;
using arm::Shift;

constexpr int32_t signExtend(uint32_t value, unsigned width) {
    const uint32_t sign = 1u << (width - 1);
    return static_cast<int32_t>((value ^ sign) - sign);
}

// More stack pointer values than this at one instruction means a loop that
// moves the stack pointer on every pass.
constexpr size_t kMaxDepthsPerInstruction = 16;
constexpr size_t kMaxSteps = 500000;
constexpr uint32_t kMaxJumpTable = 1024;

class WalkError : public std::runtime_error {
public:
    WalkError(uint32_t at, const std::string& why) : std::runtime_error(why), at(at) {}
    uint32_t at;
};

struct Key {
    uint32_t address;
    bool thumb;
    uint32_t stack;
    bool spKnown;
    int32_t spOffset;
    bool operator<(const Key& o) const {
        return std::tie(address, thumb, stack, spKnown, spOffset) <
               std::tie(o.address, o.thumb, o.stack, o.spKnown, o.spOffset);
    }
};

class Walker {
public:
    Walker(const ElfCode& code, const Function& fn) : code_(code), fn_(fn) {}

    void run(CodeAddress entry, State start) {
        enqueue(entry.address, entry.thumb, std::move(start), false);
        size_t steps = 0;
        while (!work_.empty()) {
            if (++steps > kMaxSteps) throw WalkError(entry.address, "too many paths to follow");
            const Key key = work_.front();
            work_.pop_front();
            State s = states_.at(key);
            if (key.thumb) stepThumb(key.address, std::move(s));
            else stepArm(key.address, std::move(s));
        }
    }

    Frame frame;

private:
    bool inside(uint32_t address) const { return address - fn_.address < fn_.size; }

    void noteDepth(const State& s, int32_t offset) {
        const int64_t depth = -int64_t{offset};
        auto& deepest = frame.deepest[s.stack];
        if (depth > 0 && depth > deepest) deepest = static_cast<uint32_t>(depth);
    }

    // The next instruction on a path; afterCall: the path continues where a
    // call returns, which a call that never returns leaves to data or to the
    // next function.
    void enqueue(uint32_t address, bool thumb, State s, bool afterCall) {
        const auto contents = code_.contentsAt(address);
        if (afterCall && (!inside(address) || contents == Contents::Data)) return;
        if (!inside(address)) {
            const Function* next = code_.functionAt(address);
            if (next && next->address == address) {  // falls into the next function
                addCall(CallSite::Kind::TailCall, address, s, CodeAddress{address, thumb});
                return;
            }
            throw WalkError(address, "the code runs past the end of " + fn_.readable);
        }
        if (contents && contents != Contents::Data && (*contents == Contents::Thumb) != thumb)
            throw WalkError(address, thumb ? "Thumb state reaches ARM code" : "ARM state reaches Thumb code");
        const Key key{address, thumb, s.stack, s.spKnown(), s.spKnown() ? s.spOffset() : 0};
        auto it = states_.find(key);
        if (it == states_.end()) {
            if (++keysAt_[address] > kMaxDepthsPerInstruction)
                throw WalkError(address, "the stack pointer takes a new value on every pass of a loop");
            states_.emplace(key, std::move(s));
            work_.push_back(key);
        } else if (it->second.joinWith(s)) {
            work_.push_back(key);
        }
    }

    uint32_t depthAt(uint32_t at, const State& s) const {
        if (!s.spKnown()) throw WalkError(at, "a call or branch while the stack pointer is not set");
        if (s.spOffset() > 0) throw WalkError(at, "the stack pointer is above where the function started");
        return static_cast<uint32_t>(-int64_t{s.spOffset()});
    }

    void addCall(CallSite::Kind kind, uint32_t at, const State& s, std::optional<CodeAddress> target) {
        frame.calls.push_back({kind, at, s.stack, depthAt(at, s), target});
    }

    // Every change of the program counter other than the next instruction.
    // exchange: the target's bit 0 selects Thumb state (BX); next: where a
    // call through this instruction would return.
    void flow(uint32_t at, bool thumb, State s, Value target, bool exchange, uint32_t next) {
        const Value lr = s.r[kLr];
        const bool call = lr.is(K::Const) && (lr.v & ~1u) == next;
        if (target.is(K::Return) && !call) {
            if (!s.spKnown() || s.stack != kEntryStack || s.spOffset() != 0)
                throw WalkError(at, s.spKnown() && s.stack == kEntryStack
                                        ? "returns with " + std::to_string(-int64_t{s.spOffset()}) +
                                              " bytes still on the stack"
                                        : "returns on a stack it did not start with");
            frame.returns = true;
            return;
        }
        std::optional<CodeAddress> dest;
        if (target.is(K::Const)) {
            const bool toThumb = exchange ? (target.v & 1u) != 0 : thumb;
            dest = CodeAddress{target.v & (toThumb ? ~1u : ~3u), toThumb};
        }
        // A BL within the function (not to its start, which is recursion) is
        // a local subroutine, or, as in libgcc's soft float, a branch whose
        // link the target never uses: the walk goes on there either way.
        if (dest && inside(dest->address) && !(call && dest->address == fn_.address)) {
            enqueue(dest->address, dest->thumb, std::move(s), false);
        } else if (call) {
            addCall(CallSite::Kind::Call, at, s, dest);
            s.afterCall();
            enqueue(next, thumb, std::move(s), true);
        } else {
            addCall(CallSite::Kind::TailCall, at, s, dest);
        }
    }

    void setReg(uint32_t at, State& s, unsigned n, Value v) {
        if (s.compared == static_cast<int>(n)) s.compared = -1;
        if (n != kSp) {
            s.r[n] = v;
            return;
        }
        if (v.is(K::Stack)) {
            s.r[kSp] = v;
            noteDepth(s, v.offset());
        } else if (v.is(K::Const) && v.v != kEntryStack) {
            // A new stack: offsets count from the limit the code loaded.
            s.stack = v.v;
            s.r[kSp] = Value::stack(0);
            s.slots.clear();
            frame.deepest.try_emplace(s.stack, 0);
        } else {
            throw WalkError(at, "sets the stack pointer from a value the code does not show");
        }
    }

    Value load(const State& s, Value address, unsigned width, bool isSigned) const {
        if (address.is(K::Stack)) {
            if (width != 4 || (address.offset() & 3) != 0) return Value::unknown();
            auto it = s.slots.find(address.offset());
            return it == s.slots.end() ? Value::unknown() : it->second;
        }
        if (address.is(K::Const)) {
            auto word = code_.readOnly(address.v, width);
            if (!word) return Value::unknown();
            if (isSigned && width < 4) return Value::constant(static_cast<uint32_t>(signExtend(*word, width * 8)));
            return Value::constant(*word);
        }
        return Value::unknown();
    }

    void store(State& s, Value address, unsigned width, Value v) {
        if (!address.is(K::Stack)) return;
        const int32_t offset = address.offset();
        noteDepth(s, offset & ~3);
        if (width == 4 && (offset & 3) == 0) s.slots[offset] = v;
        else s.slots.erase(offset & ~3);
    }

    // ---- ARM state ----

    Value armReg(uint32_t at, const State& s, unsigned n) const {
        return n == kPc ? Value::constant(at + 8) : s.r[n];
    }

    // A register operand or offset shifted by an immediate; by a register
    // the amount is not followed.
    Value armShifted(uint32_t at, const State& s, const Operand& op) const {
        const Value rm = armReg(at, s, op.rm);
        if (op.form == Operand::Form::ShiftedByRegister) return Value::unknown();
        if (op.shift == Shift::Lsl && op.amount == 0) return rm;
        if (!rm.is(K::Const) || op.shift == Shift::Rrx) return Value::unknown();
        return Value::constant(arm::barrelShift(rm.v, op.shift, op.amount, false).value);
    }

    Value armOperand(uint32_t at, const State& s, const Operand& op) const {
        return op.isRegister() ? armShifted(at, s, op) : Value::constant(op.immediate);
    }

    void armDataProcessing(uint32_t at, State& s, const arm::Instruction& in) {
        const Opcode op = in.opcode;
        const Value op2 = armOperand(at, s, in.operand);
        const Value a = armReg(at, s, in.rn);
        const bool bothConst = a.is(K::Const) && op2.is(K::Const);
        Value result;
        switch (op) {
        case Opcode::And: result = bothConst ? Value::constant(a.v & op2.v) : Value::unknown(); break;
        case Opcode::Eor: result = bothConst ? Value::constant(a.v ^ op2.v) : Value::unknown(); break;
        case Opcode::Sub: result = subtract(a, op2); break;
        case Opcode::Rsb: result = subtract(op2, a); break;
        case Opcode::Add: result = add(a, op2); break;
        case Opcode::Orr: result = bothConst ? Value::constant(a.v | op2.v) : Value::unknown(); break;
        case Opcode::Mov: result = op2; break;
        case Opcode::Bic: result = bothConst ? Value::constant(a.v & ~op2.v) : Value::unknown(); break;
        case Opcode::Mvn: result = op2.is(K::Const) ? Value::constant(~op2.v) : Value::unknown(); break;
        default: result = Value::unknown(); break;  // carries, and the tests, which write nothing
        }
        if (in.setFlags) {
            s.flagsChanged();
            if (op == Opcode::Cmp && !in.operand.isRegister()) {
                s.compared = static_cast<int>(in.rn);
                s.comparedWith = op2.v;
            }
        }
        if (arm::isTest(op)) {
            enqueue(at + 4, false, std::move(s), false);
            return;
        }
        if (in.rd == kPc) {
            flow(at, false, std::move(s), result, false, at + 4);
            return;
        }
        setReg(at, s, in.rd, result);
        enqueue(at + 4, false, std::move(s), false);
    }

    // LDR, STR and their byte, halfword and signed forms.
    void armSingleTransfer(uint32_t at, State& s, const arm::Instruction& in) {
        const unsigned rn = in.rn;
        const unsigned rd = in.rd;
        const unsigned width = in.width;
        const Value offset = armOperand(at, s, in.operand);
        const Value base = armReg(at, s, rn);
        const Value moved = in.up ? add(base, offset) : subtract(base, offset);
        const Value address = in.preIndexed ? moved : base;
        if (in.writeBack && rn == kPc) throw WalkError(at, "writes back to the program counter");
        if (!in.load) {
            store(s, address, width, rd == kPc ? Value::constant(at + 12) : s.r[rd]);
            if (in.writeBack) setReg(at, s, rn, moved);
            enqueue(at + 4, false, std::move(s), false);
            return;
        }
        const Value loaded = load(s, address, width, in.signedLoad);
        if (in.writeBack) setReg(at, s, rn, moved);
        if (rd != kPc) {
            setReg(at, s, rd, loaded);
            enqueue(at + 4, false, std::move(s), false);
            return;
        }
        // ldrls pc, [pc, rX, lsl #2] after cmp rX, #N: a table of N + 1
        // targets right after the next instruction.
        const Operand& op = in.operand;
        const bool jumpTable = in.kind == Class::SingleTransfer && op.form == Operand::Form::ShiftedByImmediate &&
                               rn == kPc && in.up && in.preIndexed && op.shift == Shift::Lsl && op.amount == 2 &&
                               in.condition == 9 && s.compared == static_cast<int>(op.rm);
        if (jumpTable) {
            if (s.comparedWith >= kMaxJumpTable) throw WalkError(at, "a jump table of more than 1024 entries");
            for (uint32_t i = 0; i <= s.comparedWith; ++i) {
                const auto target = code_.readOnly(at + 8 + 4 * i, 4);
                if (!target || !inside(*target)) throw WalkError(at, "a jump table entry outside the function");
                enqueue(*target & ~3u, false, s, false);
            }
            return;
        }
        flow(at, false, std::move(s), loaded, false, at + 4);
    }

    void armBlockTransfer(uint32_t at, State& s, const arm::Instruction& in) {
        const unsigned rn = in.rn;
        const uint32_t list = in.registers;
        const bool isLoad = in.load;
        const bool userBank = in.forceUser && !(isLoad && bit(list, kPc));
        const uint32_t count = in.count;
        if (rn == kPc || count == 0) throw WalkError(at, "a block transfer this core does not define");
        const Value base = s.r[rn];
        const bool up = in.up;
        const bool pre = in.preIndexed;
        const Value lowest = up ? (pre ? add(base, Value::constant(4)) : base)
                                : subtract(base, Value::constant(pre ? 4 * count : 4 * count - 4));
        std::array<Value, 16> loaded{};
        uint32_t i = 0;
        for (unsigned n = 0; n < 16; ++n) {
            if (!bit(list, n)) continue;
            const Value address = add(lowest, Value::constant(4 * i++));
            if (isLoad) loaded[n] = load(s, address, 4, false);
            else store(s, address, 4, n == kPc ? Value::constant(at + 12) : s.r[n]);
        }
        if (in.writeBack) {
            if (rn == kSp && userBank) throw WalkError(at, "moves the stack pointer with a user-bank transfer");
            setReg(at, s, rn, up ? add(base, Value::constant(4 * count)) : subtract(base, Value::constant(4 * count)));
        }
        if (isLoad && !userBank)
            for (unsigned n = 0; n < kPc; ++n)
                if (bit(list, n)) setReg(at, s, n, loaded[n]);
        if (isLoad && bit(list, kPc)) {
            flow(at, false, std::move(s), loaded[kPc], false, at + 4);
            return;
        }
        enqueue(at + 4, false, std::move(s), false);
    }

    // Multiplies, swaps and SWI: whatever they write is unknown.
    void armNotFollowed(uint32_t at, State& s, const arm::Instruction& in) {
        uint32_t writes = 0;  // registers, as a mask
        if (in.kind == Class::Multiply || in.kind == Class::Swap) writes = 1u << in.rd;
        if (in.kind == Class::MultiplyLong) writes = (1u << in.rd) | (1u << in.rn);
        if (writes & ((1u << kSp) | (1u << kPc)))
            throw WalkError(at, "changes the stack pointer or the program counter in a way not followed");
        for (unsigned n = 0; n < kPc; ++n)
            if (bit(writes, n)) setReg(at, s, n, Value::unknown());
        if (in.kind == Class::SoftwareInterrupt) s.r[0] = Value::unknown();  // a semihosting call's result
        if (in.setFlags) s.flagsChanged();
        enqueue(at + 4, false, std::move(s), false);
    }

    void stepArm(uint32_t at, State s) {
        const auto word = code_.readOnly(at, 4);
        if (!word) throw WalkError(at, "no code at this address");
        const arm::Instruction in = arm::decodeArm(*word);
        // An undefined instruction enters the undefined-instruction handler,
        // an entry of its own: this path ends here.
        if (in.kind == Class::Undefined || (in.kind == Class::BlockTransfer && in.count == 0)) return;
        const uint32_t condition = in.condition;
        if (condition != 0xE) {
            const auto known = s.knownOutcome(condition);
            if (known == false) {
                enqueue(at + 4, false, std::move(s), false);
                return;
            }
            if (!known) {  // both ways, each remembering which it took
                State skipped = s;
                skipped.condition = static_cast<int>(condition);
                skipped.conditionPassed = false;
                enqueue(at + 4, false, std::move(skipped), false);
                s.condition = static_cast<int>(condition);
                s.conditionPassed = true;
            }
        }

        switch (in.kind) {
        case Class::BranchExchange: {
            const Value target = armReg(at, s, in.rm);
            flow(at, false, std::move(s), target, true, at + 4);
            break;
        }
        case Class::Branch: {
            const uint32_t target = at + 8 + static_cast<uint32_t>(in.offset);
            if (in.link) s.r[kLr] = Value::constant(at + 4);
            flow(at, false, std::move(s), Value::constant(target), false, at + 4);
            break;
        }
        case Class::StatusToRegister:
            setReg(at, s, in.rd, Value::unknown());
            enqueue(at + 4, false, std::move(s), false);
            break;
        case Class::RegisterToStatus:
            if (!in.spsr && bit(in.fields, 0)) {
                // A mode change: the banked registers are another mode's.
                for (unsigned n = 8; n <= kLr; ++n) s.r[n] = Value::unknown();
                s.slots.clear();
            }
            if (bit(in.fields, 3)) s.flagsChanged();
            enqueue(at + 4, false, std::move(s), false);
            break;
        case Class::Coprocessor: throw WalkError(at, "a coprocessor instruction; this chip has no coprocessor");
        case Class::SingleTransfer:
        case Class::HalfwordTransfer: armSingleTransfer(at, s, in); break;
        case Class::DataProcessing: armDataProcessing(at, s, in); break;
        case Class::BlockTransfer: armBlockTransfer(at, s, in); break;
        default: armNotFollowed(at, s, in); break;
        }
    }

    // ---- Thumb state ----

    Value thumbReg(uint32_t at, const State& s, unsigned n) const {
        return n == kPc ? Value::constant(at + 4) : s.r[n];
    }

    void thumbNext(uint32_t at, State s) { enqueue(at + 2, true, std::move(s), false); }

    void thumbMemory(uint32_t at, State& s, bool isLoad, unsigned rd, Value address, unsigned width, bool isSigned) {
        if (isLoad) setReg(at, s, rd, load(s, address, width, isSigned));
        else store(s, address, width, s.r[rd]);
        thumbNext(at, std::move(s));
    }

    void thumbHiRegister(uint32_t at, State& s, uint32_t h) {
        const uint32_t op = bits(h, 9, 8);
        const unsigned rs = bits(h, 6, 3);
        const unsigned rd = bits(h, 2, 0) | (bit(h, 7) ? 8u : 0u);
        const Value source = thumbReg(at, s, rs);
        if (op == 3) {  // BX
            flow(at, true, std::move(s), source, true, at + 2);
            return;
        }
        if (op == 1) {  // CMP
            s.flagsChanged();
            thumbNext(at, std::move(s));
            return;
        }
        const Value result = op == 0 ? add(thumbReg(at, s, rd), source) : source;
        if (rd == kPc) {
            flow(at, true, std::move(s), result, false, at + 2);
            return;
        }
        setReg(at, s, rd, result);
        thumbNext(at, std::move(s));
    }

    void thumbPushPop(uint32_t at, State& s, uint32_t h) {
        const bool pop = bit(h, 11);
        const bool extra = bit(h, 8);  // lr for a push, pc for a pop
        const uint32_t list = bits(h, 7, 0) | (extra ? (1u << (pop ? kPc : kLr)) : 0u);
        const auto count = static_cast<uint32_t>(std::popcount(list));
        const Value sp = s.r[kSp];
        if (!pop) {
            const Value lowest = subtract(sp, Value::constant(4 * count));
            uint32_t i = 0;
            for (unsigned n = 0; n < 16; ++n)
                if (bit(list, n)) store(s, add(lowest, Value::constant(4 * i++)), 4, s.r[n]);
            setReg(at, s, kSp, lowest);
            thumbNext(at, std::move(s));
            return;
        }
        std::array<Value, 16> loaded{};
        uint32_t i = 0;
        for (unsigned n = 0; n < 16; ++n)
            if (bit(list, n)) loaded[n] = load(s, add(sp, Value::constant(4 * i++)), 4, false);
        setReg(at, s, kSp, add(sp, Value::constant(4 * count)));
        for (unsigned n = 0; n < 8; ++n)
            if (bit(list, n)) setReg(at, s, n, loaded[n]);
        if (extra) flow(at, true, std::move(s), loaded[kPc], false, at + 2);
        else thumbNext(at, std::move(s));
    }

    void thumbMultiple(uint32_t at, State& s, uint32_t h) {
        const bool isLoad = bit(h, 11);
        const unsigned rb = bits(h, 10, 8);
        const uint32_t list = bits(h, 7, 0);
        if (list == 0) throw WalkError(at, "a block transfer of no registers");
        const Value base = s.r[rb];
        std::array<Value, 8> loaded{};
        uint32_t i = 0;
        for (unsigned n = 0; n < 8; ++n) {
            if (!bit(list, n)) continue;
            const Value address = add(base, Value::constant(4 * i++));
            if (isLoad) loaded[n] = load(s, address, 4, false);
            else store(s, address, 4, s.r[n]);
        }
        setReg(at, s, rb, add(base, Value::constant(4 * i)));
        if (isLoad)
            for (unsigned n = 0; n < 8; ++n)
                if (bit(list, n)) setReg(at, s, n, loaded[n]);
        thumbNext(at, std::move(s));
    }

    void stepThumb(uint32_t at, State s) {
        const auto half = code_.readOnly(at, 2);
        if (!half) throw WalkError(at, "no code at this address");
        const uint32_t h = *half;
        const unsigned rd = bits(h, 2, 0);
        const unsigned rs = bits(h, 5, 3);
        if (bits(h, 15, 11) == 0x03) {  // ADD, SUB with a register or 3-bit constant
            const Value b = bit(h, 10) ? Value::constant(bits(h, 8, 6)) : s.r[bits(h, 8, 6)];
            s.flagsChanged();
            setReg(at, s, rd, bit(h, 9) ? subtract(s.r[rs], b) : add(s.r[rs], b));
            thumbNext(at, std::move(s));
        } else if (bits(h, 15, 13) == 0) {  // shifts by a constant
            const Value v = s.r[rs];
            const uint32_t n = bits(h, 10, 6);
            Value result = Value::unknown();
            if (v.is(K::Const) && bits(h, 12, 11) == 0) result = Value::constant(v.v << n);
            else if (n == 0 && bits(h, 12, 11) == 0) result = v;
            s.flagsChanged();
            setReg(at, s, rd, result);
            thumbNext(at, std::move(s));
        } else if (bits(h, 15, 13) == 1) {  // MOV, CMP, ADD, SUB with an 8-bit constant
            const unsigned r = bits(h, 10, 8);
            const Value imm = Value::constant(bits(h, 7, 0));
            const uint32_t op = bits(h, 12, 11);
            s.flagsChanged();
            if (op == 1) {
                s.compared = static_cast<int>(r);
                s.comparedWith = imm.v;
            } else {
                setReg(at, s, r, op == 0 ? imm : op == 2 ? add(s.r[r], imm) : subtract(s.r[r], imm));
            }
            thumbNext(at, std::move(s));
        } else if (bits(h, 15, 10) == 0x10) {  // ALU operations
            const uint32_t op = bits(h, 9, 6);
            s.flagsChanged();
            if (op != 8 && op != 10 && op != 11) setReg(at, s, rd, Value::unknown());
            thumbNext(at, std::move(s));
        } else if (bits(h, 15, 10) == 0x11) {
            thumbHiRegister(at, s, h);
        } else if (bits(h, 15, 11) == 0x09) {  // LDR from the literal pool
            const Value address = Value::constant(((at + 4) & ~3u) + bits(h, 7, 0) * 4);
            thumbMemory(at, s, true, bits(h, 10, 8), address, 4, false);
        } else if (bits(h, 15, 12) == 0x5) {  // register offset
            const Value address = add(s.r[rs], s.r[bits(h, 8, 6)]);
            const uint32_t kind = bits(h, 11, 9);
            static constexpr bool kLoad[8] = {false, false, false, true, true, true, true, true};
            static constexpr unsigned kWidth[8] = {4, 2, 1, 1, 4, 2, 1, 2};
            static constexpr bool kSigned[8] = {false, false, false, true, false, false, false, true};
            thumbMemory(at, s, kLoad[kind], rd, address, kWidth[kind], kSigned[kind]);
        } else if (bits(h, 15, 13) == 0x3) {  // word or byte, constant offset
            const unsigned width = bit(h, 12) ? 1 : 4;
            thumbMemory(at, s, bit(h, 11), rd, add(s.r[rs], Value::constant(bits(h, 10, 6) * width)), width, false);
        } else if (bits(h, 15, 12) == 0x8) {  // halfword, constant offset
            thumbMemory(at, s, bit(h, 11), rd, add(s.r[rs], Value::constant(bits(h, 10, 6) * 2)), 2, false);
        } else if (bits(h, 15, 12) == 0x9) {  // SP-relative
            thumbMemory(at, s, bit(h, 11), bits(h, 10, 8), add(s.r[kSp], Value::constant(bits(h, 7, 0) * 4)), 4, false);
        } else if (bits(h, 15, 12) == 0xA) {  // ADD rd, pc or sp, #imm
            const Value base = bit(h, 11) ? s.r[kSp] : Value::constant((at + 4) & ~3u);
            setReg(at, s, bits(h, 10, 8), add(base, Value::constant(bits(h, 7, 0) * 4)));
            thumbNext(at, std::move(s));
        } else if (bits(h, 15, 8) == 0xB0) {  // ADD, SUB sp, #imm
            const Value imm = Value::constant(bits(h, 6, 0) * 4);
            setReg(at, s, kSp, bit(h, 7) ? subtract(s.r[kSp], imm) : add(s.r[kSp], imm));
            thumbNext(at, std::move(s));
        } else if (bits(h, 15, 12) == 0xB && bits(h, 10, 9) == 2) {
            thumbPushPop(at, s, h);
        } else if (bits(h, 15, 12) == 0xC) {
            thumbMultiple(at, s, h);
        } else if (bits(h, 15, 12) == 0xD && bits(h, 11, 8) == 0xF) {  // SWI
            s.r[0] = Value::unknown();
            thumbNext(at, std::move(s));
        } else if (bits(h, 15, 12) == 0xD && bits(h, 11, 8) != 0xE) {  // conditional branch
            const uint32_t target = at + 4 + static_cast<uint32_t>(signExtend(bits(h, 7, 0), 8) * 2);
            const uint32_t condition = bits(h, 11, 8);
            const auto known = s.knownOutcome(condition);
            if (known != true) {
                State skipped = s;
                skipped.condition = static_cast<int>(condition);
                skipped.conditionPassed = false;
                enqueue(at + 2, true, std::move(skipped), false);
            }
            if (known == false) return;
            s.condition = static_cast<int>(condition);
            s.conditionPassed = true;
            flow(at, true, std::move(s), Value::constant(target), false, at + 2);
        } else if (bits(h, 15, 11) == 0x1C) {  // B
            const uint32_t target = at + 4 + static_cast<uint32_t>(signExtend(bits(h, 10, 0), 11) * 2);
            flow(at, true, std::move(s), Value::constant(target), false, at + 2);
        } else if (bits(h, 15, 11) == 0x1E) {  // BL: this half and the next
            const auto low = code_.readOnly(at + 2, 2);
            if (!low || bits(*low, 15, 11) != 0x1F) throw WalkError(at, "the first half of a BL without its second");
            const uint32_t target =
                at + 4 + static_cast<uint32_t>(signExtend(bits(h, 10, 0), 11) * 4096) + bits(*low, 10, 0) * 2;
            s.r[kLr] = Value::constant((at + 4) | 1u);
            flow(at, true, std::move(s), Value::constant(target), false, at + 4);
        } else {
            throw WalkError(at, "not a Thumb instruction of this core (" + hex32(h) + ")");
        }
    }

    const ElfCode& code_;
    const Function& fn_;
    std::map<Key, State> states_;
    std::map<uint32_t, size_t> keysAt_;
    std::deque<Key> work_;
};

}  // namespace

Frame walkFunction(const ElfCode& code, CodeAddress entry, EntryStack stack) {
    const Function* fn = code.functionAt(entry.address);
    if (!fn) {
        Frame frame;
        frame.entry = entry;
        frame.error = "no function holds " + hex32(entry.address);
        return frame;
    }
    Walker walker(code, *fn);
    walker.frame.entry = entry;
    State start;
    start.r[kSp] = stack == EntryStack::Given ? Value::stack(0) : Value::unknown();
    start.r[kLr] = Value::returnAddress();
    try {
        walker.run(entry, std::move(start));
    } catch (const WalkError& e) {
        walker.frame.error = placeIn(*fn, e.at) + ": " + e.what();
        return std::move(walker.frame);
    }
    // One call site per instruction and target, at its deepest.
    auto& calls = walker.frame.calls;
    std::sort(calls.begin(), calls.end(), [](const CallSite& a, const CallSite& b) {
        return std::tie(a.site, a.stack, a.target, a.kind, b.depth) < std::tie(b.site, b.stack, b.target, b.kind, a.depth);
    });
    calls.erase(std::unique(calls.begin(), calls.end(),
                            [](const CallSite& a, const CallSite& b) {
                                return a.site == b.site && a.stack == b.stack && a.target == b.target && a.kind == b.kind;
                            }),
                calls.end());
    return std::move(walker.frame);
}

}  // namespace vostrel::stack
