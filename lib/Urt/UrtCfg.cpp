// UrtCfg - UART pins, baud divisor and character format, in nine accesses.
#include "LibUrtPell.h"
#include "RegAccess.h"
#include "UartBits.h"
#include "ioVostrel.h"

using namespace vostrel;
using namespace vostrel::uart;

// No caller uses a result, so there is none (void).
extern "C" void UrtCfg(int /*iInstance*/, int iBaud, int iFormat) {
    const uint32_t pins = read32(MMR_BASE + Z_GP1CON);
    write32(MMR_BASE + Z_GP1CON, (pins & ~kPinFunctionBits) | kPinFunctionUart);

    const uint32_t baud = static_cast<uint32_t>(iBaud);
    uint32_t divisor;
    if (baud > kLastBaudCode)
        divisor = baud >> kRawDivisorShift;
    else
        divisor = (baud <= kLastSlowCode ? kSlowBase : kFastBase) >> baud;

    write32(MMR_BASE + Z_COMDIV2, 0);
    write32(MMR_BASE + Z_COMIEN0, 0);
    divisor >>= (read32(MMR_BASE + Z_POWCON1) >> kDivShiftPos) & kDivShiftMask;

    write8(MMR_BASE + Z_COMCON0, kDivisorSetup);
    write8(MMR_BASE + Z_COMDIV0, static_cast<uint8_t>(divisor));
    write8(MMR_BASE + Z_COMDIV1, static_cast<uint8_t>(divisor >> 8));
    write8(MMR_BASE + Z_COMCON0, static_cast<uint8_t>(static_cast<uint32_t>(iFormat) & kFormatBits));
}
