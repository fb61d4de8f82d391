// ARM instructions, one of each class and the edge forms of each, decoded
// into their fields. The words are what arm-none-eabi-as makes of the text.
#include <gtest/gtest.h>

#include "ArmInstruction.h"
#include "DecodedFields.h"

namespace vostrel::arm {
namespace {

// Checks decodeArm one instruction word at a time. Each ArmCase pairs a word with the Instruction
// expected from it; the assembler text only labels a failure. The five suites all feed the one
// TEST_P body below, grouped by instruction class. Designated initialisers name just what departs
// from Instruction's defaults, so changing a default changes what many cases expect, and
// reordering its members stops them compiling.
struct ArmCase {
    const char* text;
    uint32_t word;
    Instruction want;
};

class ArmDecoding : public ::testing::TestWithParam<ArmCase> {};

// The arguments are the expected fields, the decoded ones, then the label. A new instruction form
// therefore needs only another ArmCase in one of the suites, not another test body.
TEST_P(ArmDecoding, GivesTheInstructionsFields) {
    expectSame(GetParam().want, decodeArm(GetParam().word), GetParam().text);
}

constexpr Class kData = Class::DataProcessing;

// An immediate is an 8-bit value rotated right by twice a 4-bit field, and both the result and the
// rotation are expected: 0xE3F in the first word is 0x3F rotated by 28, giving 0x3F0. A shift
// amount field of 0 is plain only for LSL; with LSR and ASR it must come out as 32, and with ROR
// as Rrx. Rd = 15 marks a write to the pc for mov but not for teq, which stores no result.
INSTANTIATE_TEST_SUITE_P(
    DataProcessing, ArmDecoding,
    ::testing::Values(
        ArmCase{"add r1, r2, #0x3f0", 0xE2821E3F,
                {.kind = kData, .rd = 1, .rn = 2, .opcode = Opcode::Add, .operand = immediate(0x3F0, 28)}},
        ArmCase{"addne r0, r0, #1", 0x12800001,
                {.kind = kData, .condition = 1, .opcode = Opcode::Add, .operand = immediate(1)}},
        ArmCase{"cmp r4, #1", 0xE3540001,
                {.kind = kData, .rn = 4, .opcode = Opcode::Cmp, .setFlags = true, .operand = immediate(1)}},
        ArmCase{"mov r2, r3", 0xE1A02003, {.kind = kData, .rd = 2, .opcode = Opcode::Mov, .operand = shifted(3)}},
        ArmCase{"movs r0, r1, lsr #32", 0xE1B00021,
                {.kind = kData, .opcode = Opcode::Mov, .setFlags = true, .operand = shifted(1, Shift::Lsr, 32)}},
        ArmCase{"mov r2, r3, asr #32", 0xE1A02043,
                {.kind = kData, .rd = 2, .opcode = Opcode::Mov, .operand = shifted(3, Shift::Asr, 32)}},
        ArmCase{"mov r0, r1, rrx", 0xE1A00061, {.kind = kData, .opcode = Opcode::Mov, .operand = shifted(1, Shift::Rrx)}},
        ArmCase{"mov r0, r1, ror #4", 0xE1A00261,
                {.kind = kData, .opcode = Opcode::Mov, .operand = shifted(1, Shift::Ror, 4)}},
        ArmCase{"add r0, r1, r2, lsl r3", 0xE0810312,
                {.kind = kData, .rn = 1, .opcode = Opcode::Add, .operand = shiftedByRegister(2, Shift::Lsl, 3)}},
        ArmCase{"mov pc, lr", 0xE1A0F00E,
                {.kind = kData, .rd = 15, .opcode = Opcode::Mov, .operand = shifted(14), .writesPc = true}},
        ArmCase{"teq pc, #0 (the old compare form with Rd = 15)", 0xE33FF000,
                {.kind = kData, .rd = 15, .rn = 15, .opcode = Opcode::Teq, .setFlags = true, .operand = immediate(0)}}));

// Multiplies place their registers differently from data processing: Rd is in bits 16 to 19 and Rn
// in bits 12 to 15, so mlas with 0x3 in the lower field expects rn = 3. In the long forms rd is
// the high half of the result, r1 in umull r0, r1, r2, r3. Bits 20, 21 and 22 give setFlags,
// accumulate and signedMultiply.
INSTANTIATE_TEST_SUITE_P(
    Multiplies, ArmDecoding,
    ::testing::Values(
        ArmCase{"mul r0, r1, r2", 0xE0000291, {.kind = Class::Multiply, .rm = 1, .rs = 2}},
        ArmCase{"mlas r0, r1, r2, r3", 0xE0303291,
                {.kind = Class::Multiply, .rn = 3, .rm = 1, .rs = 2, .setFlags = true, .accumulate = true}},
        ArmCase{"umull r0, r1, r2, r3", 0xE0810392, {.kind = Class::MultiplyLong, .rd = 1, .rm = 2, .rs = 3}},
        ArmCase{"smlals r0, r1, r2, r3", 0xE0F10392,
                {.kind = Class::MultiplyLong, .rd = 1, .rm = 2, .rs = 3, .setFlags = true, .accumulate = true,
                 .signedMultiply = true}}));

// An offset is kept as a magnitude with the direction apart: #-2283 is immediate(2283) with up =
// false. A post-indexed transfer expects writeBack although its W bit is clear, because the base
// is updated regardless; a set W bit there means the user-mode form, as in ldrt. For block
// transfers count is the number of bits set in registers: 0x40F0 is r4 to r7 and lr, so 5. A ^
// sets forceUser whether or not the pc is in the list.
INSTANTIATE_TEST_SUITE_P(
    Transfers, ArmDecoding,
    ::testing::Values(
        ArmCase{"swp r2, r4, [r3]", 0xE1032094,
                {.kind = Class::Swap, .rd = 2, .rn = 3, .rm = 4, .load = true, .count = 1}},
        ArmCase{"swpb r2, r4, [r3]", 0xE1432094,
                {.kind = Class::Swap, .rd = 2, .rn = 3, .rm = 4, .load = true, .width = 1, .count = 1}},
        ArmCase{"ldr r2, [r3, #-2283]", 0xE51328EB,
                {.kind = Class::SingleTransfer, .rd = 2, .rn = 3, .operand = immediate(2283), .load = true,
                 .up = false, .count = 1}},
        ArmCase{"str r0, [r3, #4]!", 0xE5A30004,
                {.kind = Class::SingleTransfer, .rn = 3, .operand = immediate(4), .writeBack = true, .count = 1}},
        ArmCase{"ldr r2, [r3], #4", 0xE4932004,
                {.kind = Class::SingleTransfer, .rd = 2, .rn = 3, .operand = immediate(4), .load = true,
                 .preIndexed = false, .writeBack = true, .count = 1}},
        ArmCase{"ldrt r2, [r3], #4", 0xE4B32004,
                {.kind = Class::SingleTransfer, .rd = 2, .rn = 3, .operand = immediate(4), .load = true,
                 .preIndexed = false, .writeBack = true, .forceUser = true, .count = 1}},
        ArmCase{"ldrb r2, [r3, #1]!", 0xE5F32001,
                {.kind = Class::SingleTransfer, .rd = 2, .rn = 3, .operand = immediate(1), .load = true, .width = 1,
                 .writeBack = true, .count = 1}},
        ArmCase{"ldr r2, [r3, -r4, lsr #4]", 0xE7132224,
                {.kind = Class::SingleTransfer, .rd = 2, .rn = 3, .operand = shifted(4, Shift::Lsr, 4), .load = true,
                 .up = false, .count = 1}},
        ArmCase{"ldr r2, [r3, r4, asr #32]", 0xE7932044,
                {.kind = Class::SingleTransfer, .rd = 2, .rn = 3, .operand = shifted(4, Shift::Asr, 32),
                 .load = true, .count = 1}},
        ArmCase{"ldr r2, [r3, r4, rrx]", 0xE7932064,
                {.kind = Class::SingleTransfer, .rd = 2, .rn = 3, .operand = shifted(4, Shift::Rrx), .load = true,
                 .count = 1}},
        ArmCase{"ldr pc, [sp], #4", 0xE49DF004,
                {.kind = Class::SingleTransfer, .rd = 15, .rn = 13, .operand = immediate(4), .load = true,
                 .preIndexed = false, .writeBack = true, .count = 1, .writesPc = true}},
        ArmCase{"ldrh r2, [r3, #2]", 0xE1D320B2,
                {.kind = Class::HalfwordTransfer, .rd = 2, .rn = 3, .operand = immediate(2), .load = true,
                 .width = 2, .count = 1}},
        ArmCase{"strh r2, [r3, #-6]", 0xE14320B6,
                {.kind = Class::HalfwordTransfer, .rd = 2, .rn = 3, .operand = immediate(6), .width = 2,
                 .up = false, .count = 1}},
        ArmCase{"ldrsb r2, [r3, r4]", 0xE19320D4,
                {.kind = Class::HalfwordTransfer, .rd = 2, .rn = 3, .operand = shifted(4), .load = true, .width = 1,
                 .signedLoad = true, .count = 1}},
        ArmCase{"ldrsh r2, [r3, #-6]!", 0xE17320F6,
                {.kind = Class::HalfwordTransfer, .rd = 2, .rn = 3, .operand = immediate(6), .load = true,
                 .width = 2, .signedLoad = true, .up = false, .writeBack = true, .count = 1}},
        ArmCase{"push {r4-r7, lr}", 0xE92D40F0,
                {.kind = Class::BlockTransfer, .rn = 13, .up = false, .writeBack = true, .registers = 0x40F0,
                 .count = 5}},
        ArmCase{"pop {r4-r7, pc}", 0xE8BD80F0,
                {.kind = Class::BlockTransfer, .rn = 13, .load = true, .preIndexed = false, .writeBack = true,
                 .registers = 0x80F0, .count = 5, .writesPc = true}},
        ArmCase{"ldmfd sp!, {r0, pc}^", 0xE8FD8001,
                {.kind = Class::BlockTransfer, .rn = 13, .load = true, .preIndexed = false, .writeBack = true,
                 .forceUser = true, .registers = 0x8001, .count = 2, .writesPc = true}},
        ArmCase{"stmib r3, {r0, r1}^", 0xE9C30003,
                {.kind = Class::BlockTransfer, .rn = 3, .forceUser = true, .registers = 3, .count = 2}}));

// The offset is the signed 24-bit field times four, before the pipeline's 8 bytes are added. Thus
// b .+8 has offset 0, and a branch to itself has field 0xFFFFFE, which is -2 words or -8. The two
// farthest branches pin the sign extension: 0x800000 gives -0x2000000, while 0x7FFFFF gives
// 0x1FFFFFC.
INSTANTIATE_TEST_SUITE_P(
    Flow, ArmDecoding,
    ::testing::Values(
        ArmCase{"b .+8", 0xEA000000, {.kind = Class::Branch, .writesPc = true}},
        ArmCase{"b .-0x1fffff8 (the farthest back)", 0xEA800000,
                {.kind = Class::Branch, .offset = -0x2000000, .writesPc = true}},
        ArmCase{"bllt .+0x2000004 (the farthest on)", 0xBB7FFFFF,
                {.kind = Class::Branch, .condition = 0xB, .link = true, .offset = 0x1FFFFFC, .writesPc = true}},
        ArmCase{"blne .", 0x1BFFFFFE, {.kind = Class::Branch, .condition = 1, .link = true, .offset = -8, .writesPc = true}},
        ArmCase{"bx lr", 0xE12FFF1E, {.kind = Class::BranchExchange, .rm = 14, .writesPc = true}},
        ArmCase{"swi 0x123456", 0xEF123456, {.kind = Class::SoftwareInterrupt}}));

// In msr, fields is the mask from bits 16 to 19, with 1 for c and 8 for f, so spsr_fc is 9. The
// three coprocessor forms share one class. ldrd and strd sit in the halfword space with the load
// bit clear and must not pass for stores. The last word would read as a byte load into r15 if its
// condition were ignored, so condition 0xF has to decide before the other bits do.
INSTANTIATE_TEST_SUITE_P(
    StatusAndTheRest, ArmDecoding,
    ::testing::Values(
        ArmCase{"mrs r0, cpsr", 0xE10F0000, {.kind = Class::StatusToRegister}},
        ArmCase{"mrs r1, spsr", 0xE14F1000, {.kind = Class::StatusToRegister, .rd = 1, .spsr = true}},
        ArmCase{"msr cpsr_c, r0", 0xE121F000, {.kind = Class::RegisterToStatus, .operand = shifted(0), .fields = 1}},
        ArmCase{"msr spsr_fc, r3", 0xE169F003,
                {.kind = Class::RegisterToStatus, .operand = shifted(3), .spsr = true, .fields = 9}},
        ArmCase{"msr cpsr_f, #0xf0000000", 0xE328F20F,
                {.kind = Class::RegisterToStatus, .operand = immediate(0xF0000000, 4), .fields = 8}},
        ArmCase{"cdp p1, 0, c0, c0, c0, 0", 0xEE000100, {.kind = Class::Coprocessor}},
        ArmCase{"ldc p1, c0, [r0]", 0xED900100, {.kind = Class::Coprocessor}},
        ArmCase{"mcr p15, 0, r0, c1, c0, 0", 0xEE010F10, {.kind = Class::Coprocessor}},
        ArmCase{"the undefined space of single transfers", 0xE7F000F0, {.kind = Class::Undefined}},
        ArmCase{"ldrd r2, [r3] (not on this core)", 0xE1C320D0, {.kind = Class::Undefined}},
        ArmCase{"strd r2, [r3] (not on this core)", 0xE1C320F0, {.kind = Class::Undefined}},
        ArmCase{"the unconditional space", 0xF5D0F000, {.kind = Class::Undefined, .condition = 0xF}}));

}  // namespace
}  // namespace vostrel::arm
