#include "AlignmentChecks.h"

#include <bit>

#include "ArmInstruction.h"
#include "BarrelShifter.h"
#include "MemoryMap.h"

namespace vostrel::emu {
namespace {

constexpr RegisterMask kAllRegisters = 0xFFFF;

uint8_t alignmentMask(const MemoryOp& op) {
    if (op.form == MemoryOp::Form::Multiple) return 3;
    return op.width == 4 ? 3 : op.width == 2 ? 1 : 0;
}

// An index as its shift by immediate leaves it (never RRX: that needs the
// carry flag, and such an index is not checked at entry).
uint32_t shiftedIndex(const MemoryOp& op, uint32_t value) {
    if (op.shift == MemoryOp::Shift::Rrx) return value;
    return arm::barrelShift(value, op.shift, op.shiftAmount, false).value;
}

// The registers as entry values while the block is followed, one
// instruction at a time.
class EntryState {
public:
    EntryState() {
        for (uint8_t r = 0; r < 15; ++r) values_[r] = EntryValue{r, 0};
        known_ = 0x7FFF;
    }
    std::optional<EntryValue> value(unsigned r, uint32_t pcValue) const {
        if (r == 15) return EntryValue{EntryValue::kConstant, pcValue};
        if (!(known_ & reg(r))) return std::nullopt;
        return values_[r];
    }
    void set(unsigned r, std::optional<EntryValue> v) {
        if (r == 15) return;
        if (v) {
            values_[r] = *v;
            known_ |= reg(r);
        } else {
            known_ &= ~reg(r);
        }
    }
    void forget(RegisterMask registers) { known_ &= ~registers; }
    void move(unsigned r, int64_t delta) {
        if (known_ & reg(r)) values_[r].add += static_cast<uint32_t>(delta);
    }

private:
    EntryValue values_[15];
    RegisterMask known_;
};

// The check of one transfer from the entry values, or nullopt when they do
// not tell its address.
std::optional<AlignmentCheck> checkOf(const MemoryOp& op, unsigned index, uint8_t mask, const EntryState& state,
                                      uint32_t pcValue) {
    const auto base = state.value(op.base, pcValue);
    if (!base) return std::nullopt;
    AlignmentCheck check{static_cast<uint16_t>(index), mask, *base, false, {}, op};
    if (op.form == MemoryOp::Form::Multiple || !op.preIndexed) return check;  // the base alone
    if (!op.registerOffset) {
        check.base.add += op.up ? op.immediate : 0u - op.immediate;
        return check;
    }
    // An index is checked from the entry registers, so its base and its
    // value must both be known there.
    if (op.shift == MemoryOp::Shift::Rrx || base->reg == EntryValue::kLowBits) return std::nullopt;
    const auto offset = state.value(op.offsetRegister, pcValue);
    if (!offset || offset->reg == EntryValue::kLowBits) return std::nullopt;
    check.indexed = true;
    check.offset = *offset;
    return check;
}

// A data-processing result the block's entry values tell: ADD and SUB of
// an immediate keep an entry register's offset; with a constant operand
// every logical and arithmetic operation without carry gives a constant.
std::optional<EntryValue> dataResult(const arm::Instruction& d, const EntryState& state, uint32_t pcValue) {
    using arm::Opcode;
    const arm::Operand& op = d.operand;
    const Opcode opcode = d.opcode;
    std::optional<EntryValue> operand;
    const bool shiftedLeft = op.form == arm::Operand::Form::ShiftedByImmediate && op.shift == arm::Shift::Lsl;
    if (!op.isRegister()) {
        operand = EntryValue{EntryValue::kConstant, op.immediate};
    } else if (shiftedLeft && op.amount == 0) {
        operand = state.value(op.rm, pcValue);  // a register, unshifted
    } else if (shiftedLeft && op.amount >= 2) {
        operand = EntryValue{EntryValue::kLowBits, 0};  // any register, LSL #2 or more: its low bits are 0
    }
    if (!operand) return std::nullopt;
    if (arm::isMove(opcode)) {
        if (opcode == Opcode::Mov) return operand;
        if (operand->reg != EntryValue::kConstant) return std::nullopt;
        return EntryValue{EntryValue::kConstant, ~operand->add};
    }
    auto first = state.value(d.rn, pcValue);
    if (!first) return std::nullopt;
    const bool constant = first->reg == EntryValue::kConstant;
    if (operand->reg != EntryValue::kConstant) {
        if (opcode != Opcode::Add || !constant) return std::nullopt;  // constant + register: the register's offset moves
        operand->add += first->add;
        return operand;
    }
    const uint32_t a = first->add, b = operand->add;
    switch (opcode) {
    case Opcode::Add: first->add = a + b; return first;
    case Opcode::Sub: first->add = a - b; return first;
    default: break;
    }
    if (!constant) return std::nullopt;
    switch (opcode) {
    case Opcode::And: return EntryValue{EntryValue::kConstant, a & b};
    case Opcode::Eor: return EntryValue{EntryValue::kConstant, a ^ b};
    case Opcode::Rsb: return EntryValue{EntryValue::kConstant, b - a};
    case Opcode::Orr: return EntryValue{EntryValue::kConstant, a | b};
    case Opcode::Bic: return EntryValue{EntryValue::kConstant, a & ~b};
    default: return std::nullopt;
    }
}

// Flash never changes while the core runs: a literal loaded from it is a constant.
using Fetch = std::function<uint32_t(uint32_t, unsigned)>;

void followArm(const arm::Instruction& d, uint32_t at, const InstructionEffects& in, EntryState& state, const Fetch& fetch) {
    const RegisterMask written = in.writes & kAllRegisters;
    if (!in.known || in.sideEffects) return state.forget(kAllRegisters);  // a mode change swaps sp and lr
    if (in.condition != 0xE) return state.forget(written);
    const uint32_t pcValue = at + 8;
    if (in.memory) {
        const MemoryOp& op = *in.memory;
        const unsigned rd = d.rd;
        const bool writeBack = d.writeBack;
        if (op.base == 15 && op.load && !op.store && op.form == MemoryOp::Form::Single && op.width == 4 &&
            !op.registerOffset) {
            const uint32_t literal = op.up ? pcValue + op.immediate : pcValue - op.immediate;
            if (inFlashOrAlias(literal, 4) && (literal & 3) == 0)
                return state.set(rd, EntryValue{EntryValue::kConstant, fetch(literal, 4)});
        }
        if (writeBack && op.base != 15) {
            if (op.form == MemoryOp::Form::Multiple)
                state.move(op.base, op.increment ? 4 * int64_t{op.count} : -4 * int64_t{op.count});
            else if (!op.registerOffset)
                state.move(op.base, op.up ? int64_t{op.immediate} : -int64_t{op.immediate});
            else
                state.forget(reg(op.base));
        }
        if (op.load) state.forget(written & ~(writeBack ? reg(op.base) : 0u));
        if (op.load && op.form == MemoryOp::Form::Multiple && (d.registers & reg(op.base)))
            state.forget(reg(op.base));  // a loaded base wins over its write-back
        if (op.load && op.form == MemoryOp::Form::Single && rd == op.base) state.forget(reg(op.base));
        return;
    }
    if (d.kind == arm::Class::DataProcessing && !arm::isTest(d.opcode) && d.rd != 15)
        return state.set(d.rd, dataResult(d, state, pcValue));
    state.forget(written);
}

// What a Thumb instruction other than a load or store writes: its result
// register, lr and pc for a branch, and everything for the rest (a SWI
// changes mode, which swaps sp and lr).
RegisterMask thumbWrites(const arm::Instruction& d) {
    switch (d.kind) {
    case arm::Class::DataProcessing: return arm::isTest(d.opcode) ? 0u : reg(d.rd);
    case arm::Class::Multiply: return reg(d.rd);
    case arm::Class::Branch:
    case arm::Class::BranchExchange:
    case arm::Class::ThumbLinkPrefix:
    case arm::Class::ThumbLinkSuffix: return reg(14) | reg(15);
    default: return kAllRegisters;
    }
}

void followThumb(const arm::Instruction& d, const InstructionEffects& in, EntryState& state) {
    if (!in.memory) return state.forget(thumbWrites(d));
    const MemoryOp& op = *in.memory;
    if (op.form == MemoryOp::Form::Single) {
        if (op.load) state.forget(reg(d.rd));
        return;
    }
    state.move(op.base, op.increment ? 4 * int64_t{op.count} : -4 * int64_t{op.count});
    if (op.load) state.forget(d.registers);
}

// Past a hooked word transfer that always runs, its address was aligned
// (an unaligned one stops the core there, and the host runs it), so its
// base's low bits are known from then on: a second transfer through the
// same loaded pointer needs no hook of its own.
void provenByHook(const MemoryOp& op, uint8_t mask, uint32_t condition, EntryState& state) {
    if (mask != 3 || condition != 0xE || op.base == 15 || op.registerOffset) return;
    uint32_t offset = 0;  // of the address from the base; the same modulo 4 for every ldm/stm mode
    if (op.form == MemoryOp::Form::Single && op.preIndexed) offset = op.up ? op.immediate : 0u - op.immediate;
    state.set(op.base, EntryValue{EntryValue::kLowBits, 0u - offset});
}

}  // namespace

AlignmentPlan planAlignmentChecks(uint32_t address, uint32_t size, bool thumb,
                                  const std::function<uint32_t(uint32_t, unsigned)>& fetch) {
    AlignmentPlan plan;
    EntryState state;
    const unsigned step = thumb ? 2 : 4;
    for (unsigned i = 0; i < size / step; ++i) {
        const uint32_t at = address + i * step;
        const uint32_t code = fetch(at, step);
        const InstructionEffects in = thumb ? effectsOfThumb(static_cast<uint16_t>(code), at) : effectsOfArm(code, at);
        const uint32_t pcValue = thumb ? (at + 4) & ~3u : at + 8;
        if (in.memory) {
            const uint8_t mask = alignmentMask(*in.memory);
            if (mask) {
                const auto check = checkOf(*in.memory, i, mask, state, pcValue);
                if (!check) {
                    plan.hooked.push_back(static_cast<uint16_t>(i));
                    provenByHook(*in.memory, mask, in.condition, state);
                } else if ((check->base.reg == EntryValue::kConstant || check->base.reg == EntryValue::kLowBits) &&
                           !check->indexed) {
                    // Known without the registers: unaligned whatever runs, or never.
                    if (check->base.add & mask) plan.hooked.push_back(static_cast<uint16_t>(i));
                } else {
                    if (check->base.reg != EntryValue::kConstant) plan.entryRegisters |= reg(check->base.reg);
                    if (check->indexed && check->offset.reg != EntryValue::kConstant)
                        plan.entryRegisters |= reg(check->offset.reg);
                    if (check->indexed && check->op.shift != MemoryOp::Shift::Lsl) plan.lowBitsSuffice = false;
                    plan.checks.push_back(*check);
                }
            }
        }
        if (thumb) followThumb(arm::decodeThumb(static_cast<uint16_t>(code)), in, state);
        else followArm(arm::decodeArm(code), at, in, state, fetch);
    }
    for (uint8_t r = 0; r < 15; ++r) {
        const std::optional<EntryValue> v = state.value(r, 0);
        if (!v) continue;
        if (v->reg == r && v->add == 0) plan.exitKept |= reg(r);
        else plan.exitSet.push_back(ExitValue{r, *v});
    }
    plan.exitKeptMask = EntryLowBits::all(plan.exitKept);
    RegisterMask uses = plan.entryRegisters;
    for (const ExitValue& e : plan.exitSet)
        if (e.value.reg < 15) uses |= reg(e.value.reg);
    plan.uses = EntryLowBits::all(uses);
    return plan;
}

EntryLowBits EntryLowBits::all(RegisterMask registers) {
    EntryLowBits all;
    for (RegisterMask m = registers & 0x7FFF; m; m &= m - 1) all.learn(static_cast<unsigned>(std::countr_zero(m)), 3);
    return all;
}

void EntryLowBits::leave(const AlignmentPlan& block) {
    uint64_t next = bits_ & block.exitKeptMask.bits_;
    for (const ExitValue& e : block.exitSet) {
        const uint8_t from = e.value.reg;
        uint32_t value;
        if (from >= 15) value = e.value.add;  // a constant, or known low bits
        else if (known() & reg(from)) value = low(from) + e.value.add;
        else continue;
        next |= (uint64_t{value & 3} << (2 * e.reg)) | (uint64_t{1} << (32 + e.reg));
    }
    bits_ = next;
}

bool failsAtEntry(const AlignmentCheck& check, const uint32_t* entry) {
    auto value = [entry](const EntryValue& v) { return (v.reg == EntryValue::kConstant ? 0 : entry[v.reg]) + v.add; };
    uint32_t address = value(check.base);
    if (check.indexed) {
        const uint32_t offset = shiftedIndex(check.op, value(check.offset));
        address = check.op.up ? address + offset : address - offset;
    }
    return (address & check.mask) != 0;
}

std::optional<HookedTransfer> hookedTransfer(uint32_t code, uint32_t address, bool thumb) {
    const InstructionEffects in = thumb ? effectsOfThumb(static_cast<uint16_t>(code), address) : effectsOfArm(code, address);
    if (!in.memory) return std::nullopt;
    const uint8_t mask = alignmentMask(*in.memory);
    if (!mask) return std::nullopt;
    const MemoryOp& op = *in.memory;
    const RegisterMask used = reg(op.base) | (op.registerOffset ? reg(op.offsetRegister) : 0u);
    return HookedTransfer{op, in.condition, mask, used & ~reg(15), thumb};
}

std::optional<uint32_t> unalignedAddress(const HookedTransfer& transfer, uint32_t address, const uint32_t* regs,
                                         uint32_t cpsr) {
    if (!conditionPasses(transfer.condition, cpsr)) return std::nullopt;
    const AddressRange range = addressesOf(transfer.op, address, transfer.thumb, regs, cpsr);
    if (!(range.first & transfer.mask)) return std::nullopt;
    return range.first;
}

const char* transferName(uint32_t word) {
    const InstructionEffects in = effectsOfArm(word, 0);
    if (!in.memory) return "transfer";
    const MemoryOp& op = *in.memory;
    if (op.form == MemoryOp::Form::Multiple) return op.load ? "ldm" : "stm";
    if (op.load && op.store) return op.width == 1 ? "swpb" : "swp";
    const arm::Instruction d = arm::decodeArm(word);
    const bool signedLoad = d.kind == arm::Class::HalfwordTransfer && d.signedLoad;
    switch (op.width) {
    case 4: return op.load ? "ldr" : "str";
    case 2: return signedLoad ? "ldrsh" : op.load ? "ldrh" : "strh";
    default: return signedLoad ? "ldrsb" : op.load ? "ldrb" : "strb";
    }
}

}  // namespace vostrel::emu
