// AdcBits.h - bit fields of the ADC registers as the ADC driver uses them.
#pragma once

#include <stdint.h>

namespace vostrel::adc {

// ADCSTA
constexpr uint32_t kAdc0Ready = 1u << 0;   // ADC0 has a new result
constexpr uint32_t kAdc1Ready = 1u << 1;   // ADC1 has a new result
constexpr uint32_t kAdc0Error = 1u << 12;  // ADC0 error flag
constexpr uint32_t kAdc1Error = 1u << 13;  // ADC1 error flag

// ADC0CON
constexpr uint32_t kGainCode = 0x7;    // bits 0-2: the normalisation shift
constexpr uint32_t kGainField = 0xF;   // bits 0-3: the field that auto-ranging steps
constexpr uint32_t kGainFieldTop = 6;  // stepping up stops here

// Data registers hold the result in their upper bits once shifted by this.
constexpr unsigned kResultShift = 5;

// Magnitude thresholds of the normalised reading (full scale 0x10000000).
constexpr uint32_t kSmallBelow = 0x04000000;  // a quarter of full scale
constexpr uint32_t kLargeFrom = 0x08000000;   // half of full scale

// The ADC status word.
constexpr uint32_t kStatusAdc0New = 1u << 0;
constexpr uint32_t kStatusStep = 1u << 1;
constexpr uint32_t kStatusUp = 1u << 2;
constexpr uint32_t kStatusAdc0Error = 1u << 3;
constexpr uint32_t kStatusAdc1New = 1u << 4;
constexpr uint32_t kStatusAdc1Error = 0xF0;  // bits 4-7 together

}  // namespace vostrel::adc
