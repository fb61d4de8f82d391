/*
 * Follows one function's ARM or Thumb code with an abstract state, to find how deep it takes each
 * stack it uses and which calls it makes at what depth. Walker::run takes waiting instructions
 * from a queue; stepArm or stepThumb decodes one, changes a copy of its state and passes the
 * successors to enqueue, or to flow when the program counter is written. Paths that meet with the
 * same stack position are joined, and the instruction is queued again when joinWith returns true.
 * Code that cannot be followed throws WalkError, which walkFunction turns into the frame's error.
 */
#include "FrameWalk.h"

#include <algorithm>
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
using arm::signExtend;
using arm::Class;
using arm::Opcode;
using arm::Operand;
using arm::Shift;

// More stack pointer values than this at one instruction means a loop that
// moves the stack pointer on every pass.
constexpr size_t kMaxDepthsPerInstruction = 16;
// Counts instructions taken from the queue, not instructions in the function: one is taken again
// for each stack position and after a join that returns true.
constexpr size_t kMaxSteps = 500000;
constexpr uint32_t kMaxJumpTable = 1024;

// Ends the walk of one function. The address goes with it so that walkFunction can name the place
// in its error.
class WalkError : public std::runtime_error {
public:
    WalkError(uint32_t at, const std::string& why) : std::runtime_error(why), at(at) {}
    uint32_t at;
};

// What keeps two states at one address apart. Paths with different stack offsets are not joined,
// so a known offset stays exact; the other registers are left to joinWith.
struct Key {
    uint32_t address;
    bool thumb;
    uint32_t stack;
    bool spKnown;
    int32_t spOffset;
    // Orders the map of states, so a field left out here would make different keys share one
    // state.
    bool operator<(const Key& o) const {
        return std::tie(address, thumb, stack, spKnown, spOffset) <
               std::tie(o.address, o.thumb, o.stack, o.spKnown, o.spOffset);
    }
};

// Serves one walk of one function: the states, the queue and the frame build up and are not reset.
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
            // A copy, because the step changes it while the stored state must stay what paths
            // bring to this instruction. A loop may even join into that stored state during the
            // step.
            State s = states_.at(key);
            if (key.thumb) stepThumb(key.address, std::move(s));
            else stepArm(key.address, std::move(s));
        }
    }

    // Filled in as the walk goes on, so after a WalkError it holds what was found up to then.
    Frame frame;

