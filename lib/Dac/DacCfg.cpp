// DacCfg - pack the DAC configuration into DACCON and read it back.
#include "LibDACPell.h"
#include "RegAccess.h"
#include "ioVostrel.h"

using namespace vostrel;

namespace {
constexpr uint32_t kLowField = 0x3;    // bits 0-1, from iLowField
constexpr uint32_t kFlagBits = 0x3EC;  // bits 2-3 and 5-9, from iFlags
constexpr uint32_t kAlwaysSet = 0x10;  // bit 4
}  // namespace

extern "C" int DacCfg(int /*iInstance*/, int iLowField, int iFlags) {
    const uint32_t value = (static_cast<uint32_t>(iLowField) & kLowField) |
                           (static_cast<uint32_t>(iFlags) & kFlagBits) | kAlwaysSet;
    write32(MMR_BASE + Z_DACCON, value);
    return static_cast<int>(read32(MMR_BASE + Z_DACCON));
}
