// The barrel shifter with the amounts as the decoder gives them: LSR and
// ASR by 32, RRX, and a register's amounts of 32 and more.
#include "BarrelShifter.h"

#include <gtest/gtest.h>

namespace vostrel::arm {
namespace {

// Runs barrelShift on a value, a shift kind, an amount and the carry in, and checks both the
// shifted value and the carry out. The carry is checked separately because an amount of 0 must
// hand the old one through, while other amounts take it from the value.
struct ShiftCase {
    const char* text;
    uint32_t value;
    Shift shift;
    uint32_t amount;
    bool carryIn;
    uint32_t result;
    bool carryOut;
};

class Shifting : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(Shifting, GivesTheValueAndTheCarryOut) {
    const ShiftCase& c = GetParam();
    const BarrelShift got = barrelShift(c.value, c.shift, c.amount, c.carryIn);
    EXPECT_EQ(got.value, c.result) << c.text;
    EXPECT_EQ(got.carry, c.carryOut) << c.text;
}

// At exactly 32, LSL still carries out bit 0, so 1 gives 0 with carry set; at 33 even 0xFFFFFFFF
// leaves no carry, and the carry in is not kept. RRX ignores its amount of 0: 3 with carry in
// becomes 0x80000001, and the bit shifted out is the new carry.
INSTANTIATE_TEST_SUITE_P(
    Amounts, Shifting,
    ::testing::Values(ShiftCase{"lsl #0 keeps value and carry", 0x80000001, Shift::Lsl, 0, true, 0x80000001, true},
                      ShiftCase{"lsl #1", 0x80000001, Shift::Lsl, 1, false, 0x00000002, true},
                      ShiftCase{"lsl by 32", 0x00000001, Shift::Lsl, 32, false, 0, true},
                      ShiftCase{"lsl by 33", 0xFFFFFFFF, Shift::Lsl, 33, true, 0, false},
                      ShiftCase{"lsr #4", 0x000000F8, Shift::Lsr, 4, false, 0x0000000F, true},
                      ShiftCase{"lsr #32", 0x80000000, Shift::Lsr, 32, false, 0, true},
                      ShiftCase{"asr #32 of a negative value", 0x80000000, Shift::Asr, 32, false, 0xFFFFFFFF, true},
                      ShiftCase{"asr #4", 0x80000010, Shift::Asr, 4, false, 0xF8000001, false},
                      ShiftCase{"ror #4", 0x0000001F, Shift::Ror, 4, false, 0xF0000001, true},
                      ShiftCase{"ror by 32 keeps the value, C is bit 31", 0x80000000, Shift::Ror, 32, false,
                                0x80000000, true},
                      ShiftCase{"rrx takes the carry in", 0x00000003, Shift::Rrx, 0, true, 0x80000001, true},
                      ShiftCase{"rrx without a carry", 0x00000002, Shift::Rrx, 0, false, 0x00000001, false}));

}  // namespace
}  // namespace vostrel::arm
