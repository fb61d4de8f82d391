// AdcFlt - write the ADC filter register from two fields and the flag bits.
#include "LibADCPell.h"
#include "RegAccess.h"
#include "ioVostrel.h"

using namespace vostrel;

namespace {
constexpr uint32_t kLowField = 0x7F;         // bits 0-6, from iLowField
constexpr uint32_t kHighField = 0x3F;        // bits 8-13, from iHighField bits 0-5
constexpr unsigned kHighShift = 8;
constexpr uint32_t kFlagBits = 0xFFFFC080;   // bit 7 and bits 14-31, from iFlags
}  // namespace

// No caller uses a result, so there is none (void).
extern "C" void AdcFlt(int iLowField, int iHighField, int iFlags) {
    const uint32_t value = (static_cast<uint32_t>(iLowField) & kLowField) |
                           ((static_cast<uint32_t>(iHighField) & kHighField) << kHighShift) |
                           (static_cast<uint32_t>(iFlags) & kFlagBits);
    write32(MMR_BASE + Z_ADCFLT, value);
}
