// UrtSta - read the UART status.
#include "LibUrtPell.h"
#include "RegAccess.h"
#include "ioVostrel.h"

extern "C" int UrtSta(void) { return static_cast<int>(vostrel::read32(MMR_BASE + Z_COMSTA0)); }
