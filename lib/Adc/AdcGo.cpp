// AdcGo - write the ADC mode register and return the ADC status register.
#include "LibADCPell.h"
#include "RegAccess.h"
#include "ioVostrel.h"

using namespace vostrel;

namespace {
constexpr uint32_t kLowField = 0x3;    // bits 0-1, from iLowField
constexpr uint32_t kHighField = 0x3;   // bits 3-4, from iHighField bits 0-1
constexpr unsigned kHighShift = 3;
constexpr uint32_t kFlagBits = 0xA0;   // bits 5 and 7, from iFlags
}  // namespace

extern "C" int AdcGo(int /*iInstance*/, int iLowField, int iHighField, int iFlags) {
    const uint32_t mode = (static_cast<uint32_t>(iLowField) & kLowField) |
                          ((static_cast<uint32_t>(iHighField) & kHighField) << kHighShift) |
                          (static_cast<uint32_t>(iFlags) & kFlagBits);
    write32(MMR_BASE + Z_ADCMDE, mode);
    return static_cast<int>(read32(MMR_BASE + Z_ADCSTA));
}
