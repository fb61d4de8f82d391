// DecodedFields.h - a decoded instruction's fields that the decoder tests
// compare, printed by name when they differ.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ArmInstruction.h"

namespace vostrel::arm {

// The expected fields; those a case leaves as they are must keep the
// defaults of a freshly decoded Instruction.
inline void expectSame(const Instruction& want, const Instruction& got, const std::string& text) {
    // Names the case in each mismatch reported until the function returns. EXPECT_EQ carries on
    // after a failure, so one run lists all the compared fields that differ, not just the first.
    SCOPED_TRACE(text);
    EXPECT_EQ(static_cast<int>(got.kind), static_cast<int>(want.kind));
    EXPECT_EQ(got.condition, want.condition);
    EXPECT_EQ(got.thumb, want.thumb);
    EXPECT_EQ(got.size, want.size);
    EXPECT_EQ(got.rd, want.rd);
    EXPECT_EQ(got.rn, want.rn);
    EXPECT_EQ(got.rm, want.rm);
    EXPECT_EQ(got.rs, want.rs);
    EXPECT_EQ(static_cast<int>(got.opcode), static_cast<int>(want.opcode));
    EXPECT_EQ(got.setFlags, want.setFlags);
    // The operand's fields are compared whatever its form, so a decoder that leaves a stray
    // register or shift amount in an immediate operand fails here too.
    EXPECT_EQ(static_cast<int>(got.operand.form), static_cast<int>(want.operand.form));
    EXPECT_EQ(got.operand.immediate, want.operand.immediate);
    EXPECT_EQ(got.operand.rotation, want.operand.rotation);
    EXPECT_EQ(got.operand.rm, want.operand.rm);
    EXPECT_EQ(static_cast<int>(got.operand.shift), static_cast<int>(want.operand.shift));
    EXPECT_EQ(got.operand.amount, want.operand.amount);
    EXPECT_EQ(got.operand.rs, want.operand.rs);
    EXPECT_EQ(got.accumulate, want.accumulate);
    EXPECT_EQ(got.signedMultiply, want.signedMultiply);
    EXPECT_EQ(got.load, want.load);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.signedLoad, want.signedLoad);
    EXPECT_EQ(got.up, want.up);
    EXPECT_EQ(got.preIndexed, want.preIndexed);
    EXPECT_EQ(got.writeBack, want.writeBack);
    EXPECT_EQ(got.forceUser, want.forceUser);
    EXPECT_EQ(got.registers, want.registers);
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(got.link, want.link);
    EXPECT_EQ(got.offset, want.offset);
    EXPECT_EQ(got.spsr, want.spsr);
    EXPECT_EQ(got.fields, want.fields);
    EXPECT_EQ(got.writesPc, want.writesPc);
}

// Builders for the expected fields, one per kind of operand.
inline Operand immediate(uint32_t value, uint8_t rotation = 0) {
    // The form is not set here, so this builder relies on a default Operand being an immediate
    // one.
    Operand op;
    // The value goes in as the instruction uses it, already scaled: 8 for "add r2, pc, #8", though
    // the halfword holds 2.
    op.immediate = value;
    op.rotation = rotation;
    return op;
}
// With the defaults, LSL by 0, this is a plain unshifted register.
inline Operand shifted(uint8_t rm, Shift shift = Shift::Lsl, uint8_t amount = 0) {
    Operand op;
    op.form = Operand::Form::ShiftedByImmediate;
    op.rm = rm;
    op.shift = shift;
    op.amount = amount;
    return op;
}
// The amount keeps its default because the count comes from register rs. This rs belongs to the
// operand and is compared apart from the Instruction's own rs.
inline Operand shiftedByRegister(uint8_t rm, Shift shift, uint8_t rs) {
    Operand op;
    op.form = Operand::Form::ShiftedByRegister;
    op.rm = rm;
    op.shift = shift;
    op.rs = rs;
    return op;
}

}  // namespace vostrel::arm
