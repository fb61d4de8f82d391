// AdcRd - poll both ADCs, store the new results, classify ADC0's reading.
#include "AdcBits.h"
#include "LibADCPell.h"
#include "RegAccess.h"
#include "ioVostrel.h"

using namespace vostrel;
using namespace vostrel::adc;

extern "C" int AdcRd(int *pMain, int *pAux) {
    // Every decision below comes from this one status read.
    const uint32_t sta = read32(MMR_BASE + Z_ADCSTA);
    uint32_t status = 0;

    if (sta & kAdc1Ready) {
        *pAux = static_cast<int>(read32(MMR_BASE + Z_ADC1DAT) << kResultShift);
        status |= (sta & kAdc1Error) ? kStatusAdc1Error : kStatusAdc1New;
    }

    if (sta & kAdc0Ready) {
        const uint32_t raw = read32(MMR_BASE + Z_ADC0DAT);
        const uint32_t gain = read32(MMR_BASE + Z_ADC0CON) & kGainCode;
        const int32_t shifted = static_cast<int32_t>(raw << kResultShift);
        const int32_t normalised = shifted >> gain;  // arithmetic: floor(s / 2^g)
        *pMain = normalised;

        // Back to the shifted scale with the low g bits gone; negative values
        // are complemented (-v - 1), which is why the bands are not symmetric.
        const uint32_t scaled = static_cast<uint32_t>(normalised) << gain;
        const uint32_t magnitude = static_cast<int32_t>(scaled) < 0 ? ~scaled : scaled;

        status |= kStatusAdc0New;
        if (magnitude < kSmallBelow) {
            status |= kStatusStep | kStatusUp;
        } else if (magnitude >= kLargeFrom) {
            if (gain != 0) status |= kStatusStep;
            if (sta & kAdc0Error) {
                status |= kStatusAdc0Error;
                if (gain == 0) status |= kStatusUp;
            }
        }
    }
    return static_cast<int>(status);
}
