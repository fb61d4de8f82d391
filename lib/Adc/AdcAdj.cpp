// AdcAdj - step ADC0's gain field by one as the ADC status word asks.
#include "AdcBits.h"
#include "LibADCPell.h"
#include "RegAccess.h"
#include "ioVostrel.h"

using namespace vostrel;
using namespace vostrel::adc;

extern "C" int AdcAdj(int iStatus) {
    const uint32_t status = static_cast<uint32_t>(iStatus);
    const uint32_t con = read32(MMR_BASE + Z_ADC0CON);
    const uint32_t field = con & kGainField;

    if (!(status & kStatusAdc0New) || !(status & kStatusStep)) return static_cast<int>(field);

    if (status & kStatusUp) {
        if (field < kGainFieldTop) {
            write32(MMR_BASE + Z_ADC0CON, con + 1);
            return static_cast<int>(field + 1);
        }
        if (field == kGainFieldTop) return static_cast<int>(field);
        // Fields 7 to 15 lie above the top: written back unchanged.
        write32(MMR_BASE + Z_ADC0CON, con);
        return static_cast<int>(field);
    }

    if (field == 0) return 0;
    write32(MMR_BASE + Z_ADC0CON, con - 1);
    return static_cast<int>(field - 1);
}
