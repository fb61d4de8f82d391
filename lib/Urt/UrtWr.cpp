// UrtWr - send a character only if the transmitter is free; never waits.
#include "LibUrtPell.h"
#include "RegAccess.h"
#include "UartBits.h"
#include "ioVostrel.h"

using namespace vostrel;

extern "C" int UrtWr(int iChar) {
    if (!(read32(MMR_BASE + Z_COMSTA0) & uart::kTxReady)) return 0;
    write32(MMR_BASE + Z_COMTX, static_cast<uint32_t>(iChar));
    return 1;
}
