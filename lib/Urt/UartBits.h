// UartBits.h - bit fields of the UART and pin registers as the UART driver uses them.
#pragma once

#include <stdint.h>

namespace vostrel::uart {

// COMSTA0
constexpr uint32_t kTxReady = 1u << 6;  // the transmitter can take a character

// COMCON0
constexpr uint8_t kDivisorAccess = 0x80;  // bit 7: COMTX/COMIEN0 reach COMDIV0/COMDIV1
constexpr uint8_t kDivisorSetup = 0x83;   // divisor access with format bits 0 and 1
constexpr uint32_t kFormatBits = 0x7F;

// GP1CON: bits 0-7 select the UART on the pins.
constexpr uint32_t kPinFunctionBits = 0xFF;
constexpr uint32_t kPinFunctionUart = 0x11;

// POWCON1 bits 3-4: the divisor shift.
constexpr unsigned kDivShiftPos = 3;
constexpr uint32_t kDivShiftMask = 0x3;

// Baud codes 0 to 10 shift one of two base divisors; larger values are
// 32 times the divisor.
constexpr uint32_t kLastBaudCode = 10;
constexpr uint32_t kLastSlowCode = 6;
constexpr uint32_t kSlowBase = 533;  // 10.24 MHz / (32 * 600 baud)
constexpr uint32_t kFastBase = 711;  // 10.24 MHz / (32 * 450 baud)
constexpr unsigned kRawDivisorShift = 5;

constexpr uint32_t kLineFeed = 10;
constexpr uint32_t kCarriageReturn = 13;

}  // namespace vostrel::uart