private:
    // One unsigned comparison covers both ends. For a function at 0x8000 of 0x100 bytes, 0x80FF
    // gives 0xFF and is inside, while 0x7FFC wraps to 0xFFFFFFFC and is not.
    bool inside(uint32_t address) const { return address - fn_.address < fn_.size; }

    void noteDepth(const State& s, int32_t offset) {
        // Stacks grow down, so an offset of -24 is a depth of 24. The wider type lets the lowest
        // 32-bit offset be negated without overflow; offsets above the start leave the depth as it
        // was.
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
            // Running off the end is accepted only at the exact start of another function. The
            // call's site is then that start address, since the instruction before it is not known
            // here.
            const Function* next = code_.functionAt(address);
            if (next && next->address == address) {  // falls into the next function
                addCall(CallSite::Kind::TailCall, address, s, CodeAddress{address, thumb});
                return;
            }
            throw WalkError(address, "the code runs past the end of " + fn_.readable);
        }
        // Where contentsAt has no answer, the path's own state is trusted to be the right one.
        if (contents && contents != Contents::Data && (*contents == Contents::Thumb) != thumb)
            throw WalkError(address, thumb ? "Thumb state reaches ARM code" : "ARM state reaches Thumb code");
        // An unknown stack pointer is entered with offset 0, so that such states on one stack meet
        // under one key; spKnown keeps them apart from a real offset of 0.
        const Key key{address, thumb, s.stack, s.spKnown(), s.spKnown() ? s.spOffset() : 0};
        auto it = states_.find(key);
        if (it == states_.end()) {
            // Only a new key counts. A loop around "sub sp, sp, #4" arrives with offsets -4, -8,
            // -12 and so on, and the seventeenth key at one address stops the walk, which would
            // otherwise go on to the step limit.
            if (++keysAt_[address] > kMaxDepthsPerInstruction)
                throw WalkError(address, "the stack pointer takes a new value on every pass of a loop");
            states_.emplace(key, std::move(s));
            work_.push_back(key);
        } else if (it->second.joinWith(s)) {
            // The key may already be waiting. A second entry costs one more step and changes no
            // result, since the state is looked up when the key is taken out.
            work_.push_back(key);
        }
    }

    // Turns the stack offset into the bytes in use at a call: -16 gives 16. A call without a known
    // depth would make the frame's figures meaningless, so it is an error and not a guess.
    uint32_t depthAt(uint32_t at, const State& s) const {
        if (!s.spKnown()) throw WalkError(at, "a call or branch while the stack pointer is not set");
        if (s.spOffset() > 0) throw WalkError(at, "the stack pointer is above where the function started");
        return static_cast<uint32_t>(-int64_t{s.spOffset()});
    }

    void addCall(CallSite::Kind kind, uint32_t at, const State& s, std::optional<CodeAddress> target) {
        // Repeated visits add the same call again; walkFunction drops the repeats. An empty target
        // means the address called is not known.
        frame.calls.push_back({kind, at, s.stack, depthAt(at, s), target});
    }

    // Every change of the program counter other than the next instruction.
    // exchange: the target's bit 0 selects Thumb state (BX); next: where a
    // call through this instruction would return.
    void flow(uint32_t at, bool thumb, State s, Value target, bool exchange, uint32_t next) {
        const Value lr = s.r[kLr];
        // A call is known by its link, not by its opcode. After "mov lr, pc" at 0x8000 LR holds
        // 0x8008, which is where "bx r3" at 0x8004 would return, so that BX is a call. Bit 0 is
        // masked off because a Thumb link has it set.
        const bool call = lr.is(K::Const) && (lr.v & ~1u) == next;
        if (target.is(K::Return) && !call) {
            // The return address is the value LR had at entry, wherever it was kept since. Jumping
            // to it must find the entry stack at offset 0: after "push {r4, lr}" and no pop, the
            // walk reports 8 bytes still on the stack.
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
            // Bit 0 is the state, not part of the address: BX to 0x8101 goes on at 0x8100 in Thumb
            // state. An ARM target loses its two low bits.
            dest = CodeAddress{target.v & (toThumb ? ~1u : ~3u), toThumb};
        }
        // A BL within the function (not to its start, which is recursion) is
        // a local subroutine, or, as in libgcc's soft float, a branch whose
        // link the target never uses: the walk goes on there either way.
        if (dest && inside(dest->address) && !(call && dest->address == fn_.address)) {
            // LR is a plain constant inside a local subroutine, so its "bx lr" comes back here as
            // an ordinary jump to the instruction after the BL, not as a return of the function.
            enqueue(dest->address, dest->thumb, std::move(s), false);
        } else if (call) {
            // Recorded first, while the state is still the one at the call.
            addCall(CallSite::Kind::Call, at, s, dest);
            s.afterCall();
            enqueue(next, thumb, std::move(s), true);
        } else {
            // Control does not come back, so nothing is queued. A jump to an address not known
            // ends here too, with an empty target.
            addCall(CallSite::Kind::TailCall, at, s, dest);
        }
    }

    void setReg(uint32_t at, State& s, unsigned n, Value v) {
        // The compare described the old value of this register; keeping it could give a jump table
        // the wrong bound.
        if (s.compared == static_cast<int>(n)) s.compared = -1;
        if (n != kSp) {
            s.r[n] = v;
            return;
        }
        // Moving the stack pointer counts as depth at once, even if nothing is stored there.
        // kEntryStack marks the stack the function came with, so a constant of that value cannot
        // name a new one and is refused below.
        if (v.is(K::Stack)) {
            s.r[kSp] = v;
            noteDepth(s, v.offset());
        } else if (v.is(K::Const) && v.v != kEntryStack) {
            // A new stack: offsets count from the limit the code loaded.
            s.stack = v.v;
            s.r[kSp] = Value::stack(0);
            // Saved slots are found by offset alone, and the offsets now count from another place.
            s.slots.clear();
            // Lists the stack even if nothing is pushed on it, and keeps the depth already noted
            // if the code comes back to it.
            frame.deepest.try_emplace(s.stack, 0);
        } else {
            throw WalkError(at, "sets the stack pointer from a value the code does not show");
        }
    }

    Value load(const State& s, Value address, unsigned width, bool isSigned) const {
        if (address.is(K::Stack)) {
            // Slots hold whole aligned words, so a byte, a halfword or an unaligned word read from
            // the stack is unknown.
            if (width != 4 || (address.offset() & 3) != 0) return Value::unknown();
            auto it = s.slots.find(address.offset());
            return it == s.slots.end() ? Value::unknown() : it->second;
        }
        if (address.is(K::Const)) {
            auto word = code_.readOnly(address.v, width);
            if (!word) return Value::unknown();
            // A signed halfword 0xFF80 becomes 0xFFFFFF80, as the register would hold it.
            if (isSigned && width < 4) return Value::constant(static_cast<uint32_t>(signExtend(*word, width * 8)));
            return Value::constant(*word);
        }
        return Value::unknown();
    }

    void store(State& s, Value address, unsigned width, Value v) {
        // Nothing is kept about memory outside the stack, so such a store leaves the state alone.
        if (!address.is(K::Stack)) return;
        const int32_t offset = address.offset();
        // A store below the stack pointer counts as depth even when the pointer itself does not
        // move. The offset is rounded down to its word: a byte at -5 belongs to the word at -8,
        // whose saved value is then forgotten, as part of it has changed.
        noteDepth(s, offset & ~3);
        if (width == 4 && (offset & 3) == 0) s.slots[offset] = v;
        else s.slots.erase(offset & ~3);
    }

    // ---- ARM state ----

    Value armReg(uint32_t at, const State& s, unsigned n) const {
        // In ARM state the program counter reads as the instruction's address plus 8.
        return n == kPc ? Value::constant(at + 8) : s.r[n];
    }

    // A register operand or offset shifted by an immediate; by a register
    // the amount is not followed.
    Value armShifted(uint32_t at, const State& s, const Operand& op) const {
        const Value rm = armReg(at, s, op.rm);
        if (op.form == Operand::Form::ShiftedByRegister) return Value::unknown();
        // An unshifted register is passed on whole, so a stack address or the return address
        // survives a plain move. Once shifted, only a constant is still known; RRX also needs the
        // carry, which is not followed.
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
        // Sub, Rsb and Add leave the operand kinds to subtract and add, since a stack address may
        // be among them. The bitwise operations need two constants, so aligning the stack pointer
        // with BIC gives an unknown value, which setReg refuses.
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
            // Only a compare with an immediate gives a bound, which a jump table later reads as
            // its last index. It is noted after flagsChanged because it describes the new flags.
            if (op == Opcode::Cmp && !in.operand.isRegister()) {
                s.compared = static_cast<int>(in.rn);
                s.comparedWith = op2.v;
            }
        }
        // Tests have no destination, so they must leave before setReg, which would overwrite a
        // register they do not touch.
        if (arm::isTest(op)) {
            enqueue(at + 4, false, std::move(s), false);
            return;
        }
        // Mov hands its operand on unchanged, so "mov pc, lr" reaches flow with the return address
        // and counts as a return.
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
        // Pre-indexed forms use the moved address, post-indexed ones the old base. "str r0, [sp,
        // #-4]!" at offset 0 stores at -4 and leaves the stack pointer there.
        const Value moved = in.up ? add(base, offset) : subtract(base, offset);
        const Value address = in.preIndexed ? moved : base;
        if (in.writeBack && rn == kPc) throw WalkError(at, "writes back to the program counter");
        if (!in.load) {
            // Goes before the write-back, so that a base that is also the register stored goes out
            // with its old value. A stored program counter is the address plus 12.
            store(s, address, width, rd == kPc ? Value::constant(at + 12) : s.r[rd]);
            if (in.writeBack) setReg(at, s, rn, moved);
            enqueue(at + 4, false, std::move(s), false);
            return;
        }
        const Value loaded = load(s, address, width, in.signedLoad);
        // Before the loaded value is set, so that when base and destination are the same register
        // the loaded value stays.
        if (in.writeBack) setReg(at, s, rn, moved);
        if (rd != kPc) {
            setReg(at, s, rd, loaded);
            enqueue(at + 4, false, std::move(s), false);
            return;
        }
        // ldrls pc, [pc, rX, lsl #2] after cmp rX, #N: a table of N + 1
        // targets right after the next instruction.
        const Operand& op = in.operand;
        // Condition 9 is LS, unsigned lower or same, so the load happens for rX from 0 to N. The
        // case above N is the skipped path that stepArm has already queued.
        const bool jumpTable = in.kind == Class::SingleTransfer && op.form == Operand::Form::ShiftedByImmediate &&
                               rn == kPc && in.up && in.preIndexed && op.shift == Shift::Lsl && op.amount == 2 &&
                               in.condition == 9 && s.compared == static_cast<int>(op.rm);
        if (jumpTable) {
            // N is the last index, so 1023 is the largest allowed. After "cmp r0, #3" the loop
            // reads four targets, at the load's address plus 8, 12, 16 and 20.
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
        // The S bit selects the user-mode registers, except in a load that includes the program
        // counter.
        const bool userBank = in.forceUser && !(isLoad && bit(list, kPc));
        const uint32_t count = in.count;
        if (rn == kPc) throw WalkError(at, "a block transfer this core does not define");
        const Value base = s.r[rn];
        const bool up = in.up;
        const bool pre = in.preIndexed;
        // The lowest register goes to the lowest address in either direction. "stmdb sp!, {r4,
        // lr}" at offset 0 has a count of 2, so r4 goes to -8 and LR to -4. stepArm has dropped a
        // count of 0, for which 4 * count - 4 would wrap.
        const Value lowest = up ? (pre ? add(base, Value::constant(4)) : base)
                                : subtract(base, Value::constant(pre ? 4 * count : 4 * count - 4));
        // Loads are gathered before any register changes.
        std::array<Value, 16> loaded{};
        uint32_t i = 0;
        for (unsigned n = 0; n < 16; ++n) {
            if (!bit(list, n)) continue;
            const Value address = add(lowest, Value::constant(4 * i++));
            if (isLoad) loaded[n] = load(s, address, 4, false);
            else store(s, address, 4, n == kPc ? Value::constant(at + 12) : s.r[n]);
        }
        // Write-back comes before the loaded registers are set, so a base that is in the list ends
        // with its loaded value.
        if (in.writeBack) {
            if (rn == kSp && userBank) throw WalkError(at, "moves the stack pointer with a user-bank transfer");
            setReg(at, s, rn, up ? add(base, Value::constant(4 * count)) : subtract(base, Value::constant(4 * count)));
        }
        // A user-bank load fills another mode's registers and leaves those followed here as they
        // were. The program counter waits for flow below, which needs the final stack pointer to
        // check a return.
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
        // A long multiply writes its two halves to two registers, which the decoder gives as rd
        // and rn.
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
            // The outcome may be true, false or empty, and empty does not equal false, so this is
            // taken only when the condition is known to fail. Remembering the outcome keeps a
            // conditional push and a later pop under the same flags together: both run or neither
            // does.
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
        // BX is the one instruction, here and in Thumb state, that can change the state, so it
        // alone passes exchange as true.
        case Class::BranchExchange: {
            const Value target = armReg(at, s, in.rm);
            flow(at, false, std::move(s), target, true, at + 4);
            break;
        }
        case Class::Branch: {
            const uint32_t target = at + 8 + static_cast<uint32_t>(in.offset);
            // Set before flow, which tells a BL from a B by this link.
            if (in.link) s.r[kLr] = Value::constant(at + 4);
            flow(at, false, std::move(s), Value::constant(target), false, at + 4);
            break;
        }
        case Class::StatusToRegister:
            setReg(at, s, in.rd, Value::unknown());
            enqueue(at + 4, false, std::move(s), false);
            break;
        case Class::RegisterToStatus:
            // The registers are cleared directly because setReg throws on an unknown stack
            // pointer. A call is then an error until the code loads a stack pointer, which starts
            // a new stack.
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
    // Each instruction as arm::decodeThumb gives it, the ARM instruction
    // that does the same. Of data processing the walk follows moves, adds,
    // subtracts and shifts left; the rest leave their result unknown.

    Value thumbReg(uint32_t at, const State& s, unsigned n) const {
        // In Thumb state the program counter reads as the instruction's address plus 4.
        return n == kPc ? Value::constant(at + 4) : s.r[n];
    }

    // The base of a PC-relative load or of ADD Rd, PC, #imm: the PC as
    // read, word aligned.
    Value thumbBase(uint32_t at, const State& s, const arm::Instruction& in) const {
        // A load at 0x8002 reads the program counter as 0x8006 and counts its offset from 0x8004.
        return in.rn == kPc && !in.operand.isRegister() ? Value::constant((at + 4) & ~3u) : thumbReg(at, s, in.rn);
    }

    Value thumbOperand(uint32_t at, const State& s, const Operand& op) const {
        if (!op.isRegister()) return Value::constant(op.immediate);
        if (op.form == Operand::Form::ShiftedByRegister || op.shift != Shift::Lsl) return Value::unknown();
        const Value v = thumbReg(at, s, op.rm);
        // As in ARM state, a plain register keeps its kind, so a copy of the stack pointer is
        // still a stack address.
        if (op.amount == 0) return v;
        return v.is(K::Const) ? Value::constant(v.v << op.amount) : Value::unknown();
    }

    // For the instructions of one halfword; a BL takes two and gets its successor from in.size.
    void thumbNext(uint32_t at, State s) { enqueue(at + 2, true, std::move(s), false); }

    void thumbDataProcessing(uint32_t at, State& s, const arm::Instruction& in) {
        const Value op2 = thumbOperand(at, s, in.operand);
        const Value a = thumbBase(at, s, in);
        Value result = Value::unknown();
        if (in.opcode == Opcode::Add) result = add(a, op2);
        else if (in.opcode == Opcode::Sub) result = subtract(a, op2);
        else if (in.opcode == Opcode::Mov) result = op2;
        if (in.setFlags) {
            s.flagsChanged();
            if (in.opcode == Opcode::Cmp && !in.operand.isRegister()) {
                s.compared = static_cast<int>(in.rn);
                s.comparedWith = op2.v;
            }
        }
        if (arm::isTest(in.opcode)) {
            thumbNext(at, std::move(s));
            return;
        }
        if (in.rd == kPc) {
            flow(at, true, std::move(s), result, false, at + 2);
            return;
        }
        setReg(at, s, in.rd, result);
        thumbNext(at, std::move(s));
    }

    void thumbSingleTransfer(uint32_t at, State& s, const arm::Instruction& in) {
        const Value address = add(thumbBase(at, s, in), thumbOperand(at, s, in.operand));
        // These forms reach only the low registers and write no base back, so neither the program
        // counter nor the stack pointer changes here.
        if (in.load) setReg(at, s, in.rd, load(s, address, in.width, in.signedLoad));
        else store(s, address, in.width, s.r[in.rd]);
        thumbNext(at, std::move(s));
    }

    // PUSH (STMDB sp!), POP (LDMIA sp!), LDMIA and STMIA, the base always
    // written back.
    void thumbBlockTransfer(uint32_t at, State& s, const arm::Instruction& in) {
        const uint32_t list = in.registers;
        if (list == 0 && in.rn != kSp) throw WalkError(at, "a block transfer of no registers");
        const Value base = s.r[in.rn];
        const Value size = Value::constant(4u * in.count);
        const Value moved = in.up ? add(base, size) : subtract(base, size);
        // "push {r4, lr}" at offset 0 moves to -8, which is also the lowest address: r4 goes there
        // and LR to -4.
        const Value lowest = in.up ? base : moved;
        std::array<Value, 16> loaded{};
        uint32_t i = 0;
        for (unsigned n = 0; n < 16; ++n) {
            if (!bit(list, n)) continue;
            const Value address = add(lowest, Value::constant(4 * i++));
            if (in.load) loaded[n] = load(s, address, 4, false);
            else store(s, address, 4, s.r[n]);
        }
        // Before the loaded registers, for a base in its own list, and before flow, for a return
        // to find the stack pointer back at its start.
        setReg(at, s, in.rn, moved);
        if (in.load)
            for (unsigned n = 0; n < kPc; ++n)
                if (bit(list, n)) setReg(at, s, n, loaded[n]);
        if (in.load && bit(list, kPc)) flow(at, true, std::move(s), loaded[kPc], false, at + 2);
        else thumbNext(at, std::move(s));
    }

    void thumbBranch(uint32_t at, State& s, const arm::Instruction& in) {
        const uint32_t target = at + 4 + static_cast<uint32_t>(in.offset);
        const uint32_t next = at + in.size;
        // Bit 0 marks the link as Thumb, so a later BX to it stays in Thumb state. A BL at 0x8000
        // leaves 0x8005, and flow clears the bit before comparing it with 0x8004.
        if (in.link) s.r[kLr] = Value::constant(next | 1u);
        if (in.condition != 0xE) {
            const uint32_t condition = in.condition;
            const auto known = s.knownOutcome(condition);
            // Holds for an unknown outcome as well as for a known failure: the fall-through is
            // queued in both cases, and the branch is followed unless it is known to fail.
            if (known != true) {
                State skipped = s;
                skipped.condition = static_cast<int>(condition);
                skipped.conditionPassed = false;
                enqueue(next, true, std::move(skipped), false);
            }
            if (known == false) return;
            s.condition = static_cast<int>(condition);
            s.conditionPassed = true;
        }
        flow(at, true, std::move(s), Value::constant(target), false, next);
    }

    void stepThumb(uint32_t at, State s) {
        const auto half = code_.readOnly(at, 2);
        if (!half) throw WalkError(at, "no code at this address");
        // A BL is two halfwords, so the next one is decoded along with this one. At the end of the
        // readable code it is taken as 0.
        const arm::Instruction in =
            arm::decodeThumb(static_cast<uint16_t>(*half), static_cast<uint16_t>(code_.readOnly(at + 2, 2).value_or(0)));
        switch (in.kind) {
        case Class::DataProcessing: thumbDataProcessing(at, s, in); break;
        case Class::Multiply:
            s.flagsChanged();
            setReg(at, s, in.rd, Value::unknown());
            thumbNext(at, std::move(s));
            break;
        case Class::SingleTransfer:
        case Class::HalfwordTransfer: thumbSingleTransfer(at, s, in); break;
        case Class::BlockTransfer: thumbBlockTransfer(at, s, in); break;
        case Class::SoftwareInterrupt:
            s.r[0] = Value::unknown();  // a semihosting call's result
            thumbNext(at, std::move(s));
            break;
        case Class::BranchExchange: {
            const Value target = thumbReg(at, s, in.rm);
            flow(at, true, std::move(s), target, true, at + 2);
            break;
        }
        case Class::Branch: thumbBranch(at, s, in); break;
        case Class::ThumbLinkPrefix: throw WalkError(at, "the first half of a BL without its second");
        default: throw WalkError(at, "not a Thumb instruction of this core (" + hex32(*half) + ")");
        }
    }

    // Both are references; the code and the function must outlive the walker.
    const ElfCode& code_;
    const Function& fn_;
    // One joined state for each key. The queue holds keys alone, so a state that is joined while
    // it waits is read in its latest form.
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
    // A function given a stack starts at offset 0. Any other entry has to load a stack pointer
    // before its first call.
    start.r[kSp] = stack == EntryStack::Given ? Value::stack(0) : Value::unknown();
    start.r[kLr] = Value::returnAddress();
    try {
        walker.run(entry, std::move(start));
    } catch (const WalkError& e) {
        // The frame goes back with what was found so far, and its calls neither sorted nor freed
        // of repeats.
        walker.frame.error = placeIn(*fn, e.at) + ": " + e.what();
        // The frame is a member and not a local variable, so without the move it would be copied.
        return std::move(walker.frame);
    }
    // One call site per instruction and target, at its deepest.
    auto& calls = walker.frame.calls;
    // The depths are compared the other way round, so that among equal calls the deepest comes
    // first and is the one unique keeps: of depths 8 and 24 at one site, 24 stays.
    std::sort(calls.begin(), calls.end(), [](const CallSite& a, const CallSite& b) {
        return std::tie(a.site, a.stack, a.target, a.kind, b.depth) < std::tie(b.site, b.stack, b.target, b.kind, a.depth);
    });
    // The fields compared here must be those the sort compares before the depth, or equal calls
    // would not lie next to each other.
    calls.erase(std::unique(calls.begin(), calls.end(),
                            [](const CallSite& a, const CallSite& b) {
                                return a.site == b.site && a.stack == b.stack && a.target == b.target && a.kind == b.kind;
                            }),
                calls.end());
    return std::move(walker.frame);
}

}  // namespace vostrel::stack
