// putchar - the console's character output: wait for the transmitter before
// and after the character, and follow each line feed with a carriage return.
//
// The C library's <stdio.h> is not included here: it may offer putchar as a
// macro or an inline function of its own. The C library's formatted output
// reaches this function through the console stream.
#include "RegAccess.h"
#include "UartBits.h"
#include "ioVostrel.h"

using namespace vostrel;

namespace {
void waitForTransmitter() {
    while (!(read32(MMR_BASE + Z_COMSTA0) & uart::kTxReady)) {
    }
}
}  // namespace

extern "C" int putchar(int iChar);

extern "C" int putchar(int iChar) {
    waitForTransmitter();
    write32(MMR_BASE + Z_COMTX, static_cast<uint32_t>(iChar));
    waitForTransmitter();
    // Straight after the line feed's wait, with no status read in between.
    if (iChar == static_cast<int>(uart::kLineFeed)) write32(MMR_BASE + Z_COMTX, uart::kCarriageReturn);
    return iChar;
}
