// Thumb instructions, one of each format, decoded into the fields of the
// ARM instruction that does what each does. The halfwords are what
// arm-none-eabi-as makes of the text.
#include <gtest/gtest.h>

#include "ArmInstruction.h"
#include "DecodedFields.h"

namespace vostrel::arm {
namespace {

// One row of the tables below. Rows use designated initializers, so a field a row doesn't name is
// still compared, against its default: "adds r0, r1, r2" leaves out rd because 0 is the default it
// expects.
struct ThumbCase {
    const char* text;
    uint16_t half;
    // The halfword that follows in memory, which matters to the decoder only when half begins a BL
    // pair; the other rows pass 0.
    uint16_t next;
    Instruction want;
};

// The three suites below instantiate this one fixture, so a row added to any of them runs through
// the same test body.
class ThumbDecoding : public ::testing::TestWithParam<ThumbCase> {};

TEST_P(ThumbDecoding, GivesTheFieldsOfItsArmForm) {
    // Both halfwords are passed every time; the size compared, 2 or 4, shows whether the decoder
    // took the second one.
    expectSame(GetParam().want, decodeThumb(GetParam().half, GetParam().next), GetParam().text);
}

constexpr Class kData = Class::DataProcessing;
// The case's fields in Thumb code: a halfword, or the BL pair's two.
Instruction thumb(Instruction in, uint8_t size = 2) {
    // Works on its own copy and overwrites both fields, so a row can't set thumb or size itself;
    // only the joined BL rows pass 4.
    in.thumb = true;
    in.size = size;
    return in;
}

// Thumb's shorthand is expected spelled out. In 0x0811 the shift field is 0, which for LSR means
// 32, so the amount must be 32. RORS becomes a MOV of r1 rotated by r2, NEGS a reverse subtract
// from 0, and MULS repeats rd as rs. CMP keeps its register in rd as well as rn. Immediates are
// scaled by 4 for pc and sp: 0xB084 holds 4 and gives 16. The high-register, pc and sp forms leave
// setFlags off, unlike the low-register ones.
INSTANTIATE_TEST_SUITE_P(
    DataProcessing, ThumbDecoding,
    ::testing::Values(
        ThumbCase{"lsls r1, r2, #3", 0x00D1, 0,
                  thumb({.kind = kData, .rd = 1, .opcode = Opcode::Mov, .setFlags = true,
                         .operand = shifted(2, Shift::Lsl, 3)})},
        ThumbCase{"lsrs r1, r2, #32", 0x0811, 0,
                  thumb({.kind = kData, .rd = 1, .opcode = Opcode::Mov, .setFlags = true,
                         .operand = shifted(2, Shift::Lsr, 32)})},
        ThumbCase{"adds r0, r1, r2", 0x1888, 0,
                  thumb({.kind = kData, .rn = 1, .opcode = Opcode::Add, .setFlags = true, .operand = shifted(2)})},
        ThumbCase{"subs r0, r1, #7", 0x1FC8, 0,
                  thumb({.kind = kData, .rn = 1, .opcode = Opcode::Sub, .setFlags = true, .operand = immediate(7)})},
        ThumbCase{"cmp r3, #200", 0x2BC8, 0,
                  thumb({.kind = kData, .rd = 3, .rn = 3, .opcode = Opcode::Cmp, .setFlags = true,
                         .operand = immediate(200)})},
        ThumbCase{"eors r1, r2", 0x4051, 0,
                  thumb({.kind = kData, .rd = 1, .rn = 1, .opcode = Opcode::Eor, .setFlags = true,
                         .operand = shifted(2)})},
        ThumbCase{"rors r1, r2", 0x41D1, 0,
                  thumb({.kind = kData, .rd = 1, .rn = 1, .opcode = Opcode::Mov, .setFlags = true,
                         .operand = shiftedByRegister(1, Shift::Ror, 2)})},
        ThumbCase{"negs r1, r2", 0x4251, 0,
                  thumb({.kind = kData, .rd = 1, .rn = 2, .opcode = Opcode::Rsb, .setFlags = true,
                         .operand = immediate(0)})},
        ThumbCase{"muls r1, r2", 0x4351, 0, thumb({.kind = Class::Multiply, .rd = 1, .rm = 2, .rs = 1, .setFlags = true})},
        ThumbCase{"add r8, r1", 0x4488, 0,
                  thumb({.kind = kData, .rd = 8, .rn = 8, .opcode = Opcode::Add, .operand = shifted(1)})},
        ThumbCase{"mov pc, lr", 0x46F7, 0,
                  thumb({.kind = kData, .rd = 15, .opcode = Opcode::Mov, .operand = shifted(14), .writesPc = true})},
        ThumbCase{"add r2, pc, #8", 0xA202, 0,
                  thumb({.kind = kData, .rd = 2, .rn = 15, .opcode = Opcode::Add, .operand = immediate(8)})},
        ThumbCase{"sub sp, #16", 0xB084, 0,
                  thumb({.kind = kData, .rd = 13, .rn = 13, .opcode = Opcode::Sub, .operand = immediate(16)})}));

// Offsets are scaled by the access width: a field of 1 gives 4 in 0x6059 (STR) but 2 in 0x8859
// (LDRH). The signed byte load belongs to HalfwordTransfer, with width 1. In PUSH and POP, bit 8
// adds lr or pc to the low eight: 0xB5F0 gives 0x40F0 and 0xBDF0 gives 0x80F0, each with a count
// of 5. Only the pop that loads pc sets writesPc. PUSH counts down; POP and STMIA turn preIndexed
// off, and all three write the base back.
INSTANTIATE_TEST_SUITE_P(
    Transfers, ThumbDecoding,
    ::testing::Values(
        ThumbCase{"ldr r3, [pc, #4]", 0x4B01, 0,
                  thumb({.kind = Class::SingleTransfer, .rd = 3, .rn = 15, .operand = immediate(4), .load = true,
                         .count = 1})},
        ThumbCase{"strb r1, [r2, r3]", 0x54D1, 0,
                  thumb({.kind = Class::SingleTransfer, .rd = 1, .rn = 2, .operand = shifted(3), .width = 1,
                         .count = 1})},
        ThumbCase{"ldrsh r1, [r2, r3]", 0x5ED1, 0,
                  thumb({.kind = Class::HalfwordTransfer, .rd = 1, .rn = 2, .operand = shifted(3), .load = true,
                         .width = 2, .signedLoad = true, .count = 1})},
        ThumbCase{"ldrsb r1, [r2, r3]", 0x56D1, 0,
                  thumb({.kind = Class::HalfwordTransfer, .rd = 1, .rn = 2, .operand = shifted(3), .load = true,
                         .width = 1, .signedLoad = true, .count = 1})},
        ThumbCase{"str r1, [r3, #4]", 0x6059, 0,
                  thumb({.kind = Class::SingleTransfer, .rd = 1, .rn = 3, .operand = immediate(4), .count = 1})},
        ThumbCase{"ldrh r1, [r3, #2]", 0x8859, 0,
                  thumb({.kind = Class::HalfwordTransfer, .rd = 1, .rn = 3, .operand = immediate(2), .load = true,
                         .width = 2, .count = 1})},
        ThumbCase{"str r2, [sp, #8]", 0x9202, 0,
                  thumb({.kind = Class::SingleTransfer, .rd = 2, .rn = 13, .operand = immediate(8), .count = 1})},
        ThumbCase{"push {r4-r7, lr}", 0xB5F0, 0,
                  thumb({.kind = Class::BlockTransfer, .rn = 13, .up = false, .writeBack = true,
                         .registers = 0x40F0, .count = 5})},
        ThumbCase{"pop {r4-r7, pc}", 0xBDF0, 0,
                  thumb({.kind = Class::BlockTransfer, .rn = 13, .load = true, .preIndexed = false,
                         .writeBack = true, .registers = 0x80F0, .count = 5, .writesPc = true})},
        ThumbCase{"pop {r0}", 0xBC01, 0,
                  thumb({.kind = Class::BlockTransfer, .rn = 13, .load = true, .preIndexed = false,
                         .writeBack = true, .registers = 1, .count = 1})},
        ThumbCase{"stmia r2!, {r0, r1}", 0xC203, 0,
                  thumb({.kind = Class::BlockTransfer, .rn = 2, .preIndexed = false, .writeBack = true,
                         .registers = 3, .count = 2})}));

// Offsets count from the instruction's address plus 4, so "beq ." holds -2 halfwords and expects
// -4, and 0xDD7F gives 127 * 2 = 254 for a target of .+258. A BL pair joins two parts: 0xF7FE
// gives -2 * 0x1000 and 0xFFFE adds 0x7FE * 2 = 0xFFC, making -0x1004. Alone, the first half
// neither links nor writes pc; the second does both. Condition 14 in 0xDE00 is undefined, while 15
// in 0xDFAB encodes SWI, whose number appears in none of the compared fields.
INSTANTIATE_TEST_SUITE_P(
    Flow, ThumbDecoding,
    ::testing::Values(
        ThumbCase{"bx lr", 0x4770, 0, thumb({.kind = Class::BranchExchange, .rm = 14, .writesPc = true})},
        ThumbCase{"beq .", 0xD0FE, 0, thumb({.kind = Class::Branch, .condition = 0, .offset = -4, .writesPc = true})},
        ThumbCase{"bgt .-252 (the farthest back)", 0xDC80, 0,
                  thumb({.kind = Class::Branch, .condition = 0xC, .offset = -256, .writesPc = true})},
        ThumbCase{"ble .+258 (the farthest on)", 0xDD7F, 0,
                  thumb({.kind = Class::Branch, .condition = 0xD, .offset = 254, .writesPc = true})},
        ThumbCase{"b .+6", 0xE001, 0, thumb({.kind = Class::Branch, .offset = 2, .writesPc = true})},
        ThumbCase{"swi 0xab", 0xDFAB, 0, thumb({.kind = Class::SoftwareInterrupt})},
        ThumbCase{"bl .+0x1004 (both halves)", 0xF001, 0xF800,
                  thumb({.kind = Class::Branch, .link = true, .offset = 0x1000, .writesPc = true}, 4)},
        ThumbCase{"bl .-0x1000 (both halves)", 0xF7FE, 0xFFFE,
                  thumb({.kind = Class::Branch, .link = true, .offset = -0x1004, .writesPc = true}, 4)},
        ThumbCase{"the first half of a bl alone", 0xF001, 0, thumb({.kind = Class::ThumbLinkPrefix, .offset = 0x1000})},
        ThumbCase{"the second half of a bl alone", 0xF800, 0,
                  thumb({.kind = Class::ThumbLinkSuffix, .link = true, .offset = 0, .writesPc = true})},
        ThumbCase{"the undefined conditional branch", 0xDE00, 0, thumb({.kind = Class::Undefined})},
        ThumbCase{"blx's second half (after this core)", 0xE800, 0, thumb({.kind = Class::Undefined})},
        ThumbCase{"bkpt (after this core)", 0xBE00, 0, thumb({.kind = Class::Undefined})}));

}  // namespace
}  // namespace vostrel::arm
