// UrtRd - read the received character, whole, whether or not one arrived.
#include "LibUrtPell.h"
#include "RegAccess.h"
#include "ioVostrel.h"

extern "C" int UrtRd(void) { return static_cast<int>(vostrel::read32(MMR_BASE + Z_COMRX)); }
