// DacOut - write the DAC output value and read it back.
#include "LibDACPell.h"
#include "RegAccess.h"
#include "ioVostrel.h"

using namespace vostrel;

extern "C" int DacOut(int /*iInstance*/, int iValue) {
    write32(MMR_BASE + Z_DACDAT, static_cast<uint32_t>(iValue));
    return static_cast<int>(read32(MMR_BASE + Z_DACDAT));
}
