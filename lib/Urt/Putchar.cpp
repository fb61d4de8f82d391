// putchar - the console's character output: wait for the transmitter before
// and after the character, and follow each line feed with a carriage return.
#include <stdio.h>

#include "RegAccess.h"
#include "UartBits.h"
#include "ioVostrel.h"

#undef putchar  // the C library may offer putchar as a macro too

using namespace vostrel;

namespace {
void waitForTransmitter() {
    while (!(read32(MMR_BASE + Z_COMSTA0) & uart::kTxReady)) {
    }
}
}  // namespace

extern "C" int putchar(int iChar) {
    waitForTransmitter();
    write32(MMR_BASE + Z_COMTX, static_cast<uint32_t>(iChar));
    waitForTransmitter();
    // Straight after the line feed's wait, with no status read in between.
    if (iChar == static_cast<int>(uart::kLineFeed)) write32(MMR_BASE + Z_COMTX, uart::kCarriageReturn);
    return iChar;
}
